/*
 * Turns the text of a line value into an open descriptor wrapped in a StreamLine. ParseLine reads
 * the text, OpenLine picks one opener by kind, and that opener checks or creates the descriptor,
 * fills a StreamSetup and ends in Make. Errors leave through Failure, so an opener first releases
 * what it holds and then fails in one return. The waits of listen: and connect: also poll a cancel
 * pipe that a signal handler writes to, which is why the pipe is created before an opener runs.
 * DescribeLine goes through the same kinds but opens nothing.
 */
#include "host/line/Line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "host/line/LineCheck.h"
#include "host/line/LineParse.h"
#include "host/line/LineStream.h"

namespace host {
namespace {

using Kind = LineKind;
using Request = LineRequest;

std::string Printable(const std::string& value) {
  return PrintableValue(value);
}

bool ParseNumber(const std::string& s, long max, long* out) {
  return ParseLineNumber(s, max, out);
}

bool Parse(const std::string& value, Request* req, std::string* why) {
  return ParseLineRequest(value, req, why);
}

bool SplitAddress(const std::string& kind, const std::string& arg, long min_port, std::string* host,
                  std::string* port, std::string* why) {
  return SplitLineAddress(kind, arg, min_port, host, port, why);
}

// Holds references and pointers only, so it must not outlive the call that made it. Its null
// result lets an opener write "return fail(...)"; with a null `error` the words are dropped.
struct Failure {
  const std::string& value;
  std::string* error;

