#include "host/terminal/SocketConsole.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <vector>

#include "host/system/PosixIo.h"
#include "host/terminal/ConsoleProtocol.h"
#include "host/terminal/Runner.h"

namespace host {
namespace cp = console_protocol;
namespace {

constexpr size_t kScreenBytes = pc::kTextBytes;
constexpr int kSendBuffer = 32 * 1024;  // the kernel's share of a slow viewer's backlog
constexpr size_t kReadChunk = 4096;
constexpr size_t kMaxViewers = 16;
constexpr int kProgramRows = 23;  // the program has the caller's window; the status rows stay
constexpr int64_t kKillAfterHangUpUs = 500'000;
constexpr int kProbeMs = 200;  // for the owner of a socket whose backlog is full

int64_t MonotonicUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

// What a viewer sees before the door's first screen: the call has not begun.
std::string BlankScreenFrame() {
  std::array<uint8_t, kScreenBytes> text{};
  for (size_t i = 0; i < text.size(); i += 2) {
    text[i] = ' ';
    text[i + 1] = 0x07;
  }
  pc::ScreenState s;
  s.text = text.data();
  s.cursor_shape = 0x2000;  // hidden
  return cp::ScreenFrame(s, nullptr, nullptr);
}

// For RemoveConsoleSocket: prepared beforehand, it may run in a signal handler.
struct Emergency {
  volatile sig_atomic_t armed = 0;
  char path[sizeof(sockaddr_un::sun_path)] = {};
  dev_t dev = 0;
  ino_t ino = 0;
};
Emergency g_socket;

void RemoveOwnSocket() {
  if (!g_socket.armed) return;
  g_socket.armed = 0;
  struct stat st {};
  // Only the socket this door made: a later door may have taken the path over.
  if (lstat(g_socket.path, &st) == 0 && st.st_dev == g_socket.dev && st.st_ino == g_socket.ino)
    unlink(g_socket.path);
}

struct Viewer {
  explicit Viewer(int f) : fd(f) {}
  ~Viewer() {
    if (fd >= 0) close(fd);
  }
  int fd;
  bool attached = false;
  bool dead = false;
  bool close_when_sent = false;
  bool want_out = false;  // registered for writability
  cp::FrameReader in;
  struct Out {
    cp::Type type;
    std::string bytes;
  };
  std::deque<Out> out;
  size_t head_sent = 0;  // bytes of out.front() already written
  size_t pending = 0;    // bytes of out not yet written
  bool stale = false;    // its backlog was dropped: a whole screen follows once it drains
  bool have_sent = false;
  std::array<uint8_t, kScreenBytes> sent{};  // the screen it has once `out` is written
  pc::ScreenState sent_state;
};

class Server {
 public:
  Server(int listen_fd, int epoll_fd, cp::Facts facts)
      : listen_fd_(listen_fd), epoll_fd_(epoll_fd), facts_(std::move(facts)) {}
  ~Server() { Shut(); }

  int epoll_fd() const { return epoll_fd_; }
  void SetLine(const std::string& line) { facts_.line = line; }
  void SetCall(const pc::CallFacts& call) { cp::FactsFromCall(call, &facts_); }
  bool AnyAttached() const {
    for (const auto& v : viewers_)
      if (v->attached && !v->dead) return true;
    return false;
  }

  void Render(const pc::ScreenState& s) {
    if (s.text == nullptr || closed_) return;
    memcpy(frame_.data(), s.text, kScreenBytes);
    state_ = s;
    state_.text = frame_.data();
    state_.status = nullptr;
    have_frame_ = true;
    // What the status rows say goes before the screen that shows it.
    std::string status = cp::StatusPayload(s.status);
    if (status != status_) {
      status_ = std::move(status);
      for (auto& v : viewers_)
        if (v->attached) Queue(*v, cp::kStatus, Frame(cp::kStatus, status_));
    }
    if (program_) return;  // the viewers show the program; a whole screen follows it
    for (auto& v : viewers_)
      if (v->attached) SendScreen(*v);
    FlushAll();
  }

  void Beep() {
    for (auto& v : viewers_)
      if (v->attached) Queue(*v, cp::kBeep, Frame(cp::kBeep, ""));
    FlushAll();
  }

