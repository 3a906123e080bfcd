// Opening lines from their KOVARI_COMn values: bad values, a telnet server on an
// ephemeral port, standard input and output on a pty, a serial tty played by a pty.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "host/LineStream.h"
#include "line_fixture.h"

namespace {

using linetest::FakeClock;
using linetest::Put;
using linetest::ReadLine;
using linetest::TakeAll;
using linetest::TakeExactly;
using linetest::WriteStr;

// Tries numbers upward from 900 until fcntl fails, so if 900 were open and 901 not, it returns
// 901. Nothing reserves the number, so it stays closed only while the process opens nothing there.
int ClosedFd() {
  for (int fd = 900;; ++fd) {
    if (fcntl(fd, F_GETFL) < 0) return fd;
  }
}

struct BadValue {
  std::string value;
  std::string reason;
};

TEST(OpenLine, BadValuesGiveOneLineNamingThem) {
  const std::string closed = std::to_string(ClosedFd());
  const BadValue cases[] = {
      {"", "expected listen:"},
      {"modem", "expected listen:"},
      {"STDIO", "expected listen:"},
      {"stdio,", "unknown option \"\""},
      {"stdio,fast", "unknown option \"fast\""},
      {"stdio,utf8,,pace", "unknown option \"\""},
      {"tty:", "no device path"},
      {"tty:/nonexistent/ttyS9", "cannot open /nonexistent/ttyS9: No such file"},
      {"tty:/dev/null", "/dev/null is not a terminal"},
      {"fd:", "expected a file descriptor number"},
      {"fd:abc", "expected a file descriptor number"},
      {"fd:-1", "expected a file descriptor number"},
      {"rawfd:3x", "expected a file descriptor number"},
      {"fd:" + closed, "file descriptor " + closed + " is not open"},
      {"listen:", "port must be a number"},
      {"listen:telnet", "port must be a number"},
      {"listen:65536", "port must be a number"},
      {"listen:127.0.0.1:", "port must be a number"},
      {"listen::23", "no address before the port"},
      {"listen:::1:23", "IPv6 address goes in brackets"},
      {"listen:[::1]23", "expected [ADDR]:PORT"},
      {"listen:256.1.1.1:0", "cannot resolve \"256.1.1.1\""},
      {"stdio,x\x1b", "unknown option \"x?\""},
  };
  FakeClock clock;
  for (const BadValue& c : cases) {
    std::string error;
    EXPECT_EQ(host::OpenLine(c.value, clock, nullptr, &error), nullptr) << c.value;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.value << " gave: " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_EQ(error.find('\x1b'), std::string::npos) << error;
    // The value must be quoted as given, but only where it can be printed as it is: in the last
    // case the ESC shows as "?", so the literal text would not be found.
    if (c.value.find_first_of("\n\x1b") == std::string::npos) {
      EXPECT_NE(error.find("\"" + c.value + "\""), std::string::npos) << error;
    }
  }
}

// ---- listen: ----

// Runs OpenLine for a listen: value on a thread; the message tells where to call.
class Listening {
 public:
  // The write end of a pipe becomes the stream OpenLine prints its message to, and Message reads
  // the other end while the thread still waits for a caller. The lambda copies the value because
  // the thread can outlive the constructor's argument.
  explicit Listening(const std::string& value) {
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    msg_fd_ = p[0];
    info_ = fdopen(p[1], "w");
    thread_ = std::thread([this, value] { line = host::OpenLine(value, clock, info_, &error); });
  }
  // The thread has to end before the stream is closed, as OpenLine may still be printing to it.
  // After a Join in the test it is no longer joinable, so nothing is cancelled. fclose also closes
  // the pipe's write end.
  ~Listening() {
    if (thread_.joinable()) {
      host::LineCancelListen();  // a failed test must not leave it waiting
      thread_.join();
    }
    std::fclose(info_);
    close(msg_fd_);
  }
  // The listen message, as printed.
  std::string Message() {
    std::string msg;
    // Stops at a newline, at the end of the pipe, or when nothing becomes readable, so a failed
    // open gives a text without the newline instead of a hang.
    while (msg.find('\n') == std::string::npos && linetest::Readable(msg_fd_)) {
      char buf[256];
      ssize_t n = read(msg_fd_, buf, sizeof buf);
      if (n <= 0) break;
      msg.append(buf, static_cast<size_t>(n));
    }
    return msg;
  }
  void Join() { thread_.join(); }

