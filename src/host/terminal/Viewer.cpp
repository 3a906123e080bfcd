#include "host/terminal/Viewer.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/system/PosixIo.h"
#include "host/terminal/Console.h"
#include "host/terminal/ConsoleProtocol.h"

namespace host {
namespace cp = console_protocol;
namespace {

constexpr uint8_t kDetach = 0x1D;  // Ctrl-]
constexpr int kGreetingMs = 2000;
constexpr int kListMs = 1000;  // for every socket of a node list at once
// The terminal's title is saved on its stack before the viewer sets its own, and
// taken back at the end.
constexpr char kPushTitle[] = "\x1b[22;0t";
constexpr char kPopTitle[] = "\x1b[23;0t";

// What the viewer's end must put back, prepared beforehand: a signal may end it.
struct Terminal {
  volatile sig_atomic_t armed = 0;
  volatile sig_atomic_t title_pushed = 0;
  int fd = -1;
  termios saved{};
};
Terminal g_terminal;

void PutTerminalBack() {
  RestoreConsole();
  Terminal& t = g_terminal;
  if (!t.armed) return;
  t.armed = 0;
  if (t.title_pushed) {
    t.title_pushed = 0;
    ssize_t r = write(t.fd, kPopTitle, sizeof kPopTitle - 1);
    (void)r;
  }
  tcsetattr(t.fd, TCSANOW, &t.saved);
}

// Every signal whose default ends the process: the sysop's terminal first, in every
// state of the viewer (the menu's mode or the raw one of a program), then the end the
// signal asked for.
void OnEndingSignal(int sig) {
  int err = errno;
  PutTerminalBack();
  signal(sig, SIG_DFL);
  raise(sig);
  errno = err;
}

void CatchEndingSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnEndingSignal;
  sigfillset(&sa.sa_mask);
  for (int sig : {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                  SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT,
                  SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS})
    sigaction(sig, &sa, nullptr);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaction(sig, &sa, nullptr);
}

// The terminal's modes before the viewer changes them; false when there is none.
bool SaveTerminal() {
  int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && isatty(STDOUT_FILENO)) fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return false;
  if (tcgetattr(fd, &g_terminal.saved) != 0) {
    close(fd);
    return false;
  }
  g_terminal.fd = fd;
  g_terminal.armed = 1;
  return true;
}

const char* FileKind(mode_t m) {
  if (S_ISREG(m)) return "a regular file";
  if (S_ISDIR(m)) return "a folder";
  if (S_ISFIFO(m)) return "a FIFO";
  if (S_ISCHR(m)) return "a character device";
  if (S_ISBLK(m)) return "a block device";
  return "no socket";
}

int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SendFrame(int fd, cp::Type t, const std::string& payload) {
  std::string f;
  cp::AppendFrame(f, t, payload);
  SendAll(fd, f);
}

// Starts connecting without waiting: -1 with *why set when nobody answers there, or
// when the server is another user's (its uid neither ours nor root's: it could show a
// made-up call and read every key typed).
int Connect(const std::string& path, std::string* why) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) {
    *why = std::string("not a socket (") + FileKind(st.st_mode) + ")";
    return -1;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    *why = strerror(ENAMETOOLONG);
    return -1;
  }
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *why = strerror(errno);
    return -1;
  }
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // EAGAIN: its backlog is full, its owner does not accept.
    *why = errno == EAGAIN ? "no greeting from a door" : strerror(errno);
    close(fd);
    return -1;
  }
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    *why = strerror(errno);
    close(fd);
    return -1;
  }
  if (cred.uid != geteuid() && cred.uid != 0) {
    *why = "served by another user (uid " + std::to_string(cred.uid) + "), not by a door of yours";
    close(fd);
    return -1;
  }
  return fd;
}