  // A terminal for the sysop's program; -1 when nobody is there to use it.
  int ProgramTty() {
    if (!AnyAttached()) return -1;
    ClosePty();
    winsize ws{};
    ws.ws_row = kProgramRows;
    ws.ws_col = cp::kCols;
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) {
      master_ = slave_ = -1;
      return -1;
    }
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    return slave_;
  }

  void ProgramStarted() {
    if (master_ < 0) return;
    program_ = true;
    Watch(master_, EPOLLIN);
    for (auto& v : viewers_)
      if (v->attached) Queue(*v, cp::kProgramStart, Frame(cp::kProgramStart, ""));
    FlushAll();
  }

  void ProgramEnded() {
    if (!program_) return;
    PumpProgram();
    program_ = false;
    ClosePty();
    for (auto& v : viewers_) {
      if (!v->attached) continue;
      Queue(*v, cp::kProgramEnd, Frame(cp::kProgramEnd, ""));
      v->have_sent = false;
      SendScreen(*v);
    }
    FlushAll();
  }

  void Service(std::vector<pc::KeyEvent>& out) {
    if (closed_) return;
    Accept();
    for (auto& v : viewers_) ReadViewer(*v, out);
    if (program_) PumpProgram();
    FlushAll();
    Reap();
    // A program that ignores the hang-up would keep the node in it for good.
    if (hung_up_procs_ && !killed_ && MonotonicUs() >= kill_at_us_) {
      if (!hung_up_procs_->Ended()) hung_up_procs_->Signal(SIGKILL);
      killed_ = true;
      CloseKillTimer();
    }
  }

  void Close(const pc::ScreenState& s) {
    if (closed_) return;
    program_ = false;
    Render(s);
    for (auto& v : viewers_)
      if (v->attached) Queue(*v, cp::kBye, Frame(cp::kBye, ""));
    // The last screen (the exit report) should reach them: a short grace, no more.
    for (int i = 0; i < 20; ++i) {
      FlushAll();
      bool left = false;
      for (auto& v : viewers_) left = left || (!v->dead && v->pending > 0);
      if (!left) break;
      poll(nullptr, 0, 10);
    }
    Shut();
  }

 private:
  static std::string Frame(cp::Type t, const std::string& payload) {
    std::string f;
    cp::AppendFrame(f, t, payload);
    return f;
  }