  FakeClock clock;
  // The thread writes this and error, so a test may read them only after Join.
  std::unique_ptr<pc::LineBackend> line;
  std::string error;

 private:
  int msg_fd_ = -1;
  std::FILE* info_ = nullptr;
  std::thread thread_;
};

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The prefix must open the message, else the result is -1. atoi stops at the first character that
// is no digit, so a port of 40123 followed by a newline gives 40123.
int PortOf(const std::string& message) {
  const std::string prefix = "Waiting for a caller on 127.0.0.1:";
  if (message.compare(0, prefix.size(), prefix) != 0) return -1;
  return std::atoi(message.c_str() + prefix.size());
}

TEST(ListenLine, EphemeralPortTakesOneTelnetCaller) {
  Listening l("listen:0");
  std::string msg = l.Message();
  int port = PortOf(msg);
  ASSERT_GT(port, 0) << msg;
  EXPECT_EQ(msg.back(), '\n');
  // The call has to come before Join: OpenLine returns once a caller has arrived, so joining first
  // would wait for ever.
  int caller = Connect(port);
  ASSERT_GE(caller, 0);
  l.Join();
  ASSERT_TRUE(l.line) << l.error;

  // Five telnet commands of three bytes each. The length is spelled out because the third byte is
  // zero, where a string built from a plain C string would end after two bytes.
  const std::string offers("\xFF\xFB\x00\xFF\xFD\x00\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x03", 15);
  EXPECT_EQ(TakeExactly(caller, offers.size()), offers);
  Put(caller, "hi\r\n");
  EXPECT_EQ(ReadLine(*l.line, 3), "hi\r");
  // 0xFF starts a command in telnet, so as data it is sent twice: the four bytes written here
  // arrive as five.
  WriteStr(*l.line, "\xFF ok");
  l.line->Flush();
  EXPECT_EQ(TakeExactly(caller, 5), "\xFF\xFF ok");
  EXPECT_TRUE(l.line->Carrier());

  EXPECT_EQ(Connect(port), -1) << "one caller only: the listening socket is closed";

  close(caller);
  // Nothing is left to read although only three of the caller's four bytes were taken above: the
  // LF after the CR does not reach the door.
  EXPECT_EQ(ReadLine(*l.line, 1), "");
  EXPECT_FALSE(l.line->Carrier());
}

TEST(ListenLine, CancelEndsTheWait) {
  Listening l("listen:127.0.0.1:0");
  // Having the message first means the port is already known, so the cancel meets a listener and
  // not a thread that has yet to start.
  ASSERT_GT(PortOf(l.Message()), 0);
  host::LineCancelListen();
  l.Join();
  EXPECT_EQ(l.line, nullptr);
  EXPECT_NE(l.error.find("gave up waiting for a caller"), std::string::npos) << l.error;
}

TEST(ListenLine, PortInUseIsAnError) {
  int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  socklen_t len = sizeof a;
  getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len);
  std::string value = "listen:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  FakeClock clock;
  std::string error;
  // Called on the test's own thread, which works only because it must fail at once; a listener
  // that did open would wait here for a caller.
  EXPECT_EQ(host::OpenLine(value, clock, nullptr, &error), nullptr);
  EXPECT_NE(error.find("Address already in use"), std::string::npos) << error;
  close(taken);
}

// ---- stdio ----

// Makes descriptors 0 and 1 the given ones for a while. What is seen meanwhile is
// checked afterwards: a failure printed to a redirected stdout would be lost.
class Redirect {
 public:
  // Pending output is flushed first, or it would come out on the new descriptor 1. dup2 makes 0
  // and 1 share the open file behind in and out, so a flag such as O_NONBLOCK set through 0 is
  // also seen on the original. The caller still owns both descriptors.
  Redirect(int in, int out) {
    std::fflush(stdout);
    saved_in_ = dup(0);
    saved_out_ = dup(1);
    dup2(in, 0);
    dup2(out, 1);
  }
  ~Redirect() {
    Back(0, saved_in_);
    Back(1, saved_out_);
  }