  std::unique_ptr<pc::LineBackend> operator()(const std::string& why) const {
    if (error) *error = "line \"" + Printable(value) + "\": " + why;
    return nullptr;
  }
};

// F_SETFL replaces the whole set of flags, so the old ones are read first and kept. The flags
// belong to the open file, not the number: other processes that share it see the change, so
// callers take a SaveModes ticket beforehand.
void SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void NoDelay(int fd) {
  // We batch ourselves; Nagle would only hold a key's echo back.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Last step of each opener. utf8 implies vt, so later code need test vt alone. A tty never gets a
// result code, whatever `quiet` says; other lines get one unless quiet.
std::unique_ptr<pc::LineBackend> Make(StreamSetup s, const LineOptions& o, pc::Clock& clock) {
  s.options = o;
  s.options.vt = o.vt || o.utf8;
  s.result_code = !s.tty && !o.quiet;
  return std::make_unique<StreamLine>(s, clock);
}

// ---- listen: ----

// Written by LineCancelListen from a signal handler; a wait for a caller polls the
// other end. A flag alone could be raised just before the wait and missed.
std::atomic<int> g_cancel_write{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

int g_wait_service_fd = -1;  // poll skips a negative descriptor
std::function<void()> g_wait_service;

// The static initializer runs once: the first call makes the pipe and later calls return the same
// read end, or the same -1 if it failed. The write end is published only when usable. O_NONBLOCK
// keeps the handler from blocking on a full pipe and lets the draining read stop at an empty one.
int CancelPipe() {
  static const int read_end = [] {
    int p[2];
    if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    g_cancel_write.store(p[1]);
    return p[0];
  }();
  return read_end;
}

// Brackets keep the colons of an IPv6 address apart from the port, as in [::1]:2323. A family
// other than AF_INET6 is read as IPv4.
std::string AddressText(const sockaddr_storage& ss) {
  char buf[INET6_ADDRSTRLEN] = "?";
  if (ss.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(ss);
    inet_ntop(AF_INET6, &a.sin6_addr, buf, sizeof buf);
    return "[" + std::string(buf) + "]:" + std::to_string(ntohs(a.sin6_port));
  }
  const auto& a = reinterpret_cast<const sockaddr_in&>(ss);
  inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
  return std::string(buf) + ":" + std::to_string(ntohs(a.sin_port));
}

// The stream addresses of HOST:PORT (numeric port), or null with *why set.
addrinfo* Resolve(const std::string& host, const std::string& port, std::string* why) {
  addrinfo hints{};
  // IPv4 and IPv6 answers are both wanted; the callers try them in order and must free the list
  // with freeaddrinfo.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int gai = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (gai == 0) return found;
  *why = "cannot resolve \"" + Printable(host) + "\": " + gai_strerror(gai);
  return nullptr;
}

// Binds the first address that works, announces it, then polls until a caller, a cancel or a real
// error ends the wait. The listening socket is closed on each of these ways out.
std::unique_ptr<pc::LineBackend> OpenListen(const Request& req, pc::Clock& clock, std::FILE* info,
                                            const Failure& fail) {
  std::string host, port, why;
  // Port 0 is allowed here: the system then picks a free port, which getsockname reports below.
  if (!SplitAddress("listen:", req.arg, 0, &host, &port, &why)) return fail(why);
  addrinfo* found = Resolve(host, port, &why);
  if (!found) return fail(why);
  int lfd = -1;
  int err = 0;
  // Stops at the first socket that listens. If none does, `err` holds the error of the last
  // address tried.
  for (addrinfo* ai = found; ai && lfd < 0; ai = ai->ai_next) {
    lfd = socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (lfd < 0) {
      err = errno;
      continue;
    }
    // Lets the port be bound again while connections of an earlier run still linger in TIME_WAIT.
    int one = 1;
    setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(lfd, ai->ai_addr, ai->ai_addrlen) != 0 || listen(lfd, 1) != 0) {
      // Kept before close, which may overwrite errno.
      err = errno;
      close(lfd);
      lfd = -1;
    }
  }
  freeaddrinfo(found);
  if (lfd < 0) return fail("cannot listen: " + std::string(std::strerror(err)));

  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  getsockname(lfd, reinterpret_cast<sockaddr*>(&ss), &len);
  if (info) {
    std::fprintf(info, "Waiting for a caller on %s\n", AddressText(ss).c_str());
    // The wait may last for hours, and a buffered stream would hold the message back until it
    // ended.
    std::fflush(info);
  }

  int cancel = CancelPipe();
  for (;;) {
    // Built afresh on each pass, so a descriptor changed by ServeWhileWaiting counts from the next
    // poll on. A failed cancel pipe is -1 and is skipped in the same way.
    pollfd p[3] = {{lfd, POLLIN, 0}, {cancel, POLLIN, 0}, {g_wait_service_fd, POLLIN, 0}};
    if (poll(p, 3, -1) < 0) {
      if (errno == EINTR) continue;
      err = errno;
      close(lfd);
      return fail("waiting for a caller: " + std::string(std::strerror(err)));
    }
    // Tested before the caller, so a cancel wins when both arrive in one poll. The pipe is
    // emptied, or the old byte would end a later wait at once.
    if (cancel >= 0 && p[1].revents) {
      char buf[64];
      while (read(cancel, buf, sizeof buf) > 0) {
      }
      close(lfd);
      return fail("gave up waiting for a caller");
    }
    // May be the only thing that woke the poll; the next line then goes back to waiting.
    if (p[2].revents && g_wait_service) g_wait_service();
    if (!p[0].revents) continue;
    // The listener is non-blocking, so a caller who vanished between poll and accept gives an
    // error to skip instead of a hang.
    int fd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // A caller who left before we took the call: go on waiting.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED ||
          errno == EPROTO) {
        continue;
      }
      err = errno;
      close(lfd);
      return fail("waiting for a caller: " + std::string(std::strerror(err)));
    }
    // One call is all this line takes: with the listener gone, further callers are refused rather
    // than queued.
    close(lfd);
    NoDelay(fd);
    StreamSetup s;
    s.in_fd = s.out_fd = fd;
    s.own_fd = true;
    s.hangup_signal = true;
    return Make(s, req.options, clock);
  }
}

// ---- connect: ----

// A BBS that listens for its door answers at once; one that does not is not there.
constexpr int kConnectTimeoutMs = 10000;

// Tries the resolved addresses in turn, each with its own time limit: two that never answer take
// 20 seconds together. The message reports the error of the last one tried.
std::unique_ptr<pc::LineBackend> OpenConnect(const Request& req, pc::Clock& clock,
                                             const Failure& fail) {
  std::string host, port, why;
  // The lowest port is 1, since port 0 names nothing that can be connected to.
  if (!SplitAddress("connect:", req.arg, 1, &host, &port, &why)) return fail(why);
  addrinfo* found = Resolve(host, port, &why);
  if (!found) return fail(why);
  // Puts back the brackets that SplitAddress took off: host ::1 and port 23 read [::1]:23 again.
  std::string where = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
  int cancel = CancelPipe();
  int fd = -1;
  std::string err = "no address";
  for (addrinfo* ai = found; ai && fd < 0; ai = ai->ai_next) {
    fd = socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      err = std::strerror(errno);
      continue;
    }
    int r = connect(fd, ai->ai_addr, ai->ai_addrlen);
    int e = r == 0 ? 0 : errno;
    // The usual answer of a non-blocking connect: the attempt goes on and its end shows as
    // POLLOUT. Other errors go straight to the next address.
    if (e == EINPROGRESS) {
      pollfd p[2] = {{fd, POLLOUT, 0}, {cancel, POLLIN, 0}};
      int ready;
      // A signal that interrupts the poll starts the full time limit again.
      do {
        ready = poll(p, cancel >= 0 ? 2 : 1, kConnectTimeoutMs);
      } while (ready < 0 && errno == EINTR);
      if (cancel >= 0 && p[1].revents) {
        close(fd);
        freeaddrinfo(found);
        return fail("gave up connecting to " + Printable(where));
      }
      // Writable means only that the attempt is over. SO_ERROR tells how: it puts 0 in `e` for a
      // connection, or the error that ended it.
      socklen_t len = sizeof e;
      if (ready <= 0) {
        e = ETIMEDOUT;
      } else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len) != 0) {
        e = errno;
      }
    }
    if (e != 0) {
      err = std::strerror(e);
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) return fail("cannot connect to " + Printable(where) + ": " + err);
  NoDelay(fd);
  StreamSetup s;
  s.in_fd = s.out_fd = fd;
  s.own_fd = true;
  s.hangup_signal = true;
  return Make(s, req.options, clock);
}

