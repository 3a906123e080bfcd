// The line over a socket: what the UART sees of hang-ups, batching, back-pressure,
// UTF-8 and paced output. Descriptors are real socket pairs.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "LineFixture.h"

namespace {

using linetest::FakeClock;
using linetest::Put;
using linetest::ReadLine;
using linetest::TakeAll;
using linetest::TakeExactly;
using linetest::WriteStr;

// The door's side on `mine`, the caller on `peer`.
class SocketLine : public testing::Test {
 public:
  void Open(const std::string& kind_and_options, int type = SOCK_STREAM) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, sv), 0);
    mine = sv[0];
    peer = sv[1];
    std::string value = kind_and_options;
    value.insert(value.find(':') + 1, std::to_string(mine));
    line = linetest::MustOpen(value, clock);
    ASSERT_TRUE(line);
  }
  void ClosePeer() {
    if (peer >= 0) close(peer);
    peer = -1;
  }
  void TearDown() override {
    ClosePeer();  // first, so the line's end does not wait to hand on its output
    line.reset();
    if (mine >= 0) close(mine);
  }

  FakeClock clock;
  int mine = -1, peer = -1;
  std::unique_ptr<pc::LineBackend> line;
};

TEST_F(SocketLine, RawBytesBothWays) {
  Open("rawfd:");
  EXPECT_TRUE(line->ReadModemInputs().dcd);
  EXPECT_TRUE(line->ReadModemInputs().cts);
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  EXPECT_EQ(WriteStr(*line, all), all.size());
  line->Flush();
  EXPECT_EQ(TakeExactly(peer, all.size()), all);
  Put(peer, all);
  EXPECT_EQ(ReadLine(*line, all.size()), all);  // no telnet: FFh and CR LF untouched
}

TEST_F(SocketLine, WriteCreditOnlyWhereEveryByteNeedsNoCheck) {
  struct {
    const char* line;
    size_t expect;  // once the answer's first byte has gone to the peer
  } cases[] = {
      {"rawfd:", 64 * 1024},
      {"fd:", 32 * 1024},  // a byte may double on the wire
      {"rawfd:,pace", 0},  // the pace counts every byte
  };
  for (const auto& c : cases) {
    Open(c.line);
    line->SetLineFormat(115200, 8, pc::Parity::kNone, 1);
    line->Flush();
    TakeAll(peer);
    EXPECT_EQ(line->WriteCredit(), 0u) << c.line << ": the first byte of an answer goes at once";
    EXPECT_EQ(WriteStr(*line, "x"), 1u);
    EXPECT_EQ(line->WriteCredit(), c.expect) << c.line;
    ClosePeer();
    line->Pump();
    EXPECT_EQ(line->WriteCredit(), 0u) << c.line << ": nobody there";
    line.reset();
    close(mine);
    mine = -1;
  }
}

TEST_F(SocketLine, TelnetNegotiatesEscapesAndStripsCommands) {
  Open("fd:");
  const std::string offers("\xFF\xFB\x00\xFF\xFD\x00\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x03", 15);
  EXPECT_EQ(TakeExactly(peer, offers.size()), offers);
  WriteStr(*line, "a\xFF");
  line->Flush();
  EXPECT_EQ(TakeExactly(peer, 3), "a\xFF\xFF");
  Put(peer, std::string("k\r\n\xFF\xFF\xFF\xFD\x18", 8));
  EXPECT_EQ(ReadLine(*line, 3), "k\r\xFF");
  EXPECT_EQ(TakeExactly(peer, 3), "\xFF\xFC\x18");  // the answer went out on the pump
}

// However the far end goes, the line then acts as a modem that lost carrier: DCD off,
// its result code once to the receive side (which ends the door's wait), CTS on, and
// output taken and dropped so the door reaches its carrier test at once.
struct HangupCase {
  const char* name;
  void (*hang_up)(SocketLine&);
};

void PrintTo(const HangupCase& c, std::ostream* os) {
  *os << c.name;
}

class SocketHangup : public SocketLine, public testing::WithParamInterface<HangupCase> {};