 private:
  // A negative saved value means dup failed because fd was not open to begin with, so it is closed
  // again.
  static void Back(int fd, int saved) {
    if (saved >= 0) {
      dup2(saved, fd);
      close(saved);
    } else {
      close(fd);
    }
  }
  int saved_in_, saved_out_;
};

struct Pty {
  int master = -1, slave = -1;
  std::string name;
  Pty() {
    char buf[256];
    EXPECT_EQ(openpty(&master, &slave, buf, nullptr, nullptr), 0);
    name = buf;
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  // Hangs up the slave side. The -1 keeps the destructor from closing the number a second time,
  // when it may belong to something else.
  void CloseMaster() {
    close(master);
    master = -1;
  }
};

// Compares the flag words and both speeds, but not the control characters. Bits in ignore_cflag
// are masked out of both sides, so with HUPCL two settings that differ in that bit alone are
// equal.
bool SameModes(const termios& a, const termios& b, tcflag_t ignore_cflag = 0) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         (a.c_cflag & ~ignore_cflag) == (b.c_cflag & ~ignore_cflag) &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

TEST(StdioLine, TerminalIsRawWhileOpenAndPutBackAfter) {
  Pty pty;
  termios before;
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  ASSERT_TRUE(before.c_lflag & ICANON);
  int flags_before = fcntl(pty.slave, F_GETFL);

  termios during{};
  bool opened = false, nonblocking = false;
  std::string in, out;
  termios after_restore{}, after_close{};
  int flags_after = -1;
  {
    // Declared first and so destroyed last: the line is gone before 0 and 1 are switched back.
    Redirect r(pty.slave, pty.slave);
    FakeClock clock;
    std::string error;
    auto line = host::OpenLine("stdio", clock, nullptr, &error);
    opened = line != nullptr;
    if (line) {
      tcgetattr(pty.slave, &during);
      nonblocking = fcntl(0, F_GETFL) & O_NONBLOCK;
      // In a terminal's usual modes the CR would be read as LF and 0x03 would be taken as the
      // interrupt key.
      Put(pty.master, "k\r\x03");
      in = ReadLine(*line, 3);
      WriteStr(*line, "hi\r\n");
      line->Flush();
      out = TakeExactly(pty.master, 4);
      host::RestoreLines();
      // A second call must change nothing, and neither must dropping the line afterwards, which is
      // why the modes are read at both points.
      host::RestoreLines();
      tcgetattr(pty.slave, &after_restore);
      line.reset();
    }
    tcgetattr(pty.slave, &after_close);
    flags_after = fcntl(pty.slave, F_GETFL);
  }
  ASSERT_TRUE(opened);
  EXPECT_FALSE(during.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(during.c_iflag & (ICRNL | IXON));
  EXPECT_FALSE(during.c_oflag & OPOST);
  EXPECT_TRUE(nonblocking);
  EXPECT_EQ(in, "k\r\x03");  // no line editing, no signals: the door gets every byte
  EXPECT_EQ(out, "hi\r\n");  // and the caller every byte, untranslated
  EXPECT_TRUE(SameModes(after_restore, before));
  EXPECT_TRUE(SameModes(after_close, before));
  EXPECT_EQ(flags_after, flags_before);
}

struct StdinEnd {
  const char* name;
  bool use_pty;  // else pipes
  void (*end)(Pty& pty, int& pipe_writer);
};

class StdioHangup : public testing::TestWithParam<StdinEnd> {};

TEST_P(StdioHangup, CarrierDropsAndOutputIsDiscarded) {
  Pty pty;
  int in_pipe[2], out_pipe[2];
  ASSERT_EQ(pipe(in_pipe), 0);
  ASSERT_EQ(pipe(out_pipe), 0);
  // These start at the opposite of what is expected, so a line that fails to open fails the checks
  // below too.
  bool before = false, after = true, cts = false;
  size_t discarded = 0;
  int poll_fd = 0;
  {
    Redirect r(GetParam().use_pty ? pty.slave : in_pipe[0],
               GetParam().use_pty ? pty.slave : out_pipe[1]);
    FakeClock clock;
    auto line = host::OpenLine("stdio", clock, nullptr, nullptr);
    if (line) {
      line->Pump();
      before = line->Carrier();
      GetParam().end(pty, in_pipe[1]);
      line->Pump();
      after = line->Carrier();
      cts = line->ClearToSend();
      // More than a pipe holds by default on Linux (65536 bytes), and nobody reads the other end,
      // so the full count cannot come from the pipe taking them.
      discarded = WriteStr(*line, std::string(100000, 'd'));
      // A descriptor at its end stays readable, so a wait on it would return at once each time; -1
      // leaves nothing to wait on.
      poll_fd = line->PollFd();
    }
  }
  EXPECT_TRUE(before);
  EXPECT_FALSE(after);
  EXPECT_TRUE(cts);
  EXPECT_EQ(discarded, 100000u);
  EXPECT_EQ(poll_fd, -1);
  for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) {
    if (fd >= 0) close(fd);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, StdioHangup,
    testing::Values(StdinEnd{"EndOfInput", false,
                             [](Pty&, int& w) {
                               close(w);
                               w = -1;
                             }},
                    StdinEnd{"PtyGone", true, [](Pty& p, int&) { p.CloseMaster(); }},
                    StdinEnd{"Sighup", true, [](Pty&, int&) { host::LineHangupSignal(); }}),
    [](const auto& p) { return std::string(p.param.name); });

// The program's end puts the modes back first and drops the line after: what the
// door wrote last still reaches the caller, and the descriptor stays blocking.
TEST(StdioLine, LastBytesArriveWhenTheLineEndsAfterRestore) {
  int in_pipe[2], out_pipe[2];
  ASSERT_EQ(pipe(in_pipe), 0);
  ASSERT_EQ(pipe(out_pipe), 0);
  int flags_before = fcntl(out_pipe[1], F_GETFL);
  int flags_after = -1;
  std::string got;
  {
    Redirect r(in_pipe[0], out_pipe[1]);
    FakeClock clock;
    auto line = host::OpenLine("stdio", clock, nullptr, nullptr);
    if (line) {
      // No Flush follows, so the five bytes have to go out through RestoreLines or the end of the
      // line.
      WriteStr(*line, "bye\r\n");
      host::RestoreLines();
      line.reset();
    }
    flags_after = fcntl(1, F_GETFL);
  }
  got = TakeAll(out_pipe[0]);
  EXPECT_EQ(got, "bye\r\n");
  EXPECT_EQ(flags_after, flags_before);
  for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) close(fd);
}

TEST(StdioLine, TelnetOptionSpeaksTelnet) {
  int in_pipe[2], out_pipe[2];
  ASSERT_EQ(pipe(in_pipe), 0);
  ASSERT_EQ(pipe(out_pipe), 0);
  std::string offers, in;
  {
    Redirect r(in_pipe[0], out_pipe[1]);
    FakeClock clock;
    auto line = host::OpenLine("stdio,telnet", clock, nullptr, nullptr);
    if (line) {
      offers = TakeAll(out_pipe[0]);
      // The explicit 5 keeps the final zero byte. Telnet sends a data byte 0xFF twice and a bare
      // CR as CR NUL, so the door gets three bytes: a, 0xFF, CR.
      Put(in_pipe[1], std::string("a\xFF\xFF\r\0", 5));
      in = ReadLine(*line, 3);
    }
  }
  EXPECT_EQ(offers.size(), 15u);
  EXPECT_EQ(in, "a\xFF\r");
  for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) close(fd);
}