// ---- fd:, rawfd:, stdio, tty: ----

}  // namespace

std::string FdLineProblem(int fd, const std::vector<int>* inherited) {
  // The door's own descriptors take the numbers the BBS left free: never the caller.
  if (inherited && !WasInherited(fd, *inherited))
    return "was not open when the door started: the BBS did not hand it over";
  // Asked here first so that a closed number gets these words; LineDescriptorProblem has its own
  // for that case.
  if (fcntl(fd, F_GETFL) < 0) return "is not open";
  return LineDescriptorProblem(fd, LineNeed::kStream);
}

namespace {

// The descriptor came from outside, so own_fd is not set, unlike for the sockets opened above.
std::unique_ptr<pc::LineBackend> OpenFd(const Request& req, pc::Clock& clock,
                                        const std::vector<int>* inherited, const Failure& fail) {
  long n;
  // The limit of 1048576 makes the cast to int below lossless.
  if (!ParseNumber(req.arg, 1 << 20, &n)) return fail("expected a file descriptor number");
  int fd = static_cast<int>(n);
  std::string why = FdLineProblem(fd, inherited);
  if (!why.empty()) return fail("file descriptor " + req.arg + " " + why);
  StreamSetup s;
  s.in_fd = s.out_fd = fd;
  s.hangup_signal = true;
  // A socket keeps its flags as the BBS left them. Anything else is made non-blocking, after its
  // modes are saved so that RestoreLines can put them back.
  if (IsSocket(fd)) {
    NoDelay(fd);  // fails harmlessly on a local socket
  } else {
    s.saved[0] = SaveModes(fd, false, false);
    if (s.saved[0] < 0) return fail("too many lines");
    SetNonBlocking(fd);
  }
  return Make(s, req.options, clock);
}

std::unique_ptr<pc::LineBackend> OpenStdio(const Request& req, pc::Clock& clock,
                                           const Failure& fail) {
  if (fcntl(0, F_GETFL) < 0 || fcntl(1, F_GETFL) < 0) {
    return fail("standard input or output is closed");
  }
  StreamSetup s;
  s.in_fd = 0;
  s.out_fd = 1;
  s.hangup_signal = true;
  // Both before changing either: they are often one open file, whose flags we share.
  s.saved[0] = SaveModes(0, true, false);
  s.saved[1] = SaveModes(1, false, false);
  if (s.saved[0] < 0 || s.saved[1] < 0) {
    // One of the two may have been granted, so its ticket is given back before failing.
    PutBackModes(s.saved[0]);
    PutBackModes(s.saved[1]);
    return fail("too many lines");
  }
  struct termios tio;
  // Raw mode ends echo, line editing and signal keys, so Ctrl-C arrives as byte 3 instead of
  // raising SIGINT. Input that is no terminal skips this.
  if (isatty(0) && tcgetattr(0, &tio) == 0) {
    cfmakeraw(&tio);
    tcsetattr(0, TCSANOW, &tio);
  }
  if (!IsSocket(0)) SetNonBlocking(0);
  if (!IsSocket(1)) SetNonBlocking(1);
  return Make(s, req.options, clock);
}

std::unique_ptr<pc::LineBackend> OpenTty(const Request& req, pc::Clock& clock,
                                         const Failure& fail) {
  const std::string& path = req.arg;
  // O_NONBLOCK keeps the open from waiting for carrier, and O_NOCTTY keeps the device from
  // becoming our controlling terminal, whose hang-up would signal the door.
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail("cannot open " + Printable(path) + ": " + std::strerror(errno));
  if (!isatty(fd)) {
    close(fd);
    return fail(Printable(path) + " is not a terminal");
  }
  // Taken before the first change, as the ticket is what each later failure restores from.
  int ticket = SaveModes(fd, true, true);
  if (ticket < 0) {
    close(fd);
    return fail("too many lines");
  }
  struct termios tio;
  bool ok = tcgetattr(fd, &tio) == 0;
  if (ok) {
    // cfmakeraw turns off IXON but leaves IXOFF and IXANY alone, hence the next step.
    cfmakeraw(&tio);
    tio.c_iflag &= ~(IXOFF | IXANY);  // the door's own XON/XOFF sees those bytes
    tio.c_cflag |= CREAD;
    // With CLOCAL the driver ignores the modem lines; without it a lost carrier counts as a
    // hang-up.
    if (req.options.clocal) {
      tio.c_cflag |= CLOCAL;
    } else {
      tio.c_cflag &= ~CLOCAL;
    }
    // The door waits for CTS itself; HUPCL would drop DTR, and the call, at our close.
    tio.c_cflag &= ~(CRTSCTS | HUPCL);
    // A read is satisfied by a single byte. With VMIN at 0 an idle line would read as zero bytes,
    // just like end of input.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ok = tcsetattr(fd, TCSANOW, &tio) == 0;
  }
  if (!ok) {
    // errno is saved before the clean-up can change it, and the modes go back while the descriptor
    // is still open.
    int err = errno;
    PutBackModes(ticket);
    close(fd);
    return fail("cannot set up " + Printable(path) + ": " + std::strerror(err));
  }
  StreamSetup s;
  s.in_fd = s.out_fd = fd;
  s.own_fd = true;
  s.tty = true;
  s.saved[0] = ticket;
  return Make(s, req.options, clock);
}

}  // namespace

