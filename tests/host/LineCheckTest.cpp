// A descriptor named as the caller's line is checked for what it is before the door
// takes it: only what the BBS passed, and never the BBS's files, folders or its own
// listening socket; a DOOR32 telnet handle only as a socket.
#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "LineFixture.h"
#include "host/line/HandedLine.h"
#include "host/line/Line.h"
#include "host/line/LineCheck.h"

namespace {

using Kind = pc::HandedLines::Kind;

// Holds one open descriptor of each kind the checks tell apart, plus a number that is not open. It
// must not be copied, as both copies would close the same numbers.
struct Descriptors {
  Descriptors() {
    file = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    folder = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    null = open("/dev/null", O_RDWR | O_CLOEXEC);
    pipe2(pipe_fds, O_CLOEXEC);
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr sa{};
    sa.sa_family = AF_UNIX;  // an abstract address of the kernel's choosing
    bind(listening, &sa, sizeof(sa_family_t));
    // Without this call it would be a bound socket, not a listening one.
    listen(listening, 1);
    openpty(&master, &slave, nullptr, nullptr, nullptr);
    // Comes last because the kernel hands out the lowest free number: a descriptor opened after
    // the close could take this one and make it valid again. The same holds for a test that opens
    // something before it uses the number.
    closed = dup(null);
    close(closed);
  }
  // Leaves out the number already closed, which may belong to someone else by now.
  ~Descriptors() {
    for (int fd :
         {file, folder, null, pipe_fds[0], pipe_fds[1], pair[0], pair[1], listening, master, slave})
      close(fd);
  }
  int file, folder, null, pipe_fds[2], pair[2], listening, master, slave, closed;
};

// An empty text means the descriptor will do. The two needs part ways at the pipe, the terminal
// and the character device, which can carry a stream but are no sockets: the terminal gives "" for
// the one and "is a terminal, not a socket" for the other.
TEST(LineCheck, EachDescriptorByWhatItIs) {
  Descriptors d;
  struct Case {
    int fd;
    const char* kind;
    const char* stream;  // as an fd: or rawfd: line
    const char* socket;  // as a DOOR32 telnet handle
  };
  const Case cases[] = {
      {d.file, "a file", "is a file, not a line", "is a file, not a line"},
      {d.folder, "a folder", "is a folder, not a line", "is a folder, not a line"},
      {d.listening, "a listening socket", "is a listening socket, not a caller's connection",
       "is a listening socket, not a caller's connection"},
      {d.pair[0], "a socket", "", ""},
      {d.pipe_fds[1], "a pipe", "", "is a pipe, not a socket"},
      {d.slave, "a terminal", "", "is a terminal, not a socket"},
      {d.null, "a character device", "", "is a character device, not a socket"},
      {d.closed, "", "is not an open descriptor", "is not an open descriptor"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::DescriptorKind(c.fd), c.kind) << c.kind;
    EXPECT_EQ(host::LineDescriptorProblem(c.fd, host::LineNeed::kStream), c.stream) << c.kind;
    EXPECT_EQ(host::LineDescriptorProblem(c.fd, host::LineNeed::kSocket), c.socket) << c.kind;
  }
}

TEST(LineCheck, FdLinesTakeOnlyWhatWasOpenAtTheStart) {
  int before[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, before), 0);
  // The list holds bare numbers, so the order matters: the first pair is open before it is taken
  // and stays open while the later ones are made. Closed early, its numbers could go to them and
  // they would pass as handed over.
  std::vector<int> inherited = host::InheritedDescriptors();
  Descriptors later;  // the door's own, made after the start
  linetest::FakeClock clock;
  EXPECT_EQ(host::FdLineProblem(before[0], &inherited), "");
  EXPECT_EQ(host::FdLineProblem(later.pair[0], &inherited),
            "was not open when the door started: the BBS did not hand it over");
  // Without a list the question of who opened it is skipped, but a closed number is still refused.
  EXPECT_EQ(host::FdLineProblem(later.pair[0], nullptr), "");
  EXPECT_EQ(host::FdLineProblem(later.closed, nullptr), "is not open");

