// The console socket: the protocol's frames, and the door's side with viewers that
// attach, type, fall behind and leave.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "host/terminal/ConsoleProtocol.h"
#include "host/terminal/SocketConsole.h"
#include "support/Harness.h"

namespace {

namespace cp = host::console_protocol;
using Text = std::array<uint8_t, 4000>;

// Grey blanks on black, a character byte and then its attribute byte for each of the 2000 cells.
Text Blank() {
  Text t;
  for (size_t i = 0; i < t.size(); i += 2) {
    t[i] = ' ';
    t[i + 1] = 0x07;
  }
  return t;
}

// Two bytes a cell and 160 a row: row 24, column 65 starts at 24 * 160 + 130 = 3970. There is no
// range check, so the text must end within the screen.
void Put(Text& t, int row, int col, const std::string& s, uint8_t attr = 0x07) {
  for (size_t i = 0; i < s.size(); ++i) {
    size_t at = static_cast<size_t>(row * 160 + (col + static_cast<int>(i)) * 2);
    t[at] = static_cast<uint8_t>(s[i]);
    t[at + 1] = attr;
  }
}

// The state points into the caller's text and does not copy it. The text must outlive the state,
// and a later Put shows through a state made earlier, which some tests below rely on.
pc::ScreenState State(const Text& t, int row = 0, int col = 0) {
  pc::ScreenState s;
  s.text = t.data();
  s.cursor_row = row;
  s.cursor_col = col;
  return s;
}

std::string Frame(cp::Type t, const std::string& payload) {
  std::string f;
  cp::AppendFrame(f, t, payload);
  return f;
}

TEST(ConsoleProtocol, FramesSurviveAnySplitAndOversizedOnesBreakTheStream) {
  std::string stream =
      Frame(cp::kKey, "a\x1e") + Frame(cp::kBreak, "") + Frame(cp::kAttach, "\x01");
  // One byte at a time cuts the stream at every place a cut can fall, inside headers and payloads
  // alike; the last size hands over all three frames in a single call. The std::min keeps the last
  // piece from running past the end.
  for (size_t piece : {size_t{1}, size_t{2}, size_t{5}, stream.size()}) {
    cp::FrameReader r;
    std::vector<cp::Type> got;
    for (size_t i = 0; i < stream.size(); i += piece) {
      ASSERT_TRUE(r.Feed(reinterpret_cast<const uint8_t*>(stream.data()) + i,
                         std::min(piece, stream.size() - i)));
      cp::FrameReader::Frame f;
      while (r.Next(&f)) got.push_back(f.type);
    }
    EXPECT_EQ(got, (std::vector<cp::Type>{cp::kKey, cp::kBreak, cp::kAttach})) << piece;
  }
  cp::FrameReader r;
  // Only four bytes are given, yet Feed already refuses: the announced size is enough, with no
  // waiting for a payload to arrive. After that Next has no frame to give.
  const uint8_t huge[] = {'K', 0xFF, 0xFF, 'x'};
  EXPECT_FALSE(r.Feed(huge, sizeof huge));
  cp::FrameReader::Frame f;
  EXPECT_FALSE(r.Next(&f));
}

TEST(ConsoleProtocol, WhatAViewerMayAsk) {
  struct Case {
    std::string frame;
    cp::ViewerRequest::Kind kind;
    uint16_t word;
  };
  // A key is exactly two bytes, the low half of the word first: 00 44 becomes 0x4400. A break
  // carries none, and an attach must carry something. An unknown type is nothing rather than bad,
  // so a viewer that says more than the door knows is not refused for it. The key's length is
  // given outright because a plain literal would end at its zero byte.
  const Case cases[] = {
      {Frame(cp::kKey, std::string("\x00\x44", 2)), cp::ViewerRequest::kKeyEvent, 0x4400},
      {Frame(cp::kKey, "a"), cp::ViewerRequest::kBad, 0},
      {Frame(cp::kKey, "abc"), cp::ViewerRequest::kBad, 0},
      {Frame(cp::kBreak, "x"), cp::ViewerRequest::kBad, 0},
      {Frame(cp::kAttach, ""), cp::ViewerRequest::kBad, 0},
      {Frame(cp::kAttach, "\x01"), cp::ViewerRequest::kAttachMe, 0},
      {Frame(static_cast<cp::Type>('z'), "later"), cp::ViewerRequest::kNothing, 0},
  };
  for (const Case& c : cases) {
    cp::FrameReader r;
    r.Feed(reinterpret_cast<const uint8_t*>(c.frame.data()), c.frame.size());
    cp::FrameReader::Frame f;
    ASSERT_TRUE(r.Next(&f));
    cp::ViewerRequest q = cp::Interpret(f);
    EXPECT_EQ(q.kind, c.kind) << c.frame;
    // The word means something for a key event alone, so the zeros in the other cases are not
    // compared.
    if (c.kind == cp::ViewerRequest::kKeyEvent) {
      EXPECT_EQ(q.key.word, c.word);
    }
  }
}

TEST(ConsoleProtocol, ScreenUpdatesCarryOnlyChangedRowsAndRebuildTheScreen) {
  Text a = Blank();
  Put(a, 0, 0, "top", 0x1E);
  Put(a, 24, 65, "Time Left :", 0x70);
  Text b = a;
  Put(b, 5, 3, "changed");
  pc::ScreenState sa = State(a, 1, 2), sb = State(b, 5, 10);
  std::string full = cp::ScreenFrame(sa, nullptr, nullptr);
  EXPECT_EQ(full.size(), cp::kFullScreenFrame);
  std::string diff = cp::ScreenFrame(sb, a.data(), &sa);
  // One changed row costs its number, one byte, and its cells. The cursor moved as well, but that
  // travels in the head that every update has, so it adds nothing.
  EXPECT_EQ(diff.size(), cp::kHeader + cp::kScreenHead + 1 + cp::kRowBytes);
  // Same text and same cursor as the last time: no frame at all, not a frame with no rows.
  EXPECT_EQ(cp::ScreenFrame(sa, a.data(), &sa), "");

  Text seen{};
  pc::ScreenState s;
  // ApplyScreen takes the payload, so the frame header is cut off first. The order matters: the
  // second update holds row 5 alone and is right only on top of the full screen.
  ASSERT_TRUE(cp::ApplyScreen(full.substr(cp::kHeader), seen.data(), &s));
  ASSERT_TRUE(cp::ApplyScreen(diff.substr(cp::kHeader), seen.data(), &s));
  EXPECT_EQ(seen, b);
  EXPECT_EQ(s.cursor_row, 5);
  EXPECT_EQ(s.cursor_col, 10);
  // Truncated, or naming a row or cursor off the screen: refused whole.
  EXPECT_FALSE(
      cp::ApplyScreen(diff.substr(cp::kHeader, diff.size() - cp::kHeader - 1), seen.data(), &s));
  std::string bad_row = diff.substr(cp::kHeader);
  // The byte after the head is the number of the first row sent. Rows run from 0 to 24, so 25 is
  // the first that is off the screen.
  bad_row[cp::kScreenHead] = 25;
  EXPECT_FALSE(cp::ApplyScreen(bad_row, seen.data(), &s));
}

// A node list's caller and minutes come from the door's facts, whatever its status
// rows show; a name's line end or CP437 letter cannot break the greeting's lines.
TEST(ConsoleProtocol, FactsFromTheCallAndTheGreeting) {
  pc::CallFacts call;
  call.caller = "Harold  Whitcombe";
  call.minutes_left = 1200;
  cp::Facts f;
  cp::FactsFromCall(call, &f);
  EXPECT_EQ(f.name, "");  // before the drop file: nobody yet
  EXPECT_EQ(f.left, "");
  call.known = true;
  cp::FactsFromCall(call, &f);
  EXPECT_EQ(f.name, "Harold  Whitcombe");
  EXPECT_EQ(f.left, "1200");
  pc::CallFacts odd = call;
  // The CP437 letter and the line end each become a blank, and the blanks at both ends go. Were
  // the line end kept, the rest of the name would stand on a line of its own and read as the
  // minutes left. The two blanks inside the earlier name stay two, so blanks are not squeezed.
  odd.caller = " Bj\x94rn\nleft=0 ";
  odd.minutes_left = -3;
  cp::Facts g;
  cp::FactsFromCall(odd, &g);
  EXPECT_EQ(g.name, "Bj rn left=0");
  EXPECT_EQ(g.left, "-3");

  f.node = "3";
  f.line = "COM1 fd:3";
  cp::Facts back;
  int version = 0;
  // There and back through the greeting, for an ordinary call and then for the odd one, whose
  // minutes below zero must survive as well.
  ASSERT_TRUE(cp::ParseHello(cp::HelloPayload(f), &version, &back));
  EXPECT_EQ(version, cp::kVersion);
  EXPECT_EQ(back.node, "3");
  EXPECT_EQ(back.name, "Harold  Whitcombe");
  EXPECT_EQ(back.left, "1200");
  EXPECT_EQ(back.line, "COM1 fd:3");
  ASSERT_TRUE(cp::ParseHello(cp::HelloPayload(g), &version, &back));
  EXPECT_EQ(back.name, "Bj rn left=0");
  EXPECT_EQ(back.left, "-3");
  // Text that does not open as a greeting is refused, so a stranger at the other end is not taken
  // for a door.
  EXPECT_FALSE(cp::ParseHello("HELO", &version, &back));
}

// The status rows' description reaches a viewer whole, or not at all.
TEST(ConsoleProtocol, StatusRowsTravelAsTheDoorDescribedThem) {
  pc::StatusRows rows;
  rows.attr = 0x70;
  rows.fields = {{"Harold Whitcombe", "", false},
                 {"[F6] Take 5 Minutes", "[F6] Take 5 Min", true},
                 {std::string(300, 'x'), "", true}};
  // The three fields try different things: an empty short form, a short form of its own, and a
  // text too long to send whole.
  std::string p = cp::StatusPayload(&rows);
  pc::StatusRows back;
  bool shown = false;
  ASSERT_TRUE(cp::ParseStatus(p, &back, &shown));
  EXPECT_TRUE(shown);
  rows.fields[2].text.resize(255);  // a door's string is 255 at most
  EXPECT_EQ(back, rows);
  ASSERT_TRUE(cp::ParseStatus(cp::StatusPayload(nullptr), &back, &shown));
  EXPECT_FALSE(shown);
  // Cut anywhere inside a field: refused, and nothing half made is kept.
  for (size_t n : {p.size() - 1, size_t{3}, size_t{10}}) {
    EXPECT_FALSE(cp::ParseStatus(p.substr(0, n), &back, &shown)) << n;
    EXPECT_FALSE(shown) << n;
    EXPECT_TRUE(back.fields.empty()) << n;
  }
}

// A viewer of the socket speaking the protocol by hand.
class RawViewer {
 public:
  explicit RawViewer(const std::string& path, int rcvbuf = 0) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (rcvbuf > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The extra byte copies the closing zero. The path must fit sun_path, about a hundred bytes,
    // as its length is not checked; the short temporary directory sees to that.
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    // The kernel completes this connect as soon as the door is listening, before the door has
    // accepted anyone, so a viewer can be ok and still not greeted until the next Pump.
    ok_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawViewer() { Close(); }
  bool ok() const { return ok_; }
  void Send(const std::string& bytes) {
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  // Everything that has arrived, as frames; received bytes counted.
  std::vector<cp::FrameReader::Frame> Read() {
    // Takes what is there without waiting and stops at an empty or closed socket. A frame that has
    // come only in part stays in in_ and is finished by a later call, so no bytes are lost between
    // calls.
    std::vector<cp::FrameReader::Frame> out;
    uint8_t buf[65536];
    for (;;) {
      ssize_t r = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (r <= 0) break;
      received += static_cast<size_t>(r);
      EXPECT_TRUE(in_.Feed(buf, static_cast<size_t>(r)));
    }
    cp::FrameReader::Frame f;
    while (in_.Next(&f)) out.push_back(f);
    return out;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    // Marks it closed, so the destructor does not close a descriptor number that may by then
    // belong to something else.
    fd_ = -1;
  }
  size_t received = 0;

 private:
  int fd_ = -1;
  bool ok_ = false;
  cp::FrameReader in_;
};

class SocketConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::MakeTempDir();
    path_ = dir_ + "/node.sock";
    std::string err;
    con_ = host::OpenSocketConsole(path_, {"7", "COM1 fd:3"}, &err);
    ASSERT_TRUE(err.empty()) << err;
  }
  // Gives the other side 5 ms, then lets the door take in what its viewers did. The keys are
  // cleared first, so keys_ holds what this one call brought. Tests call it after something a
  // viewer does, because the door has to be polled to notice.
  void Pump() {
    poll(nullptr, 0, 5);
    keys_.clear();
    con_.keys->Poll(keys_);
  }
  std::string dir_, path_;
  host::SysopConsole con_;
  std::vector<pc::KeyEvent> keys_;
};

TEST_F(SocketConsole, PrivateSocketNobodyThereUntilAttachedAndGoneAtTheEnd) {
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Read and write for the owner and nothing for others: whoever can open the socket can type at
  // the door.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(con_.keys->Present());
  EXPECT_GE(con_.keys->PollFd(), 0);
  EXPECT_EQ(con_.program_tty(), -1);  // no one to see a program

  Text t = Blank();
  Put(t, 0, 0, "menu");
  // Drawn before anyone is connected. The door has to remember it, since the viewer that attaches
  // further down is sent this screen without another Render.
  con_.display->Render(State(t));
  RawViewer v(path_);
  ASSERT_TRUE(v.ok());
  Pump();
  auto frames = v.Read();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].type, cp::kHello);
  EXPECT_FALSE(con_.keys->Present());  // greeted, not attached: a node list does this
  // Keys before the attach are nobody's.
  v.Send(Frame(cp::kKey, "x\x2d") + Frame(cp::kAttach, "\x01") +
         Frame(cp::kKey, std::string("\x00\x41", 2)) + Frame(cp::kBreak, ""));
  Pump();
  EXPECT_TRUE(con_.keys->Present());
  // Four frames went in and two events come out: the key sent ahead of the attach is dropped, the
  // attach itself is no event, and the key and the break after it count. So frames are handled in
  // order even when they arrive together.
  ASSERT_EQ(keys_.size(), 2u);
  EXPECT_EQ(keys_[0].word, 0x4100);
  EXPECT_TRUE(keys_[1].ctrl_break);
  frames = v.Read();
  // The whole screen and nothing else: no second greeting, and no status frame, as this screen has
  // no status rows.
  ASSERT_EQ(frames.size(), 1u);
  Text seen{};
  pc::ScreenState s;
  ASSERT_TRUE(cp::ApplyScreen(frames[0].payload, seen.data(), &s));
  EXPECT_EQ(seen, t);

  con_.display->Close(State(t));
  // The path is gone as soon as the console is closed, and the goodbye is the last frame the
  // viewer gets.
  EXPECT_NE(stat(path_.c_str(), &st), 0);
  frames = v.Read();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().type, cp::kBye);
}

