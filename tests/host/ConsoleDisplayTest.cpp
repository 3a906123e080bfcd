/*
 * These tests hold a PC text screen in memory, hand it to the console code and check what reaches
 * a terminal at the far end of a pty. A screen goes through State into Render, Suspend, Resume or
 * Close; the test drains the resulting bytes, and either searches them directly or, when
 * KOVARI_HAVE_VTERM is set, feeds them to a terminal model and asks it for characters, colours and
 * cursor. Keys go the other way, typed into the pty and polled as PC key words. The fixture notes
 * the terminal's mode before the console opens, because opening changes it and leaving must bring
 * that same mode back. ScreenText is tested by itself, as a plain function from a screen state to
 * a string.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host/ConsolePty.h"
#include "host/terminal/Console.h"
#include "host/terminal/Keys.h"
#include "host/terminal/TerminalDisplay.h"

namespace {

using consoletest::PcScreen;
using consoletest::Pty;

pc::ScreenState State(const PcScreen& s, int row = 0, int col = 0, uint16_t shape = 0x0607) {
  pc::ScreenState st;
  st.text = s.cells.data();
  st.cursor_row = row;
  st.cursor_col = col;
  st.cursor_shape = shape;
  return st;
}

// The console opened on a fresh pty with the given terminal type.
class ConsoleOnPty : public ::testing::Test {
 protected:
  // The mode is saved before the console opens, since opening already switches the terminal to raw
  // input. A failed ASSERT in here only leaves Open, not the test that called it.
  void Open(const char* term, int rows = 25, int cols = 80) {
    pty_ = std::make_unique<Pty>(rows, cols);
    ASSERT_TRUE(pty_->ok());
    before_ = pty_->Mode();
    setenv("TERM", term, 1);
    std::string err;
    console_ = host::OpenSysopConsole(pty_->name(), false, &err);
    ASSERT_TRUE(console_.display->Present()) << err;
    ASSERT_TRUE(err.empty());
  }
  // The console is dropped while its pty still exists, so whatever it does to the terminal on its
  // way out still has a terminal to reach.
  void TearDown() override {
    console_ = host::SysopConsole{};
    pty_.reset();
  }

  std::unique_ptr<Pty> pty_;
  termios before_{};
  host::SysopConsole console_;
};

// An attribute's low four bits are the foreground, the next three the background and the top bit
// blink. PC and ANSI number red and blue the other way round: 0x1E is bright yellow (93) on PC
// blue 1, which becomes 44, and 0xCF is 97 on 41 with 5 for blink. Neighbours with equal
// attributes share one sequence, blank row 1 keeps its line end, and the blank rows after the last
// text are dropped.
TEST(ScreenText, TrimsBlanksAndColoursByAttribute) {
  PcScreen s;
  s.Put(0, 0, "AB", 0x07);
  s.Put(2, 0, "C", 0x1E);
  s.Put(2, 1, "\xc9", 0x1E);
  s.Put(2, 2, "D", 0xCF);  // blinking bright white on red
  EXPECT_EQ(host::ScreenText(State(s), 2000, true),
            "\x1b[0;37;40mAB\x1b[0m\r\n"
            "\r\n"
            "\x1b[0;93;44mC\xe2\x95\x94\x1b[0;97;41;5mD\x1b[0m\r\n"
            "\x1b[0m");
}

// With blink off the top bit brightens the background instead: 0x9F has background 9, bright blue,
// so 104 and no 5.
TEST(ScreenText, BlinkOffAndMonochromeAttributes) {
  PcScreen s;
  s.Put(0, 0, "B", 0x9F);
  pc::ScreenState st = State(s);
  st.blink_enabled = false;
  EXPECT_EQ(host::ScreenText(st, 80, true), "\x1b[0;97;104mB\x1b[0m\r\n\x1b[0m");

  s.Put(0, 0, "R", 0x70);
  s.Put(0, 1, "U", 0x01);
  s.Put(0, 2, "H", 0x0F);
  st = State(s);
  // In mode 7 attributes are not colours: 0x01, blue in a colour mode, comes out as ordinary grey
  // on black with underline (37;40;4).
  st.video_mode = 7;
  EXPECT_EQ(host::ScreenText(st, 80, true),
            "\x1b[0;30;47mR\x1b[0;37;40;4mU\x1b[0;97;40mH\x1b[0m\r\n\x1b[0m");
}

// The second argument counts cells, not rows: 80 + 2 takes all of row 0 and two cells of row 1, so
// "C:" stays, the rest of the prompt is cut and row 5 is never reached. The false leaves the
// partial row open, with no line end.
TEST(ScreenText, StopsAtAPartialRowWithoutLineEnd) {
  PcScreen s;
  s.Put(0, 0, "Type EXIT", 0x07);
  s.Put(1, 0, "C:\\>", 0x07);
  s.Put(5, 0, "status", 0x70);
  EXPECT_EQ(host::ScreenText(State(s), 80 + 2, false),
            "\x1b[0;37;40mType EXIT\x1b[0m\r\n\x1b[0;37;40mC:\x1b[0m\x1b[0m");
  // Blank rows above the cursor stay, so the program starts where the door's cursor is.
  EXPECT_EQ(host::ScreenText(State(PcScreen()), 3 * 80, false), "\r\n\r\n\r\n\x1b[0m");
}

// Having no console is an error only if one was asked for by name: "none" is a choice, and "auto"
// or an empty value gives way quietly when the caller's line has standard input and output.
// /dev/null opens but is no terminal, so it counts as an error like the missing path.
TEST(OpenSysopConsole, WithoutATerminalThereIsNobody) {
  struct Setting {
    std::string value;
    bool line_uses_stdio;
    bool error;
  };
  const Setting cases[] = {
      {"none", false, false},     {"auto", true, false},
      {"", true, false},          {"/nonexistent/tty", false, true},
      {"/dev/null", false, true},
  };
  for (const Setting& c : cases) {
    // The old text must be gone after a call without an error, so the callee has to clear it and
    // not merely leave it alone.
    std::string err = "stale";
    host::SysopConsole con = host::OpenSysopConsole(c.value, c.line_uses_stdio, &err);
    // Even with nobody there both objects exist, so code using them needs no null check and just
    // finds them absent.
    ASSERT_NE(con.display, nullptr);
    ASSERT_NE(con.keys, nullptr);
    EXPECT_FALSE(con.display->Present()) << c.value;
    EXPECT_FALSE(con.keys->Present()) << c.value;
    EXPECT_EQ(con.tty_fd, -1);
    EXPECT_EQ(!err.empty(), c.error) << c.value << ": " << err;
    std::vector<pc::KeyEvent> keys;
    con.keys->Poll(keys);
    EXPECT_TRUE(keys.empty());
    EXPECT_EQ(con.keys->PollFd(), -1);
  }
}

TEST_F(ConsoleOnPty, UnknownTerminalTypeIsAnError) {
  Pty pty;
  setenv("TERM", "no-such-terminal-kind", 1);
  std::string err;
  host::SysopConsole con = host::OpenSysopConsole(pty.name(), false, &err);
  EXPECT_FALSE(con.display->Present());
  EXPECT_NE(err.find("no-such-terminal-kind"), std::string::npos) << err;
  // The refused pty is compared with a fresh one: the failure must leave no raw mode behind.
  EXPECT_TRUE(consoletest::SameMode(pty.Mode(), Pty().Mode()));
}

// Output processing the terminal was left with (capitals for small letters here) touches
// no frame: the frames' bytes reach it as they are, and the mode is back after.
TEST_F(ConsoleOnPty, FramesPassTheTerminalsOutputProcessingBy) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  termios mode = pty.Mode();
  // OLCUC acts only while OPOST is on. If the console left both set, "bye" would arrive as "BYE"
  // and the search below would fail.
  mode.c_oflag |= OPOST | OLCUC;
  ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &mode), 0);
  setenv("TERM", "xterm-256color", 1);
  std::string err;
  host::SysopConsole con = host::OpenSysopConsole(pty.name(), false, &err);
  ASSERT_TRUE(con.display->Present()) << err;
  PcScreen s;
  s.Put(3, 0, "bye", 0x07);
  con.display->Render(State(s));
  std::string frame = pty.Drain();
  EXPECT_NE(frame.find("bye"), std::string::npos) << frame;
  con.display->Close(State(s));
  EXPECT_TRUE(consoletest::SameMode(pty.Mode(), mode));
}

TEST_F(ConsoleOnPty, TakesRawInputAndGivesItBackOnClose) {
  Open("xterm-256color");
  termios raw = pty_->Mode();
  // With ISIG off Ctrl-C comes in as a byte and raises no signal, and VMIN 0 lets a read end with
  // nothing typed.
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(raw.c_cc[VMIN], 0);

  PcScreen s;
  s.Put(0, 0, "Error: no drop file", 0x0E);
  s.Put(1, 0, "bye", 0x07);
  console_.display->Render(State(s));
  pty_->Drain();
  console_.display->Close(State(s));
  EXPECT_TRUE(consoletest::SameMode(pty_->Mode(), before_));
  std::string after = pty_->Drain();
  std::erase(after, '\r');  // the terminal's own mode adds one to each line end
  EXPECT_NE(after.find("\x1b[0;93;40mError: no drop file\x1b[0m\n\x1b[0;37;40mbye\x1b[0m\n"),
            std::string::npos)
      << after;

  // Closing again, drawing or beeping afterwards reach the terminal no more.
  console_.display->Close(State(s));
  console_.display->Render(State(s));
  console_.display->Beep();
  EXPECT_EQ(pty_->Drain(100), "");
  std::vector<pc::KeyEvent> keys;
  // The key is typed after Close, when the terminal belongs to someone else again, so Poll must
  // not take it.
  pty_->Type("x");
  console_.keys->Poll(keys);
  EXPECT_TRUE(keys.empty());
  EXPECT_EQ(console_.keys->PollFd(), -1);
}

TEST_F(ConsoleOnPty, EmergencyRestorePutsTheModeBack) {
  // Before the first frame the terminal's screen is still its own: only the mode changed.
  Open("xterm-256color");
  ASSERT_FALSE(consoletest::SameMode(pty_->Mode(), before_));
  // RestoreConsole is given no console, so it works from state kept outside console_. Before any
  // frame it must send no bytes either, as there is no alternate screen to leave.
  host::RestoreConsole();
  EXPECT_TRUE(consoletest::SameMode(pty_->Mode(), before_));
  EXPECT_EQ(pty_->Drain(100), "");

  Open("xterm-256color");
  PcScreen s;
  s.Put(0, 0, "drawn", 0x07);
  console_.display->Render(State(s));
  std::string drawn = pty_->Drain();
  EXPECT_NE(drawn.find("\x1b[?1049h"), std::string::npos);  // the frame takes the screen
  host::RestoreConsole();
  EXPECT_TRUE(consoletest::SameMode(pty_->Mode(), before_));
  std::string out = pty_->Drain();
  EXPECT_NE(out.find("\x1b[?1049l"), std::string::npos);  // off the alternate screen
  tcsetattr(pty_->slave(), TCSANOW, &before_);
  host::RestoreConsole();  // a second call changes nothing
  EXPECT_TRUE(consoletest::SameMode(pty_->Mode(), before_));
  EXPECT_EQ(pty_->Drain(100), "");
}

TEST_F(ConsoleOnPty, KeysArriveDecodedIncludingCtrlC) {
  Open("xterm-256color");
  EXPECT_TRUE(console_.keys->Present());
  EXPECT_EQ(console_.keys->PollFd(), console_.tty_fd);
  // Four keys in one burst: F10 as an escape sequence, "a", Ctrl-C and Enter. Each word is scan
  // code then character, so "a" is 0x1E61 and F10, having no character, 0x4400.
  pty_->Type("\x1b[21~a\x03\r");
  pty_->Drain(50);  // let the pty deliver
  std::vector<pc::KeyEvent> keys;
  console_.keys->Poll(keys);
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0].word, 0x4400);
  EXPECT_EQ(keys[1].word, 0x1E61);
  EXPECT_TRUE(keys[2].ctrl_break);
  EXPECT_EQ(keys[3].word, 0x1C0D);
}

// Time stands still until a test sets now, so a hold time can be checked exactly and without
// sleeping.
class StepClock : public pc::Clock {
 public:
  int64_t NowUs() override { return now; }
  int WaitUntil(int64_t, const std::vector<int>&, const std::vector<bool>&) override {
    return kUnknown;
  }
  int64_t now = 5'000'000;
};

// A lone ESC may be the start of a sequence such as F10's, so it is held until kHoldUs has passed.
// The pty is opened by hand because Open passes no clock.
TEST_F(ConsoleOnPty, LoneEscWaitsForTheKeysClock) {
  pty_ = std::make_unique<Pty>();
  setenv("TERM", "xterm-256color", 1);
  StepClock clock;
  std::string err;
  console_ = host::OpenSysopConsole(pty_->name(), false, &err, &clock);
  ASSERT_TRUE(console_.keys->Present()) << err;
  pty_->Type("\x1b");
  pty_->Drain(50);
  std::vector<pc::KeyEvent> keys;
  console_.keys->Poll(keys);
  EXPECT_TRUE(keys.empty());
  EXPECT_EQ(console_.keys->NextEventUs(), clock.now + host::KeyDecoder::kHoldUs);
  // The clock is set to the deadline itself, not past it: the key is due at that very microsecond.
  clock.now = console_.keys->NextEventUs();
  console_.keys->Poll(keys);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].word, 0x011B);
}

#if KOVARI_HAVE_VTERM
using consoletest::Term;

TEST_F(ConsoleOnPty, DrawsGlyphsColoursAndTheCursor) {
  Open("xterm-256color");
  Term term;
  PcScreen s;
  s.Put(0, 0, "\xc9\xcd\xcd\xbb", 0x1E);  // box corner and lines, yellow on blue
  s.Put(0, 5, "\x01", 0x0C);              // the smiling face, light red
  // Built by count, because a "\0" literal would be read as an empty string. A zero cell has to
  // show as a blank.
  s.Put(0, 6, std::string(1, '\0'), 0x07);
  s.Put(1, 0, "B", 0x9F);  // blinking bright white on blue
  // Writing the bottom right cell can make a terminal wrap and scroll. The box still being on row
  // 0 shows that it did not.
  s.Put(24, 79, "Z", 0x2F);
  console_.display->Render(State(s, 3, 7));
  std::string out = pty_->Drain();
  EXPECT_NE(out.find("\xe2\x95\x94\xe2\x95\x90\xe2\x95\x90\xe2\x95\x97"), std::string::npos);
  term.Feed(out);

  EXPECT_EQ(term.Char(0, 0), U'╔');
  EXPECT_EQ(term.Char(0, 1), U'═');
  EXPECT_EQ(term.Char(0, 3), U'╗');
  EXPECT_EQ(term.Fg(0, 0), 11);  // terminals number yellow 3, bright + 8
  EXPECT_EQ(term.Bg(0, 0), 4);
  EXPECT_EQ(term.Char(0, 5), U'☺');
  EXPECT_EQ(term.Fg(0, 5), 9);
  EXPECT_EQ(term.Char(0, 6), U' ');
  EXPECT_TRUE(term.Cell(1, 0).attrs.blink);
  EXPECT_EQ(term.Fg(1, 0), 15);
  EXPECT_EQ(term.Bg(1, 0), 4);
  EXPECT_FALSE(term.Cell(0, 0).attrs.blink);
  EXPECT_EQ(term.Char(24, 79), U'Z');
  EXPECT_EQ(term.Bg(24, 79), 2);
  EXPECT_EQ(term.Cursor().row, 3);
  EXPECT_EQ(term.Cursor().col, 7);
  EXPECT_TRUE(term.cursor_visible());
}

TEST_F(ConsoleOnPty, CursorShapeWithBitFiveHidesIt) {
  Open("xterm-256color");
  Term term;
  PcScreen s;
  console_.display->Render(State(s, 2, 2, 0x2000));
  term.Feed(pty_->Drain());
  EXPECT_FALSE(term.cursor_visible());
  // Only the cursor shape differs from the last frame, so a change of shape alone must be sent.
  console_.display->Render(State(s, 2, 2, 0x0007));
  term.Feed(pty_->Drain());
  EXPECT_TRUE(term.cursor_visible());
  EXPECT_EQ(term.Cursor().row, 2);
}

TEST_F(ConsoleOnPty, BlinkOffGivesBrightBackgrounds) {
  Open("xterm-256color");
  Term term;
  PcScreen s;
  s.Put(0, 0, "B", 0x9F);
  pc::ScreenState st = State(s);
  st.blink_enabled = false;
  console_.display->Render(st);
  term.Feed(pty_->Drain());
  EXPECT_FALSE(term.Cell(0, 0).attrs.blink);
  // Background 9 is PC blue 1 plus 8; the terminal's blue is 4, so 12.
  EXPECT_EQ(term.Bg(0, 0), 12);
  EXPECT_EQ(term.Fg(0, 0), 15);
}

TEST_F(ConsoleOnPty, MonochromeAttributes) {
  Open("xterm-256color");
  Term term;
  PcScreen s;
  s.Put(0, 0, "R", 0x70);
  s.Put(0, 1, "U", 0x01);
  s.Put(0, 2, "H", 0x0F);
  s.Put(0, 3, "N", 0x07);
  pc::ScreenState st = State(s);
  st.video_mode = 7;
  console_.display->Render(st);
  term.Feed(pty_->Drain());
  EXPECT_EQ(term.Fg(0, 0), 0);
  EXPECT_EQ(term.Bg(0, 0), 7);
  EXPECT_TRUE(term.Cell(0, 1).attrs.underline);
  EXPECT_EQ(term.Fg(0, 1), 7);
  EXPECT_EQ(term.Fg(0, 2), 15);
  EXPECT_FALSE(term.Cell(0, 3).attrs.underline);
  EXPECT_EQ(term.Fg(0, 3), 7);
}

// With eight colours, bold is all that tells yellow from brown: 0x1E and 0x06 both end up as
// colour 3.
TEST_F(ConsoleOnPty, EightColourTerminalShowsBrightAsBold) {
  Open("xterm");
  Term term;
  PcScreen s;
  s.Put(0, 0, "Y", 0x1E);
  s.Put(0, 1, "b", 0x06);
  console_.display->Render(State(s));
  term.Feed(pty_->Drain());
  EXPECT_TRUE(term.Cell(0, 0).attrs.bold);
  EXPECT_EQ(term.Fg(0, 0), 3);
  EXPECT_EQ(term.Bg(0, 0), 4);
  EXPECT_FALSE(term.Cell(0, 1).attrs.bold);
  EXPECT_EQ(term.Fg(0, 1), 3);
}

TEST_F(ConsoleOnPty, SendsOnlyWhatChanged) {
  Open("xterm-256color");
  Term term;
  PcScreen s(0x1F);
  for (int r = 0; r < 25; ++r) s.Put(r, 0, std::string(80, static_cast<char>('A' + r)), 0x1F);
  console_.display->Render(State(s, 0, 0));
  std::string first = pty_->Drain();
  term.Feed(first);
  // 2000 cells need at least a byte each, so this proves a full draw to measure the small updates
  // against.
  ASSERT_GT(first.size(), 2000u);

  console_.display->Render(State(s, 0, 0));
  EXPECT_EQ(pty_->Drain(100), "");

  s.Put(10, 40, "x", 0x4E);
  console_.display->Render(State(s, 0, 0));
  std::string one = pty_->Drain();
  // Room for a cursor move, a colour and one character, but not for resending the 80-column row.
  EXPECT_LT(one.size(), 60u) << one;
  term.Feed(one);
  EXPECT_EQ(term.Char(10, 40), U'x');
  EXPECT_EQ(term.Bg(10, 40), 1);
  EXPECT_EQ(term.Char(10, 41), U'K');

  console_.display->Render(State(s, 12, 3));
  std::string moved = pty_->Drain();
  EXPECT_LT(moved.size(), 20u) << moved;
  term.Feed(moved);
  EXPECT_EQ(term.Cursor().row, 12);
  EXPECT_EQ(term.Cursor().col, 3);
}

TEST_F(ConsoleOnPty, SmallTerminalShowsWhatFitsAndAllAfterGrowing) {
  Open("xterm-256color", 10, 40);
  Term term(10, 40);
  PcScreen s;
  // Each character tells which row it came from: column 0 of row 9 would be "j", while row 24
  // gives "y", so the check on the terminal's last row can tell them apart.
  for (int r = 0; r < 25; ++r) {
    for (int c = 0; c < 80; ++c)
      s.Put(r, c, std::string(1, static_cast<char>('a' + (r + c) % 26)), 0x07);
  }
  console_.display->Render(State(s, 20, 70));  // the cursor is off the terminal
  term.Feed(pty_->Drain());
  EXPECT_EQ(term.Char(0, 0), U'a');
  EXPECT_EQ(term.Char(8, 39), U'a' + (8 + 39) % 26);
  // The last row is the status rows' (here each one word): the bottom one kept whole.
  EXPECT_EQ(term.Char(9, 0), U'a' + 24 % 26);
  EXPECT_EQ(term.Char(9, 39), U'a' + (24 + 39) % 26);
  EXPECT_FALSE(term.cursor_visible());

  // The screen has not changed, so the machine does not render: its pump is what
  // notices the new size.
  pty_->Resize(25, 80);
  // The model is not attached to the pty, so it has to be resized as well, before it is fed the
  // redraw.
  term.Resize(25, 80);
  console_.display->Pump();
  term.Feed(pty_->Drain());
  EXPECT_EQ(term.Char(24, 79), U'a' + (24 + 79) % 26);
  EXPECT_EQ(term.Char(12, 60), U'a' + (12 + 60) % 26);
  EXPECT_TRUE(term.cursor_visible());
  EXPECT_EQ(term.Cursor().row, 20);
  EXPECT_EQ(term.Cursor().col, 70);
}

TEST_F(ConsoleOnPty, SuspendHandsTheTerminalOverAndResumeRedrawsAll) {
  Open("xterm-256color");
  Term term;
  PcScreen s;
  s.Put(0, 0, "Type EXIT to return to the door.....", 0x07);
  s.Put(23, 0, "status row", 0x70);
  console_.display->Render(State(s, 1, 0));
  term.Feed(pty_->Drain());
  ASSERT_TRUE(term.altscreen());

  console_.display->Suspend();
  EXPECT_TRUE(consoletest::SameMode(pty_->Mode(), before_));
  EXPECT_EQ(console_.keys->PollFd(), -1);
  term.Feed(pty_->Drain());
  EXPECT_EQ(term.Row(0), "Type EXIT to return to the door.....");
  EXPECT_EQ(term.Cursor().row, 1);  // the program goes on below the door's text
  EXPECT_EQ(term.Cursor().col, 0);
  // The program scrolls within the caller's window; the status rows stay as drawn.
  std::string lines;
  for (int i = 0; i < 30; ++i) lines += "line " + std::to_string(i) + "\r\n";
  ASSERT_EQ(write(pty_->slave(), lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  term.Feed(pty_->Drain());
  EXPECT_EQ(term.Row(21), "line 29");
  EXPECT_EQ(term.Row(22), "");
  EXPECT_EQ(term.Row(23), "status row");
  EXPECT_EQ(term.Bg(23, 0), 7);

  // A program that clobbers the screen; the door draws nothing meanwhile, and its keys
  // are left for the program.
  std::string junk = "\x1b[?1049h\x1b[2J";
  for (int r = 0; r < 25; ++r)
    junk += "\x1b[" + std::to_string(r + 1) + ";1H" + std::string(80, '#');
  ssize_t w = write(pty_->slave(), junk.data(), junk.size());
  ASSERT_EQ(w, static_cast<ssize_t>(junk.size()));
  term.Feed(pty_->Drain());
  s.Put(5, 0, "drawn while away", 0x07);
  console_.display->Render(State(s, 1, 0));
  EXPECT_EQ(pty_->Drain(100), "");
  pty_->Type("k\n");  // a whole line: the terminal is in the program's cooked mode
  pty_->Drain(50);
  std::vector<pc::KeyEvent> keys;
  console_.keys->Poll(keys);
  EXPECT_TRUE(keys.empty());
  char typed[2] = {};
  EXPECT_EQ(read(pty_->slave(), typed, 2), 2);
  EXPECT_EQ(typed[0], 'k');

  console_.display->Resume();
  termios raw = pty_->Mode();
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(console_.keys->PollFd(), console_.tty_fd);
  term.Feed(pty_->Drain());
  EXPECT_TRUE(term.altscreen());
  EXPECT_EQ(term.Row(0), "Type EXIT to return to the door.....");
  // The text put here during the suspension is absent: Resume redraws the last frame drawn before
  // it, from the display's own copy and not from s. The new text needs another Render.
  EXPECT_EQ(term.Row(5), "");
  EXPECT_EQ(term.Row(10), "");
  EXPECT_EQ(term.Row(23), "status row");
  EXPECT_EQ(term.Bg(23, 0), 7);
  EXPECT_EQ(term.Cursor().row, 1);
}

TEST_F(ConsoleOnPty, AfterAProgramCloseLeavesTheLastScreenWhereItWouldBeWithout) {
  PcScreen s;
  s.Put(0, 0, "door text", 0x07);
  for (bool program : {false, true}) {
    Open("xterm-256color");
    Term term;
    // Fed to the model alone, as text already on the normal screen; the door's last screen must
    // land below it.
    term.Feed("before the door\r\n");
    console_.display->Render(State(s, 1, 0));
    if (program) {
      console_.display->Suspend();
      std::string lines = "shell line\r\nshell line\r\n";
      ASSERT_EQ(write(pty_->slave(), lines.data(), lines.size()),
                static_cast<ssize_t>(lines.size()));
      term.Feed(pty_->Drain());
      console_.display->Resume();
    }
    term.Feed(pty_->Drain());
    console_.display->Close(State(s, 1, 0));
    term.Feed(pty_->Drain());
    EXPECT_FALSE(term.altscreen()) << program;
    EXPECT_EQ(term.Row(0), "before the door") << program;
    EXPECT_EQ(term.Row(1), "door text") << program;
    // The shell lines must leave no trace here, so both passes end with the same screen.
    EXPECT_EQ(term.Row(2), "") << program;
  }
}

TEST_F(ConsoleOnPty, CloseLeavesTheLastScreenOnTheTerminal) {
  Open("xterm-256color");
  Term term;
  PcScreen s;
  s.Put(0, 0, "\xfe Drop file not found", 0x0C);
  s.Put(2, 3, "indented", 0x07);
  console_.display->Render(State(s, 3, 0));
  term.Feed(pty_->Drain());
  console_.display->Close(State(s, 3, 0));
  term.Feed(pty_->Drain());
  EXPECT_FALSE(term.altscreen());
  EXPECT_EQ(term.Char(0, 0), U'■');
  EXPECT_EQ(term.Row(0).substr(1), " Drop file not found");
  EXPECT_EQ(term.Fg(0, 2), 9);
  EXPECT_EQ(term.Row(1), "");
  EXPECT_EQ(term.Row(2), "   indented");
  // Three rows were written, blank row 1 included, so the cursor ends on a line of its own below
  // them.
  EXPECT_EQ(term.Cursor().row, 3);
  EXPECT_TRUE(term.cursor_visible());
}
#endif

}  // namespace