  std::string err;
  // Both kinds go through the same check. For descriptor 9 the error starts with the whole value,
  // line "fd:9", and then names file descriptor 9.
  for (const char* kind : {"fd:", "rawfd:"}) {
    std::string value = kind + std::to_string(later.pair[0]);
    EXPECT_EQ(host::OpenLine(value, clock, nullptr, &err, &inherited), nullptr) << value;
    EXPECT_EQ(err, "line \"" + value + "\": file descriptor " + std::to_string(later.pair[0]) +
                       " was not open when the door started: the BBS did not hand it over");
    value = kind + std::to_string(before[0]);
    // The opened line is a temporary, gone at the end of the statement. The descriptor has to
    // outlive it, for the second kind uses it again and the test closes it at the end.
    EXPECT_NE(host::OpenLine(value, clock, nullptr, &err, &inherited), nullptr) << err;
  }
  close(before[0]);
  close(before[1]);
}

// The result says whether the line could be used, and the text is filled in either way, with the
// description or with the reason against it.
TEST(LineCheck, DescribeLineSaysWhatWouldBeWiredWithoutOpeningIt) {
  Descriptors d;
  // Taken after the descriptors are made, so they count as handed over and a refusal can only come
  // from what they are.
  std::vector<int> inherited = host::InheritedDescriptors();
  std::string text;
  EXPECT_TRUE(host::DescribeLine("fd:" + std::to_string(d.pair[0]), inherited, &text));
  EXPECT_EQ(text,
            "file descriptor " + std::to_string(d.pair[0]) + ", a socket, with telnet: usable");
  EXPECT_TRUE(host::DescribeLine("listen:127.0.0.1:2323", inherited, &text));
  EXPECT_EQ(text, "a telnet server on 127.0.0.1:2323 that waits for one caller");
  EXPECT_FALSE(host::DescribeLine("fd:" + std::to_string(d.file), inherited, &text));
  EXPECT_EQ(text, "file descriptor " + std::to_string(d.file) + " is a file, not a line");
  EXPECT_FALSE(host::DescribeLine("tty:/dev/null", inherited, &text));
  EXPECT_EQ(text, "/dev/null is not a terminal");
  EXPECT_FALSE(host::DescribeLine("listen:99999", inherited, &text));
  EXPECT_EQ(text, "the port must be a number from 0 to 65535");
  // The socket was only looked at: nothing went to its peer.
  char c;
  // An empty socket gives -1 at once; telnet offers would give 1, and a closed far end 0.
  EXPECT_EQ(recv(d.pair[1], &c, 1, MSG_DONTWAIT), -1);
}

TEST(LineCheck, ADoor32TelnetHandleIsASocket) {
  Descriptors d;
  linetest::FakeClock clock;
  host::HandedLineProvider p(clock, host::InheritedDescriptors());
  std::string why;
  EXPECT_EQ(p.Open(Kind::kTelnet, d.pipe_fds[1], &why), nullptr);
  EXPECT_EQ(why, "is a pipe, not a socket");
  // The same terminal passes as a stream in the table above; a telnet handle asks for a socket.
  EXPECT_EQ(p.Open(Kind::kTelnet, d.slave, &why), nullptr);
  EXPECT_EQ(why, "is a terminal, not a socket");
  // Refused untouched: not one telnet offer went down the pipe.
  fcntl(d.pipe_fds[0], F_SETFL, O_NONBLOCK);
  char buf[64];
  // The write end is still open, so an empty pipe gives -1 rather than the 0 of an end of file;
  // without O_NONBLOCK the read would wait forever.
  EXPECT_EQ(read(d.pipe_fds[0], buf, sizeof buf), -1);
}

}  // namespace