// A viewer learns what the status rows say before the screen that shows it, once for
// each change, on attaching too, and that there are none once the door clears them.
TEST_F(SocketConsole, TheStatusRowsDescriptionGoesBeforeItsScreen) {
  pc::StatusRows rows;
  rows.fields = {{"Ann", "", false}, {"Time Left : 53", "", true}};
  Text t = Blank();
  pc::ScreenState s = State(t);
  // The state points at rows and at t, and both are changed in place below. The door therefore has
  // to compare the contents with what it sent before; the pointers are the same at every Render.
  s.status = &rows;
  con_.display->Render(s);
  RawViewer v(path_);
  ASSERT_TRUE(v.ok());
  Pump();
  v.Read();  // the greeting
  v.Send(Frame(cp::kAttach, "\x01"));
  Pump();
  // Turns whatever has arrived into one letter a frame, so that the kinds and their order can be
  // checked together: T is the status rows' description, S a screen.
  auto types = [&v] {
    std::string out;
    for (const auto& f : v.Read()) out += static_cast<char>(f.type);
    return out;
  };
  EXPECT_EQ(types(), "TS");
  Put(t, 0, 0, "menu");
  con_.display->Render(s);  // the same rows: nothing more to say of them
  EXPECT_EQ(types(), "S");
  rows.fields[1].text = "Time Left : 52";
  // The cells change along with the description, so both frames are due; a new description alone
  // would leave the screen with nothing to send.
  Put(t, 24, 66, "52");
  con_.display->Render(s);
  auto frames = v.Read();
  ASSERT_EQ(frames.size(), 2u);
  pc::StatusRows back;
  bool shown = false;
  ASSERT_TRUE(cp::ParseStatus(frames[0].payload, &back, &shown));
  EXPECT_TRUE(shown);
  EXPECT_EQ(back, rows);
  // No status rows any more. The viewer is told with an empty description, still ahead of the
  // screen that no longer shows them.
  s.status = nullptr;
  Put(t, 24, 66, "  ");
  con_.display->Render(s);
  frames = v.Read();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].type, cp::kStatus);
  EXPECT_TRUE(frames[0].payload.empty());
}