// Reads frames until one arrives or the time is up.
bool ReadFrame(int fd, cp::FrameReader& in, cp::FrameReader::Frame* f, int timeout_ms) {
  int64_t end = NowMs() + timeout_ms;
  while (!in.Next(f)) {
    int left = static_cast<int>(end - NowMs());
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, left) != 1) return false;
    uint8_t buf[4096];
    ssize_t r = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (r <= 0 || !in.Feed(buf, static_cast<size_t>(r))) return false;
  }
  return true;
}

// What a door's first frame says: false with *why set when this is no console we
// can attach to.
bool GreetingSays(const cp::FrameReader::Frame& f, cp::Facts* facts, std::string* why) {
  if (f.type == cp::kRefused) {
    *why = f.payload;
    return false;
  }
  int version = 0;
  if (f.type != cp::kHello || !cp::ParseHello(f.payload, &version, facts)) {
    *why = "not a door's console";
    return false;
  }
  if (version != cp::kVersion) {
    *why = "the door speaks console protocol version " + std::to_string(version) +
           ", this kovari version " + std::to_string(cp::kVersion) +
           ": attach with the kovari that runs the door";
    return false;
  }
  return true;
}

bool Greet(int fd, cp::FrameReader& in, cp::Facts* facts, std::string* why) {
  cp::FrameReader::Frame f;
  if (!ReadFrame(fd, in, &f, kGreetingMs)) {
    *why = "no greeting from a door";
    return false;
  }
  return GreetingSays(f, facts, why);
}

void MakeRaw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return;
  cfmakeraw(&t);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &t);
}

// A viewer attached to a door's console: the door's screen on the sysop's terminal and
// the sysop's keys to the door, until one side ends it.
class Attached {
 public:
  Attached(int fd, cp::FrameReader& in, SysopConsole& con) : fd_(fd), in_(in), con_(con) {
    for (size_t i = 0; i < text_.size(); i += 2) {
      text_[i] = ' ';
      text_[i + 1] = 0x07;
    }
    state_.text = text_.data();
  }

  // 0 when the sysop detached or the door ended, 1 when the door's console failed, -1
  // when the wait did; message() says what ended it.
  int Run() {
    while (code_ < 0) {
      std::vector<pollfd> fds{{fd_, POLLIN, 0}};
      int key_fd = program_ ? con_.tty_fd : con_.keys->PollFd();
      if (key_fd >= 0) fds.push_back({key_fd, POLLIN, 0});
      if (!program_ && con_.display->PollFd() >= 0)
        fds.push_back({con_.display->PollFd(), POLLIN, 0});
      int timeout = 250;  // the display looks at the terminal's size now and then
      if (int64_t at = con_.keys->NextEventUs(); at > 0) timeout = 30;
      int n = poll(fds.data(), fds.size(), timeout);
      if (n < 0 && errno != EINTR) break;
      if (fds[0].revents != 0 && !FromDoor()) continue;
      if (code_ >= 0) break;
      if (program_) {
        if (fds.size() > 1 && fds[1].revents != 0) ProgramKeys();
      } else {
        con_.display->Pump();
        ConsoleKeys();
      }
    }
    return code_;
  }

  const std::string& message() const { return message_; }
  bool program() const { return program_; }
  // The door's last screen, for the terminal to keep; no text when none came.
  pc::ScreenState LastScreen() const { return have_screen_ ? state_ : pc::ScreenState{}; }

 private:
  void End(int code, std::string message) {
    code_ = code;
    message_ = std::move(message);
  }

  // What the door sent; false when a signal cut the read short.
  bool FromDoor() {
    uint8_t buf[16384];
    ssize_t r = recv(fd_, buf, sizeof buf, 0);
    if (r < 0 && errno == EINTR) return false;
    if (r <= 0 || !in_.Feed(buf, static_cast<size_t>(r))) {
      End(1, "the door's console went away");
      return true;
    }
    cp::FrameReader::Frame f;
    while (code_ < 0 && in_.Next(&f)) Handle(f);
    return true;
  }