  void Watch(int fd, uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &ev) != 0)
      epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
  }
  void Unwatch(int fd) { epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr); }

  // As a node list shows them now.
  cp::Facts Facts() {
    cp::Facts f = facts_;
    if (f.line.empty()) f.line = "local";
    // Before the door's first screen a listening line has no caller yet.
    if (!have_frame_ && f.line.find(" listen:") != std::string::npos)
      f.line += " (waiting for a caller)";
    return f;
  }

  void Accept() {
    for (;;) {
      int fd = RetryInterrupted(
          [&] { return accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC); });
      if (fd < 0) return;
      auto v = std::make_unique<Viewer>(fd);
      int buf = kSendBuffer;
      setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
      ucred cred{};
      socklen_t len = sizeof cred;
      bool allowed = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
                     (cred.uid == geteuid() || cred.uid == 0);
      Watch(fd, EPOLLIN);
      if (!allowed || viewers_.size() >= kMaxViewers) {
        Queue(*v, cp::kRefused,
              Frame(cp::kRefused, allowed ? "too many viewers on this node's console"
                                          : "this node's console belongs to another user"));
        v->close_when_sent = true;
      } else {
        Queue(*v, cp::kHello, Frame(cp::kHello, cp::HelloPayload(Facts())));
      }
      viewers_.push_back(std::move(v));
    }
  }

  void ReadViewer(Viewer& v, std::vector<pc::KeyEvent>& out) {
    if (v.dead) return;
    uint8_t buf[kReadChunk];
    for (int i = 0; i < 16; ++i) {
      ssize_t r = RetryInterrupted([&] { return recv(v.fd, buf, sizeof buf, MSG_DONTWAIT); });
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (r <= 0) {
        v.dead = true;
        return;
      }
      if (v.close_when_sent) continue;  // refused: what it says is not heard, only taken
      if (!v.in.Feed(buf, static_cast<size_t>(r))) {
        v.dead = true;
        return;
      }
      cp::FrameReader::Frame f;
      while (v.in.Next(&f)) Act(v, cp::Interpret(f), out);
      if (v.dead) return;
      if (v.in.broken()) {
        v.dead = true;
        return;
      }
      if (static_cast<size_t>(r) < sizeof buf) break;
    }
  }

  void Act(Viewer& v, const cp::ViewerRequest& q, std::vector<pc::KeyEvent>& out) {
    switch (q.kind) {
      case cp::ViewerRequest::kAttachMe:
        if (v.attached) return;
        if (q.version != cp::kVersion) {
          Queue(v, cp::kRefused,
                Frame(cp::kRefused, "this door speaks console protocol version " +
                                        std::to_string(cp::kVersion) + ", the viewer version " +
                                        std::to_string(q.version)));
          v.close_when_sent = true;
          return;
        }
        v.attached = true;
        if (program_) Queue(v, cp::kProgramStart, Frame(cp::kProgramStart, ""));
        if (!have_frame_) Queue(v, cp::kScreen, BlankScreenFrame());
        if (!status_.empty()) Queue(v, cp::kStatus, Frame(cp::kStatus, status_));
        SendScreen(v);
        return;
      case cp::ViewerRequest::kKeyEvent:
        if (v.attached && !program_) out.push_back(q.key);
        return;
      case cp::ViewerRequest::kInput:
        if (v.attached && program_ && master_ >= 0) {
          ssize_t r = write(master_, q.input.data(), q.input.size());
          (void)r;  // what the program cannot take now is lost, as on a busy terminal
        }
        return;
      case cp::ViewerRequest::kBad:
        v.dead = true;
        return;
      case cp::ViewerRequest::kNothing:
        return;
    }
  }

  void SendScreen(Viewer& v) {
    if (!have_frame_ || program_ || v.stale) return;
    std::string f = cp::ScreenFrame(state_, v.have_sent ? v.sent.data() : nullptr, &v.sent_state);
    if (f.empty()) return;
    if (v.pending + f.size() > cp::kFullScreenFrame) {
      // A viewer that does not keep up: what it has not begun to read is dropped, and
      // a whole screen replaces it once it has caught up.
      DropBacklog(v);
      v.stale = true;
      if (v.pending > 0) return;
      v.stale = false;
      f = cp::ScreenFrame(state_, nullptr, nullptr);
    }
    Queue(v, cp::kScreen, std::move(f));
    v.sent = frame_;
    v.sent_state = state_;
    v.have_sent = true;
  }

  void DropBacklog(Viewer& v) {
    std::deque<Viewer::Out> keep;
    for (size_t i = 0; i < v.out.size(); ++i) {
      bool begun = i == 0 && v.head_sent > 0;
      bool droppable = v.out[i].type == cp::kScreen || v.out[i].type == cp::kProgramOutput ||
                       v.out[i].type == cp::kBeep;
      if (begun || !droppable) {
        keep.push_back(std::move(v.out[i]));
      } else {
        v.pending -= v.out[i].bytes.size();
      }
    }
    v.out = std::move(keep);
  }

  void Queue(Viewer& v, cp::Type t, std::string bytes) {
    if (v.dead) return;
    v.pending += bytes.size();
    v.out.push_back({t, std::move(bytes)});
  }

  void Flush(Viewer& v) {
    while (!v.dead && !v.out.empty()) {
      const std::string& b = v.out.front().bytes;
      ssize_t r = RetryInterrupted([&] {
        return send(v.fd, b.data() + v.head_sent, b.size() - v.head_sent,
                    MSG_DONTWAIT | MSG_NOSIGNAL);
      });
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (r < 0) {
        v.dead = true;
        break;
      }
      v.head_sent += static_cast<size_t>(r);
      v.pending -= static_cast<size_t>(r);
      if (v.head_sent == b.size()) {
        v.out.pop_front();
        v.head_sent = 0;
      }
      if (v.out.empty() && v.stale) {
        v.stale = false;
        v.have_sent = false;
        SendScreen(v);
      }
    }
    if (v.out.empty() && v.close_when_sent) v.dead = true;
    bool want = !v.dead && !v.out.empty();
    if (want != v.want_out && !v.dead) {
      Watch(v.fd, want ? EPOLLIN | EPOLLOUT : static_cast<uint32_t>(EPOLLIN));
      v.want_out = want;
    }
  }

  void FlushAll() {
    for (auto& v : viewers_) Flush(*v);
  }

  void Reap() {
    for (size_t i = 0; i < viewers_.size();) {
      if (viewers_[i]->dead) {
        Unwatch(viewers_[i]->fd);
        viewers_.erase(viewers_.begin() + static_cast<long>(i));
      } else {
        ++i;
      }
    }
    // Nobody is left to see the program or to end it: hang its terminal up.
    if (program_ && !hung_up_ && !AnyAttached()) HangUpProgram();
  }

  void HangUpProgram() {
    hung_up_ = true;
    // Asked of the master: the slave answers only inside its own session, whose
    // leader is the program.
    pid_t sid = tcgetsid(master_);
    if (sid <= 0) return;
    hung_up_procs_ = std::make_unique<ProgramProcesses>(sid);
    hung_up_procs_->HangUp();
    kill_at_us_ = MonotonicUs() + kKillAfterHangUpUs;
    // Wakes the door's wait when the time is up: nothing else may come meanwhile.
    kill_timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (kill_timer_ >= 0) {
      itimerspec at{};
      at.it_value.tv_sec = kKillAfterHangUpUs / 1'000'000;
      at.it_value.tv_nsec = kKillAfterHangUpUs % 1'000'000 * 1000;
      timerfd_settime(kill_timer_, 0, &at, nullptr);
      Watch(kill_timer_, EPOLLIN);
    }
  }

  void CloseKillTimer() {
    if (kill_timer_ < 0) return;
    Unwatch(kill_timer_);
    close(kill_timer_);
    kill_timer_ = -1;
  }

  void PumpProgram() {
    if (master_ < 0) return;
    char buf[kReadChunk];
    for (int i = 0; i < 16; ++i) {
      ssize_t r = RetryInterrupted([&] { return read(master_, buf, sizeof buf); });
      if (r <= 0) {
        // EIO: every program on it has closed it; stop waking for it.
        if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) Unwatch(master_);
        return;
      }
      std::string f = Frame(cp::kProgramOutput, std::string(buf, static_cast<size_t>(r)));
      for (auto& v : viewers_) {
        if (!v->attached) continue;
        // A viewer that does not keep up misses some of the program's output.
        if (v->pending + f.size() <= cp::kFullScreenFrame) Queue(*v, cp::kProgramOutput, f);
      }
    }
  }

  void ClosePty() {
    if (master_ >= 0) {
      Unwatch(master_);
      close(master_);
    }
    if (slave_ >= 0) close(slave_);
    master_ = slave_ = -1;
    hung_up_ = false;
    killed_ = false;
    hung_up_procs_.reset();
    CloseKillTimer();
  }

  void Shut() {
    if (closed_) return;
    closed_ = true;
    viewers_.clear();
    ClosePty();
    if (listen_fd_ >= 0) close(listen_fd_);
    if (epoll_fd_ >= 0) close(epoll_fd_);
    listen_fd_ = epoll_fd_ = -1;
    RemoveOwnSocket();
  }

  int listen_fd_;
  int epoll_fd_;
  cp::Facts facts_;
  std::string status_;  // the status rows' description as last sent, empty for none
  std::vector<std::unique_ptr<Viewer>> viewers_;
  std::array<uint8_t, kScreenBytes> frame_{};
  pc::ScreenState state_;
  bool have_frame_ = false;
  bool program_ = false;
  bool hung_up_ = false;
  bool killed_ = false;
  std::unique_ptr<ProgramProcesses> hung_up_procs_;
  int64_t kill_at_us_ = 0;
  int kill_timer_ = -1;
  bool closed_ = false;
  int master_ = -1;
  int slave_ = -1;
};