// ---- tty: ----

struct FormatCase {
  uint32_t bps;
  // Parity runs 0 none, 1 even, 2 odd, 3 mark, 4 space; stop is the number of stop bits.
  int data, parity, stop;
  speed_t speed;
  tcflag_t size;
  tcflag_t parity_bits;  // of PARENB | PARODD | CMSPAR
};

TEST(TtyFormat, DivisorAndLineControlBecomeTermios) {
  // The rate need not be a standard one: 23040 is 115200 / 5 and lies 3840 from 19200 but 15360
  // from 38400, so B19200 is expected.
  const FormatCase formats[] = {
      {9600, 8, 0, 1, B9600, CS8, 0},
      {2400, 7, 1, 1, B2400, CS7, PARENB},
      {19200, 8, 2, 2, B19200, CS8, PARENB | PARODD},
      {23040, 6, 0, 1, B19200, CS6, 0},  // divisor 5: the nearest standard speed
      {115200, 5, 0, 1, B115200, CS5, 0},
      {110, 8, 0, 2, B110, CS8, 0},
      {300, 8, 3, 1, B300, CS8, PARENB | PARODD | CMSPAR},
      {1200, 8, 4, 1, B1200, CS8, PARENB | CMSPAR},
  };
  for (const FormatCase& f : formats) {
    termios t{};
    cfmakeraw(&t);
    t.c_cflag |= PARENB | PARODD | CSTOPB;  // whatever was there goes
    cfsetspeed(&t, B50);
    host::FormatTermios(t, f.bps, f.data, f.parity, f.stop);
    EXPECT_EQ(cfgetospeed(&t), f.speed) << f.bps;
    EXPECT_EQ(cfgetispeed(&t), f.speed) << f.bps;
    EXPECT_EQ(t.c_cflag & CSIZE, f.size) << f.bps;
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), f.parity_bits) << f.bps;
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, f.stop == 2) << f.bps;
  }
  termios t{};
  cfsetspeed(&t, B4800);
  host::FormatTermios(t, 0, 8, 0, 1);
  EXPECT_EQ(cfgetospeed(&t), B4800) << "no speed keeps the one set";
}