  void Handle(const cp::FrameReader::Frame& f) {
    switch (f.type) {
      case cp::kScreen:
        if (!cp::ApplyScreen(f.payload, text_.data(), &state_)) {
          End(1, "a malformed screen from the door");
          break;
        }
        have_screen_ = true;
        if (!program_) con_.display->Render(state_);
        break;
      case cp::kBeep:
        if (!program_) con_.display->Beep();
        break;
      case cp::kStatus: {
        bool shown = false;
        // A description that does not parse is as none: the rows show as drawn.
        cp::ParseStatus(f.payload, &status_, &shown);
        state_.status = shown ? &status_ : nullptr;
        break;
      }
      case cp::kProgramStart:
        if (program_) break;
        program_ = true;
        con_.display->Suspend();
        MakeRaw(con_.tty_fd);
        break;
      case cp::kProgramOutput:
        if (program_) WriteAll(con_.tty_fd, f.payload);
        break;
      case cp::kProgramEnd:
        if (!program_) break;
        program_ = false;
        con_.display->Resume();
        break;
      case cp::kRefused:
        End(1, f.payload);
        break;
      case cp::kBye:
        End(0, "the door has ended");
        break;
      default:
        break;
    }
  }

  // While the sysop's program runs, the terminal's bytes go to it as they are.
  void ProgramKeys() {
    char buf[4096];
    ssize_t r = read(con_.tty_fd, buf, sizeof buf);
    if (r > 0) {
      std::string bytes(buf, static_cast<size_t>(r));
      size_t cut = bytes.find(static_cast<char>(kDetach));
      if (cut != std::string::npos) {
        bytes.resize(cut);
        code_ = 0;
      }
      if (!bytes.empty()) SendFrame(fd_, cp::kProgramInput, bytes);
    } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
      code_ = 0;  // the terminal went away
    }
  }

  void ConsoleKeys() {
    keys_.clear();
    con_.keys->Poll(keys_);
    for (const pc::KeyEvent& k : keys_) {
      if (!k.ctrl_break && (k.word & 0xFF) == kDetach) {
        code_ = 0;
        break;
      }
      if (k.ctrl_break) {
        SendFrame(fd_, cp::kBreak, "");
      } else {
        std::string p{static_cast<char>(k.word & 0xFF), static_cast<char>(k.word >> 8)};
        SendFrame(fd_, cp::kKey, p);
      }
    }
    if (!con_.keys->Present()) code_ = 0;  // the viewer's own terminal went away
  }

  int fd_;
  cp::FrameReader& in_;
  SysopConsole& con_;
  std::array<uint8_t, pc::kTextBytes> text_{};
  pc::ScreenState state_;
  pc::StatusRows status_;
  bool have_screen_ = false;
  bool program_ = false;
  int code_ = -1;
  std::string message_;
  std::vector<pc::KeyEvent> keys_;
};

}  // namespace