// The console that serves now, for the line's facts that come later.
std::weak_ptr<Server> g_server;

class SocketDisplay : public pc::Display {
 public:
  explicit SocketDisplay(std::shared_ptr<Server> s) : s_(std::move(s)) {}
  void Render(const pc::ScreenState& st) override { s_->Render(st); }
  void Beep() override { s_->Beep(); }
  void Suspend() override { s_->ProgramStarted(); }
  void Resume() override { s_->ProgramEnded(); }
  void Close(const pc::ScreenState& st) override { s_->Close(st); }

 private:
  std::shared_ptr<Server> s_;
};

class SocketKeys : public pc::KeySource {
 public:
  explicit SocketKeys(std::shared_ptr<Server> s) : s_(std::move(s)) {}
  void Poll(std::vector<pc::KeyEvent>& out) override { s_->Service(out); }
  int PollFd() const override { return s_->epoll_fd(); }
  bool Present() const override { return s_->AnyAttached(); }
  bool Served() const override { return true; }

 private:
  std::shared_ptr<Server> s_;
};

// Makes room for the socket: a stale one of a dead door goes, anything else stays.
bool ClearPath(const std::string& path, const sockaddr_un& addr, std::string* why) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    *why = strerror(errno);
    return false;
  }
  if (!S_ISSOCK(st.st_mode)) {
    *why = "exists and is not a socket";
    return false;
  }
  // Never blocks: a live owner that does not accept fills its backlog, and a blocking
  // connect would then wait for it for good, signals and all.
  int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (probe < 0) {
    *why = strerror(errno);
    return false;
  }
  int r = -1;
  int err = 0;
  for (int waited = 0;; waited += 10) {
    r = connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    err = errno;
    if (r == 0 || (err != EAGAIN && err != EINTR) || waited >= kProbeMs) break;
    poll(nullptr, 0, 10);
  }
  close(probe);
  if (r == 0) {
    *why = "another door serves its console there";
    return false;
  }
  if (err == EAGAIN) {
    *why = "a program holds the socket there and does not answer";
    return false;
  }
  if (err != ECONNREFUSED) {
    *why = strerror(err);
    return false;
  }
  if (unlink(path.c_str()) != 0) {
    *why = std::string("cannot remove the stale socket: ") + strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

SysopConsole OpenSocketConsole(const std::string& path, const SocketConsoleFacts& facts,
                               std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = "socket:" + path + ": " + why;
    return NoConsole();
  };
  if (error != nullptr) error->clear();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return fail("no usable socket path");
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  std::string why;
  if (!ClearPath(path, addr, &why)) return fail(why);

  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(strerror(errno));
  // Made 0600 from the start: no moment in which another user could connect.
  mode_t old = umask(0177);
  int r = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  int err = errno;
  umask(old);
  if (r != 0 || listen(fd, 8) != 0) {
    if (r == 0) err = errno;
    close(fd);
    if (r == 0) unlink(path.c_str());
    return fail(strerror(err));
  }
  // Not chmod: a path swapped for a symbolic link meanwhile would have its target
  // changed. The umask made it 0600.
  struct stat st {};
  lstat(path.c_str(), &st);
  int ep = epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) {
    err = errno;
    close(fd);
    unlink(path.c_str());
    return fail(strerror(err));
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);

  g_socket.armed = 0;
  memcpy(g_socket.path, addr.sun_path, sizeof g_socket.path);
  g_socket.dev = st.st_dev;
  g_socket.ino = st.st_ino;
  g_socket.armed = 1;

  cp::Facts f;
  f.node = facts.node;
  f.line = facts.line;
  auto server = std::make_shared<Server>(fd, ep, f);
  g_server = server;
  SysopConsole c;
  c.display = std::make_unique<SocketDisplay>(server);
  c.keys = std::make_unique<SocketKeys>(server);
  c.program_tty = [server] { return server->ProgramTty(); };
  return c;
}

void SetConsoleLine(const std::string& line) {
  if (auto s = g_server.lock()) s->SetLine(line);
}

void SetConsoleCall(const pc::CallFacts& call) {
  if (auto s = g_server.lock()) s->SetCall(call);
}

void RemoveConsoleSocket() {
  RemoveOwnSocket();
}

}  // namespace host