TEST_P(SocketHangup, ActsAsAModemAfterTheCall) {
  Open("fd:");
  TakeAll(peer);
  GetParam().hang_up(*this);
  line->Pump();
  EXPECT_FALSE(line->ReadModemInputs().dcd);
  EXPECT_TRUE(line->ReadModemInputs().cts);
  pc::LineBackend::ModemInputs modem = line->ReadModemInputs();  // what the UART asks
  EXPECT_TRUE(modem.cts);
  EXPECT_FALSE(modem.dcd);
  EXPECT_EQ(ReadLine(*line, 20), "\r\nNO CARRIER\r\n");
  std::string lots(200000, 'x');
  EXPECT_EQ(WriteStr(*line, lots), lots.size());
  line->Flush();
  EXPECT_FALSE(line->WantsWrite());
  EXPECT_EQ(line->PollFd(), -1);  // an ended stream would wake every poll
  line->Pump();
  EXPECT_EQ(ReadLine(*line, 1), "") << "the result code comes once";
  if (peer >= 0) {
    EXPECT_EQ(TakeAll(peer), "") << "nothing after the hang-up reaches the peer";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SocketHangup,
    testing::Values(HangupCase{"PeerCloses", [](SocketLine& fx) { fx.ClosePeer(); }},
                    HangupCase{"PeerShutsDown",
                               [](SocketLine& fx) { shutdown(fx.peer, SHUT_RDWR); }},
                    HangupCase{"SighupDropsCarrier", [](SocketLine&) { host::LineHangupSignal(); }},
                    HangupCase{"WriteFindsPeerGone",
                               [](SocketLine& fx) {
                                 fx.ClosePeer();
                                 WriteStr(*fx.line, "x");
                                 fx.line->Flush();
                                 EXPECT_FALSE(fx.line->ReadModemInputs().dcd) << "before any pump";
                               }}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SocketLine, BytesSentBeforeTheHangupArriveBeforeTheResultCode) {
  Open("rawfd:");
  Put(peer, "bye\r\n");
  ClosePeer();
  EXPECT_EQ(ReadLine(*line, 18), "bye\r\r\nNO CARRIER\r\n");
  EXPECT_FALSE(line->ReadModemInputs().dcd);
}

// ATQ1: the modem keeps its result codes to itself; the door's next wait finds the
// carrier gone.
TEST_F(SocketLine, QuietLineSendsNoResultCode) {
  for (const char* kind : {"fd:,quiet", "rawfd:,quiet"}) {
    Open(kind);
    TakeAll(peer);
    Put(peer, "k");
    host::LineHangupSignal();
    EXPECT_FALSE(line->ReadModemInputs().dcd) << kind;
    EXPECT_EQ(ReadLine(*line, 2), "") << kind << ": SIGHUP leaves unread bytes unread";
    EXPECT_TRUE(line->ReadModemInputs().cts) << kind;
    ClosePeer();
    line.reset();
    close(mine);
    mine = -1;
  }
}

TEST_F(SocketLine, OtherLinesKeepCarrierAfterSighupBeforeTheirOpen) {
  host::LineHangupSignal();
  Open("rawfd:");
  EXPECT_TRUE(line->ReadModemInputs().dcd);
}

// A datagram-like pair shows each send as one record: one byte at a time goes in,
// one record comes out.
TEST_F(SocketLine, ManyWritesBecomeOneSend) {
  Open("rawfd:", SOCK_SEQPACKET);
  for (int i = 0; i < 5000; ++i) {
    uint8_t b = static_cast<uint8_t>('a' + i % 26);
    ASSERT_EQ(line->Write(&b, 1), 1u);
  }
  EXPECT_EQ(TakeAll(peer), "") << "nothing leaves before the flush";
  line->Flush();
  char buf[8192];
  EXPECT_EQ(recv(peer, buf, sizeof buf, MSG_DONTWAIT), 5000);
  EXPECT_EQ(recv(peer, buf, sizeof buf, MSG_DONTWAIT), -1) << "a single record";
}

TEST_F(SocketLine, FullBufferGoesOutInOneBigSend) {
  Open("rawfd:", SOCK_SEQPACKET);
  int sndbuf = 1 << 20;
  setsockopt(mine, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  const size_t total = 64 * 1024 + 100;
  for (size_t i = 0; i < total; ++i) {
    uint8_t b = 'z';
    ASSERT_EQ(line->Write(&b, 1), 1u) << i;
  }
  std::vector<char> buf(256 * 1024);
  EXPECT_EQ(recv(peer, buf.data(), buf.size(), MSG_DONTWAIT), 64 * 1024);
  EXPECT_EQ(recv(peer, buf.data(), buf.size(), MSG_DONTWAIT), -1);
}

std::string Pattern(size_t from, size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((from + i) % 251);
  return s;
}

TEST_F(SocketLine, SlowPeerHoldsOutputBackWithoutLoss) {
  Open("rawfd:");
  size_t accepted = 0;
  for (int i = 0; i < 10000; ++i) {
    std::string chunk = Pattern(accepted, 1024);
    size_t n = WriteStr(*line, chunk);
    accepted += n;
    if (n < chunk.size()) break;
  }
  ASSERT_GT(accepted, 64u * 1024) << "the socket's own buffer takes some first";
  EXPECT_FALSE(line->ReadModemInputs().cts);
  EXPECT_FALSE(line->ReadModemInputs().cts);
  EXPECT_TRUE(line->ReadModemInputs().dcd);
  EXPECT_TRUE(line->WantsWrite());
  EXPECT_EQ(line->PollFd(), mine);
  EXPECT_EQ(WriteStr(*line, "more"), 0u);
  EXPECT_TRUE(line->ReadModemInputs().dcd);

  std::string got;
  for (int round = 0; round < 1000 && got.size() < accepted; ++round) {
    got += TakeAll(peer);
    line->Pump();
  }
  EXPECT_EQ(got.size(), accepted);
  EXPECT_TRUE(got == Pattern(0, accepted)) << "bytes lost or out of order";
  EXPECT_TRUE(line->ReadModemInputs().cts);
  EXPECT_FALSE(line->WantsWrite());
}

TEST_F(SocketLine, UnreadInputStopsReadingWithoutLoss) {
  Open("rawfd:");
  fcntl(peer, F_SETFL, O_NONBLOCK);
  std::string sent;
  for (;;) {
    std::string chunk = Pattern(sent.size(), 4096);
    ssize_t n = send(peer, chunk.data(), chunk.size(), MSG_DONTWAIT);
    if (n <= 0) break;
    sent += chunk.substr(0, static_cast<size_t>(n));
  }
  for (int i = 0; i < 10; ++i) line->Pump();
  ASSERT_GT(sent.size(), 64u * 1024 + 4096) << "more than the line holds";
  EXPECT_EQ(line->PollFd(), -1) << "full: no wake-ups for input it would not take";

  std::string got;
  for (int round = 0; round < 1000 && got.size() < sent.size(); ++round) {
    uint8_t buf[1000];
    size_t n = line->Read(buf, sizeof buf);
    got.append(reinterpret_cast<char*>(buf), n);
    line->Pump();
  }
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);
  EXPECT_EQ(line->PollFd(), mine);
}

// A CP437 terminal of today: the clears are made to home, the characters stay, and
// telnet still doubles FFh.
TEST_F(SocketLine, VtClearsHomeOnATelnetLineAndKeepsTheCharacterSet) {
  Open("rawfd:,telnet,vt");
  TakeAll(peer);  // the negotiation
  std::string door = "\x0c\xcd\xff\x1b[2J";
  EXPECT_EQ(WriteStr(*line, door), door.size());
  line->Flush();
  std::string want = "\x1b[2J\x1b[H\xcd\xff\xff\x1b[2J\x1b[H";
  EXPECT_EQ(TakeExactly(peer, want.size()), want);
}

struct Utf8Case {
  const char* name;
  std::string cp437;
  std::string utf8;
};

void PrintTo(const Utf8Case& c, std::ostream* os) {
  *os << c.name;
}

class Utf8Out : public SocketLine, public testing::WithParamInterface<Utf8Case> {};

TEST_P(Utf8Out, Cp437BecomesUtf8) {
  Open("rawfd:,utf8");
  const Utf8Case& c = GetParam();
  EXPECT_EQ(WriteStr(*line, c.cp437), c.cp437.size());
  line->Flush();
  EXPECT_EQ(TakeExactly(peer, c.utf8.size()), c.utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Out,
    testing::Values(Utf8Case{"AnsiAndControlsAsTheyAre", "A\x1b[1;33m\r\n\a\b\x7f",
                             "A\x1b[1;33m\r\n\a\b\x7f"},
                    Utf8Case{"BoxDrawing", "\xC9\xCD\xBB", "\u2554\u2550\u2557"},
                    Utf8Case{"Latin", "\x82\x9A", "\u00E9\u00DC"},
                    Utf8Case{"Shades", "\xB0\xB1\xB2\xDB", "\u2591\u2592\u2593\u2588"},
                    Utf8Case{"LastByte", "\xFF", "\u00A0"}),
    [](const auto& p) { return std::string(p.param.name); });

struct Utf8InCase {
  const char* name;
  std::vector<std::string> reads;
  std::string cp437;
};

void PrintTo(const Utf8InCase& c, std::ostream* os) {
  *os << c.name;
}

class Utf8In : public SocketLine, public testing::WithParamInterface<Utf8InCase> {};

TEST_P(Utf8In, Utf8BecomesCp437) {
  Open("rawfd:,utf8");
  std::string got;
  for (const std::string& r : GetParam().reads) {
    Put(peer, r);  // a socket pair has it readable at once
    got += linetest::PumpRead(*line);
  }
  EXPECT_EQ(got, GetParam().cp437);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8In,
    testing::Values(
        Utf8InCase{"Ascii", {"Yes\r"}, "Yes\r"}, Utf8InCase{"Accent", {"\u00E9"}, "\x82"},
        Utf8InCase{"SplitBetweenReads", {"\xC3", "\xA9"}, "\x82"},
        Utf8InCase{"ThreeBytesSplit", {"\xE2\x95", "\x94"}, "\xC9"},
        Utf8InCase{"NotOnThePc", {"\u20AC\U0001F600"}, "??"},
        Utf8InCase{"ControlGlyphsStayOut", {"\u263A\u2302"}, "??"},
        Utf8InCase{"BrokenOffSequence",
                   {"\xE2\x82"
                    "A"},
                   "?A"},
        Utf8InCase{"StrayContinuations", {"\x80\xBF"}, "??"},
        Utf8InCase{"Overlong", {"\xC0\xAF\xE0\x80\xAF"}, std::string(3, '?')},
        Utf8InCase{"Surrogate", {"\xED\xA0\x80"}, "?"},
        Utf8InCase{"BeyondUnicode", {"\xF4\x90\x80\x80"}, "?"},
        Utf8InCase{"InvalidLeads",
                   {"\xF8\xFF"
                    "b"},
                   "??b"},
        Utf8InCase{"EndlessContinuation", {std::string(5000, '\x80')}, std::string(5000, '?')}),
    [](const auto& p) { return std::string(p.param.name); });

// ENTER as CR LF or CR NUL is one CR on every kind of line, also when the CR ends one
// read and its LF begins the next; nofold hands on the bytes as they came.
TEST_F(SocketLine, EnterIsOneCrOnEveryKindUnlessNofold) {
  const std::string folded = "\x82\rx\ry", kept = std::string("\x82\r\nx\r\0y", 7);
  struct {
    const char* line;
    std::string expect;
  } cases[] = {
      {"rawfd:,utf8", folded},   {"fd:,utf8", folded},         {"rawfd:,utf8,telnet", folded},
      {"fd:,utf8,nofold", kept}, {"rawfd:,utf8,nofold", kept},
  };
  for (const auto& c : cases) {
    Open(c.line);
    TakeAll(peer);
    Put(peer, "\u00E9\r");
    EXPECT_EQ(ReadLine(*line, 2), c.expect.substr(0, 2)) << c.line << ": the CR waits for nothing";
    Put(peer, std::string("\nx\r\0y", 5));
    EXPECT_EQ(ReadLine(*line, c.expect.size() - 2), c.expect.substr(2)) << c.line;
    ClosePeer();
    line.reset();
    close(mine);
    mine = -1;
  }
}

// ---- paced output ----

struct PaceCase {
  uint32_t bps;
  int data;
  pc::Parity parity;
  int stop;
  int bits;  // per byte on the wire
};

// "2400bps_8N1"
std::string FormatName(const PaceCase& c) {
  return std::to_string(c.bps) + "bps_" + std::to_string(c.data) +
         "NEOMS"[static_cast<int>(c.parity)] + std::to_string(c.stop);
}

void PrintTo(const PaceCase& c, std::ostream* os) {
  *os << FormatName(c);
}

class Pace : public SocketLine, public testing::WithParamInterface<PaceCase> {};

// Runs the UART's view for `seconds` of virtual time: a byte whenever CTS allows,
// else a wait until the line says room frees. Returns the bytes taken.
size_t RunPaced(pc::LineBackend& line, FakeClock& clock, int peer, int seconds,
                std::string* received) {
  const int64_t end = clock.now + seconds * 1'000'000LL;
  size_t taken = 0;
  while (clock.now < end) {
    if (line.ReadModemInputs().cts) {
      uint8_t b = 'p';
      size_t n = line.Write(&b, 1);
      EXPECT_EQ(n, 1u) << "CTS promised room";
      taken += n;
      continue;
    }
    int64_t next = line.NextEventUs();
    EXPECT_GT(next, clock.now) << "refused, yet no time given when room frees";
    if (next <= clock.now) break;
    line.Flush();
    *received += TakeAll(peer);
    clock.now = next;
  }
  line.Flush();
  *received += TakeAll(peer);
  return taken;
}

TEST_P(Pace, HoldsOutputToTheLineRate) {
  Open("rawfd:,pace");
  const PaceCase& c = GetParam();
  line->SetLineFormat(c.bps, c.data, c.parity, c.stop);
  std::string received;
  const int seconds = 20;
  size_t taken = RunPaced(*line, clock, peer, seconds, &received);
  double rate = static_cast<double>(taken - 16) / seconds;  // less the first burst
  double want = static_cast<double>(c.bps) / c.bits;
  EXPECT_NEAR(rate, want, want * 0.02) << c.bps << " bps";
  EXPECT_EQ(received.size(), taken);
}

INSTANTIATE_TEST_SUITE_P(Formats, Pace,
                         testing::Values(PaceCase{2400, 8, pc::Parity::kNone, 1, 10},
                                         PaceCase{300, 8, pc::Parity::kNone, 1, 10},
                                         PaceCase{38400, 8, pc::Parity::kNone, 1, 10},
                                         PaceCase{115200, 8, pc::Parity::kNone, 1, 10},
                                         PaceCase{9600, 7, pc::Parity::kEven, 2, 11},
                                         PaceCase{1200, 5, pc::Parity::kNone, 1, 7}),
                         [](const testing::TestParamInfo<PaceCase>& i) {
                           return FormatName(i.param);
                         });

TEST_F(SocketLine, PaceAllowsAFifoBurstThenOneByteTime) {
  Open("rawfd:,pace");
  line->SetLineFormat(2400, 8, pc::Parity::kNone, 1);  // a byte every 4166.67 us
  std::string sixteen(16, 'b');
  EXPECT_EQ(WriteStr(*line, sixteen + "more"), 16u);
  EXPECT_FALSE(line->ReadModemInputs().cts);
  EXPECT_EQ(WriteStr(*line, "x"), 0u);
  // The wake-up comes when half the FIFO has room again (8 byte times), while a
  // byte may go as soon as one byte time has passed.
  EXPECT_EQ(line->NextEventUs(), clock.now + 33334);
  clock.now += 4166;
  EXPECT_FALSE(line->ReadModemInputs().cts);
  clock.now += 1;
  EXPECT_TRUE(line->ReadModemInputs().cts);
  EXPECT_EQ(WriteStr(*line, "xy"), 1u);
}

TEST_F(SocketLine, PaceAtHighSpeedsKeepsFiftyMillisecondsOfCredit) {
  // A late wake-up is made good: the burst holds 50 ms of line time (576 bytes).
  Open("rawfd:,pace");
  line->SetLineFormat(115200, 8, pc::Parity::kNone, 1);
  clock.now += 1000000;
  EXPECT_EQ(WriteStr(*line, std::string(1000, 'p')), 576u);
}

TEST_F(SocketLine, UnpacedLineIgnoresTheSpeed) {
  Open("rawfd:");
  line->SetLineFormat(300, 8, pc::Parity::kNone, 1);
  std::string block(4000, 'u');
  EXPECT_EQ(WriteStr(*line, block), block.size());
  EXPECT_TRUE(line->ReadModemInputs().cts);
  EXPECT_EQ(line->NextEventUs(), 0);
}

TEST_F(SocketLine, PacedLineAfterHangupDiscardsAtOnce) {
  Open("rawfd:,pace");
  line->SetLineFormat(300, 8, pc::Parity::kNone, 1);
  ClosePeer();
  line->Pump();
  EXPECT_TRUE(line->ReadModemInputs().cts);
  EXPECT_EQ(WriteStr(*line, std::string(1000, 'q')), 1000u);
}

}  // namespace