TEST_F(SocketConsole, AViewerThatStopsReadingNeverHoldsTheDoorAndCatchesUpWithTheLastScreen) {
  RawViewer slow(path_, 4096);
  ASSERT_TRUE(slow.ok());
  Pump();
  slow.Send(Frame(cp::kAttach, "\x01"));
  Pump();
  Text t = Blank();
  // The viewer reads nothing during the loop. A Render that waited for room in the socket would
  // hang the test here.
  for (int i = 0; i < 2000; ++i) {
    Put(t, i % 23, 0, "frame " + std::to_string(i));
    con_.display->Render(State(t, i % 23, 0));
    con_.keys->Poll(keys_);
  }
  // What waited for it was dropped for one whole screen: far less than was drawn.
  Text seen = Blank();
  pc::ScreenState s;
  // Reading makes room and Pump lets the door send what it still owes, so the two take turns.
  // Fifty rounds are more than enough for one pending screen, and the updates are applied in the
  // order they come, each on top of the last.
  for (int i = 0; i < 50; ++i) {
    for (const auto& f : slow.Read())
      if (f.type == cp::kScreen) {
        ASSERT_TRUE(cp::ApplyScreen(f.payload, seen.data(), &s));
      }
    Pump();
  }
  EXPECT_EQ(seen, t);
  // Each of the 2000 steps rewrites a row of 160 bytes, so sending them all would take at least
  // 320,000 bytes. The limit is 204,800, which can't be met unless most updates were dropped.
  EXPECT_LT(slow.received, 200u * 1024u);
}