// Works on a local request, so *request stays untouched on failure; it may be null when only the
// check is wanted.
bool ParseLine(const std::string& value, LineRequest* request, std::string* error) {
  Request req;
  std::string why;
  if (!Parse(value, &req, &why)) {
    Failure{value, error}(why);
    return false;
  }
  if (request) *request = req;
  return true;
}

std::unique_ptr<pc::LineBackend> OpenLine(const std::string& value, pc::Clock& clock,
                                          std::FILE* info, std::string* error,
                                          const std::vector<int>* inherited) {
  Request req;
  if (!ParseLine(value, &req, error)) return nullptr;
  return OpenLine(req, value, clock, info, error, inherited);
}

std::unique_ptr<pc::LineBackend> OpenLine(const LineRequest& req, const std::string& value,
                                          pc::Clock& clock, std::FILE* info, std::string* error,
                                          const std::vector<int>* inherited) {
  CancelPipe();  // ready before any signal could want it
  Failure fail{value, error};
  switch (req.kind) {
    case Kind::kListen:
      return OpenListen(req, clock, info, fail);
    case Kind::kConnect:
      return OpenConnect(req, clock, fail);
    // Both kinds share an opener: parsing has already put their difference, telnet or not, in the
    // options.
    case Kind::kFd:
    case Kind::kRawFd:
      return OpenFd(req, clock, inherited, fail);
    case Kind::kStdio:
      return OpenStdio(req, clock, fail);
    case Kind::kTty:
      return OpenTty(req, clock, fail);
  }
  return fail("unknown line kind");
}