int AttachViewer(const std::string& path) {
  std::string why;
  int fd = Connect(path, &why);
  if (fd < 0) {
    std::fprintf(stderr, "kovari: %s: %s\n", path.c_str(), why.c_str());
    return 1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  cp::FrameReader in;
  cp::Facts facts;
  if (!Greet(fd, in, &facts, &why)) {
    std::fprintf(stderr, "kovari: %s: %s\n", path.c_str(), why.c_str());
    close(fd);
    return 1;
  }
  CatchEndingSignals();
  SaveTerminal();
  std::string err;
  SysopConsole con = OpenSysopConsole("auto", false, &err);
  if (!con.display->Present()) {
    std::fprintf(stderr, "kovari: --attach needs a terminal%s%s\n", err.empty() ? "" : ": ",
                 err.c_str());
    PutTerminalBack();
    close(fd);
    return 1;
  }
  SendFrame(fd, cp::kAttach, std::string(1, static_cast<char>(cp::kVersion)));
  // The hint stays out of the 80x25 screen: in the terminal's title.
  std::string title = std::string(kPushTitle) + "\x1b]2;kovari " + path + " - Ctrl-] detaches\x07";
  g_terminal.title_pushed = g_terminal.armed;
  ssize_t w = write(con.tty_fd, title.data(), title.size());
  (void)w;

  Attached attached(fd, in, con);
  int code = attached.Run();
  close(fd);
  if (attached.program()) con.display->Resume();
  con.display->Close(attached.LastScreen());
  con = SysopConsole{};
  PutTerminalBack();
  if (code != 0 || !attached.message().empty())
    std::fprintf(stderr, "kovari: %s: %s\n", path.c_str(), attached.message().c_str());
  return code;
}

int ListNodes(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    std::fprintf(stderr, "kovari: %s: %s\n", dir.c_str(), strerror(errno));
    return 1;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  struct Row {
    std::string path;
    cp::Facts f;
    int fd = -1;
    cp::FrameReader in;
    bool live = false;
  };
  // Every socket asked at once, with one time-out for all: a door answers at once,
  // a silent socket costs no more than that.
  std::vector<Row> asked;
  for (const std::string& name : names) {
    std::string path = dir + (dir.empty() || dir.back() == '/' ? "" : "/") + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    std::string why;
    int fd = Connect(path, &why);
    if (fd < 0) {
      // A dead door's socket says nothing; a stranger's is named, and why.
      if (why.rfind("served by another user", 0) == 0)
        std::fprintf(stderr, "kovari: %s: %s: left out\n", path.c_str(), why.c_str());
      continue;
    }
    asked.push_back(Row{path, {}, fd, {}, false});
  }
  int64_t end = NowMs() + kListMs;
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<Row*> waiting;
    for (Row& r : asked) {
      if (r.fd < 0) continue;
      fds.push_back({r.fd, POLLIN, 0});
      waiting.push_back(&r);
    }
    int left = static_cast<int>(end - NowMs());
    if (fds.empty() || left <= 0) break;
    int n = poll(fds.data(), fds.size(), left);
    if (n < 0 && errno != EINTR) break;
    for (size_t i = 0; n > 0 && i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Row& r = *waiting[i];
      uint8_t buf[4096];
      ssize_t got = recv(r.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      cp::FrameReader::Frame f;
      bool done = got <= 0 || !r.in.Feed(buf, static_cast<size_t>(got));
      if (!done && r.in.Next(&f)) {
        std::string why;
        r.live = GreetingSays(f, &r.f, &why);
        done = true;
      }
      if (done) {
        close(r.fd);
        r.fd = -1;
      }
    }
  }
  std::vector<Row*> rows;
  for (Row& r : asked) {
    if (r.fd >= 0) close(r.fd);
    if (r.live) rows.push_back(&r);
  }
  if (rows.empty()) {
    std::printf("no live consoles in %s\n", dir.c_str());
    return 0;
  }
  size_t wp = 6, wn = 4, wc = 6;
  for (const Row* r : rows) {
    wp = std::max(wp, r->path.size());
    wn = std::max(wn, r->f.node.size());
    wc = std::max(wc, r->f.name.size());
  }
  auto pad = [](const std::string& s, size_t w) { return s + std::string(w - s.size() + 2, ' '); };
  std::printf("%s%s%s%s%s\n", pad("SOCKET", wp).c_str(), pad("NODE", wn).c_str(),
              pad("CALLER", wc).c_str(), pad("LEFT", 4).c_str(), "LINE");
  for (const Row* r : rows) {
    std::printf("%s%s%s%s%s\n", pad(r->path, wp).c_str(),
                pad(r->f.node.empty() ? "-" : r->f.node, wn).c_str(),
                pad(r->f.name.empty() ? "-" : r->f.name, wc).c_str(),
                pad(r->f.left.empty() ? "-" : r->f.left, 4).c_str(), r->f.line.c_str());
  }
  return 0;
}

}  // namespace host