TEST_F(SocketConsole, ABrokenViewerIsLetGoAndAStaleSocketIsReplaced) {
  RawViewer bad(path_);
  Pump();
  bad.Send(Frame(cp::kAttach, "\x01"));
  Pump();
  EXPECT_TRUE(con_.keys->Present());
  // Seven bytes where a key has two: a bad request, for which the door drops the viewer. As it was
  // the only one attached, nobody is present afterwards.
  bad.Send(Frame(cp::kKey, "toolong"));
  Pump();
  EXPECT_FALSE(con_.keys->Present());

  // A door killed without its end leaves the socket; the next one takes the path over,
  // and one that finds a live door there leaves it alone.
  std::string err;
  host::SysopConsole second = host::OpenSocketConsole(path_, {}, &err);
  EXPECT_NE(err.find("another door"), std::string::npos) << err;
  // A console that could not open still has a display to call; it just reports that nobody is
  // there.
  EXPECT_FALSE(second.display->Present());
  // Needed before the bind below, which fails while the path exists.
  con_ = host::SysopConsole{};  // closes and removes it
  int stale = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  memcpy(a.sun_path, path_.c_str(), path_.size() + 1);
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Closing a bound socket does not remove its path. What is left is a socket file that refuses
  // connections, as after a killed door.
  close(stale);
  host::SysopConsole third = host::OpenSocketConsole(path_, {}, &err);
  // err still held the earlier message, so this also shows that a successful open clears it.
  EXPECT_TRUE(err.empty()) << err;
  EXPECT_TRUE(third.display->Present());
  EXPECT_TRUE(RawViewer(path_).ok());
}

}  // namespace