namespace {

// A terminal told by its device number, without the open that would raise its DTR.
bool IsTerminalDevice(const struct stat& st) {
  if (!S_ISCHR(st.st_mode)) return false;
  unsigned m = major(st.st_rdev);
  // These majors are told without sysfs; other devices need the lookup below.
  if (m >= 136 && m <= 143) return true;  // a pseudo-terminal
  char link[PATH_MAX];
  // Device 4:64 gives /sys/dev/char/4:64/subsystem, a link whose target ends in /tty for
  // terminals.
  std::string sys =
      "/sys/dev/char/" + std::to_string(m) + ":" + std::to_string(minor(st.st_rdev)) + "/subsystem";
  // readlink adds no terminating zero, so the length it returns bounds the string.
  ssize_t n = readlink(sys.c_str(), link, sizeof link - 1);
  if (n <= 0) return false;
  std::string target(link, static_cast<size_t>(n));
  return target.size() >= 4 && target.compare(target.size() - 4, 4, "/tty") == 0;
}

}  // namespace

// A case that succeeds returns at once; one that fails sets `why` and breaks to the shared end.
bool DescribeLine(const std::string& value, const std::vector<int>& inherited, std::string* text) {
  Request req;
  std::string why;
  if (!Parse(value, &req, &why)) {
    *text = why;
    return false;
  }
  std::string host, port;
  switch (req.kind) {
    case Kind::kListen:
      if (!SplitAddress("listen:", req.arg, 0, &host, &port, &why)) break;
      *text = "a telnet server on " + Printable(host) + ":" + port + " that waits for one caller";
      return true;
    case Kind::kConnect:
      // The address is only split, not resolved, so an unknown host name shows up first in
      // OpenLine.
      if (!SplitAddress("connect:", req.arg, 1, &host, &port, &why)) break;
      *text = "connects to " + Printable(host) + ":" + port;
      return true;
    case Kind::kFd:
    case Kind::kRawFd: {
      long n;
      if (!ParseNumber(req.arg, 1 << 20, &n)) {
        why = "expected a file descriptor number";
        break;
      }
      why = FdLineProblem(static_cast<int>(n), &inherited);
      if (!why.empty()) {
        why = "file descriptor " + req.arg + " " + why;
        break;
      }
      *text = "file descriptor " + req.arg + ", " + DescriptorKind(static_cast<int>(n)) +
              (req.options.telnet ? ", with telnet" : ", raw") + ": usable";
      return true;
    }
    case Kind::kStdio: {
      // Empty kinds mean closed descriptors. As in OpenStdio, being open is all that is asked.
      std::string in = DescriptorKind(0), out = DescriptorKind(1);
      if (in.empty() || out.empty()) {
        why = "standard input or output is closed";
        break;
      }
      *text = "standard input (" + in + ") and output (" + out + "): usable";
      return true;
    }
    case Kind::kTty: {
      struct stat st;
      if (stat(req.arg.c_str(), &st) != 0) {
        why = "cannot open " + Printable(req.arg) + ": " + std::strerror(errno);
      } else if (!IsTerminalDevice(st)) {
        why = Printable(req.arg) + " is not a terminal";
      } else if (access(req.arg.c_str(), R_OK | W_OK) != 0) {
        why = "cannot open " + Printable(req.arg) + ": " + std::strerror(errno);
      } else {
        *text = "the serial device " + Printable(req.arg) + ": usable";
        return true;
      }
      break;
    }
  }
  *text = why;
  return false;
}

// Touches one atomic and no lock, which keeps it fit for a handler.
void LineHangupSignal() {
  g_line_hangups.fetch_add(1, std::memory_order_relaxed);
}

void LineDropUnsent() {
  g_drop_unsent.store(true, std::memory_order_relaxed);
}

void PrepareLineCancel() {
  CancelPipe();
}

// Reads the published write end instead of calling CancelPipe, whose first call would create the
// pipe inside a handler. Before the pipe exists this does nothing.
void LineCancelListen() {
  int fd = g_cancel_write.load();
  if (fd < 0) return;
  int saved = errno;
  // The byte's value is irrelevant. If the pipe is full the write fails harmlessly, as the poll
  // already has something to wake on.
  ssize_t r = write(fd, "x", 1);
  (void)r;
  // The interrupted code may be about to read its own errno.
  errno = saved;
}

// Sets plain variables that the wait reads without a lock, so call it from the thread that opens
// the line. A negative `fd` ends the watching.
void ServeWhileWaiting(int fd, std::function<void()> serve) {
  g_wait_service_fd = fd;
  g_wait_service = std::move(serve);
}

void RestoreLines() {
  PutBackAllModes();
}

}  // namespace host