TEST(TtyLine, RawModeFormatAndModesPutBack) {
  Pty pty;
  termios before;
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  FakeClock clock;
  auto line = linetest::MustOpen("tty:" + pty.name + ",clocal", clock);
  ASSERT_TRUE(line);

  termios t;
  ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL));
  EXPECT_FALSE(t.c_oflag & OPOST);
  EXPECT_TRUE(t.c_cflag & CLOCAL);
  EXPECT_FALSE(t.c_cflag & CRTSCTS) << "the door waits for CTS itself";
  EXPECT_FALSE(t.c_cflag & HUPCL) << "DTR must stay up for the BBS";

  // A pty keeps speed and stop bits (it forces CS8 and no parity).
  line->SetLineFormat(2400, 8, 0, 2);
  ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), B2400);
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  line->SetLineFormat(38400, 8, 0, 1);
  ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), B38400);
  EXPECT_FALSE(t.c_cflag & CSTOPB);

  Put(pty.master, "abc\r");
  EXPECT_EQ(ReadLine(*line, 4), "abc\r");
  WriteStr(*line, "xyz\r\n");
  line->Flush();
  EXPECT_EQ(TakeExactly(pty.master, 5), "xyz\r\n");

  line.reset();
  termios after;
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  // HUPCL is left out of the comparison because the line keeps it off even after putting the rest
  // back; the next check looks at it alone.
  EXPECT_TRUE(SameModes(after, before, HUPCL));
  EXPECT_FALSE(after.c_cflag & HUPCL) << "put back, but still keeping the call";
}

// A pty has no modem lines to read: they count as present, also without clocal.
TEST(TtyLine, PtyModemLinesCountAsPresentUntilTheOtherSideGoes) {
  for (const char* options : {"", ",clocal"}) {
    Pty pty;
    FakeClock clock;
    auto line = linetest::MustOpen("tty:" + pty.name + options, clock);
    ASSERT_TRUE(line);
    termios t;
    tcgetattr(pty.slave, &t);
    EXPECT_EQ((t.c_cflag & CLOCAL) != 0, *options != '\0') << options;
    line->SetModemControl(true, true);
    EXPECT_TRUE(line->Carrier()) << options;
    EXPECT_TRUE(line->ClearToSend()) << options;
    pty.CloseMaster();
    line->Pump();
    EXPECT_FALSE(line->Carrier()) << options;
    // With the other side gone, written bytes still count as taken, so a door that keeps sending
    // does not get stuck.
    EXPECT_EQ(WriteStr(*line, "gone"), 4u) << options;
  }
}

}  // namespace
