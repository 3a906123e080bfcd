#include "host/terminal/Runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "host/system/PosixIo.h"

namespace host {
namespace {

std::atomic<bool> g_child_has_terminal{false};

bool SameTerminal(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && S_ISCHR(sa.st_mode) &&
         sa.st_rdev == sb.st_rdev;
}

// Only a pseudo-terminal survives its session leader's exit: the kernel hangs up any
// other terminal then, the door's own descriptor included.
bool IsPty(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  unsigned m = major(st.st_rdev);
  return m >= 136 && m <= 143;
}

[[noreturn]] void Fail(int err_fd) {
  int err = errno;
  ssize_t r = write(err_fd, &err, sizeof err);
  (void)r;
  _exit(127);
}

struct ChildSetup {
  char* const* argv;
  const char* dir;
  int tty;
  bool own_session;
  bool foreground;  // takes the terminal's foreground from the door
  bool dup_std[3];
  int err_fd;
};

[[noreturn]] void RunChild(const ChildSetup& c) {
  sigset_t ttou;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, nullptr);  // a background group may take the foreground
  // A group of its own, so that its end takes whatever it started along. With the
  // console as its controlling terminal the shell gets job control and the sysop's
  // Ctrl-C.
  if (c.tty >= 0 && c.own_session && setsid() >= 0) {
    ioctl(c.tty, TIOCSCTTY, 0);
  } else {
    setpgid(0, 0);
    if (c.foreground) tcsetpgrp(c.tty, getpid());
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  if (c.tty >= 0) {
    for (int i = 0; i < 3; ++i) {
      if (c.dup_std[i]) dup2(c.tty, i);
    }
  }
  // The caller's socket and the door's other descriptors are not the program's.
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  if (c.dir != nullptr && chdir(c.dir) != 0) Fail(c.err_fd);
  execvp(c.argv[0], c.argv);
  Fail(c.err_fd);
}

// The terminal's foreground to `group`. SIGTTOU is held off: a background group that
// sets the foreground is stopped by it.
void GiveForeground(int tty, pid_t group) {
  sigset_t ttou;
  sigset_t old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &old);
  tcsetpgrp(tty, group);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

// A shell with job control may leave another process group in the foreground; the
// door must get it back, or its next terminal write stops it.
void TakeForeground(int tty) {
  GiveForeground(tty, getpgrp());
}

void ReclaimForeground(int tty) {
  if (tty < 0 || tcgetsid(tty) != getsid(0) || tcgetpgrp(tty) == getpgrp()) return;
  TakeForeground(tty);
}

int PidfdOpen(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// Reading /proc without allocating: the end of a program may come from a signal
// handler.
pid_t ParentOf(pid_t pid) {
  char path[32] = "/proc/";
  char digits[12];
  int n = 0;
  for (unsigned v = static_cast<unsigned>(pid); n == 0 || v > 0; v /= 10)
    digits[n++] = static_cast<char>('0' + v % 10);
  size_t at = 6;
  while (n > 0) path[at++] = digits[--n];
  memcpy(path + at, "/stat", 6);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[512];
  ssize_t r = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (r <= 0) return 0;
  // "pid (comm) state ppid ...": the name may hold anything, the last ')' ends it.
  const char* p = nullptr;
  for (ssize_t i = r - 1; i >= 0 && p == nullptr; --i)
    if (buf[i] == ')') p = buf + i;
  if (p == nullptr || p + 4 >= buf + r) return 0;
  p += 4;  // ") S "
  pid_t ppid = 0;
  for (; p < buf + r && *p >= '0' && *p <= '9'; ++p) ppid = ppid * 10 + (*p - '0');
  return ppid;
}

bool Descends(pid_t pid, pid_t root) {
  for (int depth = 0; depth < 64 && pid > 1; ++depth) {
    pid = ParentOf(pid);
    if (pid == root) return true;
  }
  return false;
}

struct Dirent64 {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

// The processes that descend from root now, up to max of them.
int Descendants(pid_t root, pid_t* out, int max) {
  int dir = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  int found = 0;
  alignas(8) char buf[4096];
  for (;;) {
    long n = syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      const auto* e = reinterpret_cast<const Dirent64*>(buf + off);
      off += e->reclen;
      pid_t pid = 0;
      const char* c = e->name;
      for (; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
      if (*c != 0 || pid <= 1 || pid == root) continue;
      if (found < max && Descends(pid, root)) out[found++] = pid;
    }
  }
  close(dir);
  return found;
}

constexpr int kMaxDescendants = 256;

// The program that has the terminal, for a signal that ends the door meanwhile: it is
// ended first, or it stays on the sysop's terminal with nobody to wait for it.
struct RunningProgram {
  volatile sig_atomic_t active = 0;
  pid_t group = -1;
  int pidfd = -1;
  int tty = -1;
};
RunningProgram g_program;

// The signals whose default ends the process and that the door does not end by in
// order itself (SIGTERM, SIGHUP, SIGINT and SIGQUIT stop the program through Stop).
constexpr int kFatalSignals[] = {SIGILL,    SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1,
                                 SIGSEGV,   SIGUSR2, SIGALRM, SIGSTKFLT, SIGXCPU, SIGXFSZ,
                                 SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,    SIGSYS};
// Made at the first program: 10 kB that a door which never runs one does not write.
struct FatalChain {
  struct sigaction saved[NSIG];
  bool chained[NSIG];
};
FatalChain* g_fatal = nullptr;

bool IsChainable(int sig) {
  for (int s : kFatalSignals)
    if (s == sig) return true;
  return sig >= SIGRTMIN && sig <= SIGRTMAX;
}

// Async-signal-safe: a hang-up to its group and to what it started, half a second
// for the program to go, then SIGKILL to the rest.
void EndProgramNow() {
  if (!g_program.active) return;
  g_program.active = 0;
  pid_t group = g_program.group;
  pid_t started[kMaxDescendants];
  int n = Descendants(group, started, kMaxDescendants);
  for (int sig : {SIGHUP, SIGCONT}) {
    kill(-group, sig);
    for (int i = 0; i < n; ++i) kill(started[i], sig);
  }
  if (g_program.pidfd >= 0) {
    pollfd p{g_program.pidfd, POLLIN, 0};
    int r;
    do {
      r = poll(&p, 1, 500);
    } while (r < 0 && errno == EINTR);
  }
  kill(-group, SIGKILL);
  for (int i = 0; i < n; ++i) kill(started[i], SIGKILL);
  int tty = g_program.tty;
  if (tty >= 0 && tcgetpgrp(tty) == group) TakeForeground(tty);
}

void OnFatalWhileProgram(int sig, siginfo_t* info, void* context) {
  int err = errno;
  EndProgramNow();
  // Then as the door would have ended without a program.
  struct sigaction& old = g_fatal->saved[sig];
  sigaction(sig, &old, nullptr);
  g_fatal->chained[sig] = false;
  if ((old.sa_flags & SA_SIGINFO) != 0) {
    old.sa_sigaction(sig, info, context);
  } else if (old.sa_handler == SIG_DFL) {
    raise(sig);  // delivered once this handler returns
  } else if (old.sa_handler != SIG_IGN) {
    old.sa_handler(sig);
  }
  errno = err;
}

void ChainFatalSignals() {
  if (!g_fatal) g_fatal = new FatalChain{};
  struct sigaction sa {};
  sa.sa_sigaction = OnFatalWhileProgram;
  sa.sa_flags = SA_SIGINFO;
  sigfillset(&sa.sa_mask);  // nothing else runs half-way through the program's end
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!IsChainable(sig) || g_fatal->chained[sig]) continue;
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 ||
        ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN))
      continue;
    g_fatal->saved[sig] = old;
    g_fatal->chained[sig] = true;
    sigaction(sig, &sa, nullptr);
  }
}

void UnchainFatalSignals() {
  if (!g_fatal) return;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (!g_fatal->chained[sig]) continue;
    g_fatal->chained[sig] = false;
    sigaction(sig, &g_fatal->saved[sig], nullptr);
  }
}

}  // namespace

ProgramProcesses::ProgramProcesses(pid_t leader) : group_(leader) {
  std::vector<pid_t> all(kMaxDescendants + 1);
  all[0] = leader;
  int n = Descendants(leader, all.data() + 1, kMaxDescendants);
  for (int i = 0; i <= n; ++i) {
    int fd = PidfdOpen(all[static_cast<size_t>(i)]);
    if (fd >= 0) pidfds_.push_back(fd);
  }
}

ProgramProcesses::~ProgramProcesses() {
  for (int fd : pidfds_) close(fd);
}

void ProgramProcesses::Signal(int sig) const {
  if (group_ > 0) kill(-group_, sig);
  for (int fd : pidfds_) syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0);
}

void ProgramProcesses::HangUp() const {
  Signal(SIGHUP);
  Signal(SIGCONT);
}

bool ProgramProcesses::Ended() const {
  if (pidfds_.empty()) return false;  // nothing to tell by: as if still there
  for (int fd : pidfds_) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) != 1) return false;
  }
  return true;
}

ChildRunner::~ChildRunner() {
  Stop();
  RestoreSignals();
}

bool ChildHasTerminal() {
  return g_child_has_terminal.load(std::memory_order_relaxed);
}

void ChildRunner::RestoreSignals() {
  g_child_has_terminal = false;
  g_program.active = 0;
  if (!signals_saved_) return;
  UnchainFatalSignals();
  sigaction(SIGCHLD, &old_chld_, nullptr);
  signals_saved_ = false;
}

namespace {

// The program's words as execvp takes them; they point into `words`.
std::vector<char*> Argv(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return argv;
}

// How the child takes the terminal `tty` (-1: none).
void ChooseTerminal(ChildSetup& setup, int tty) {
  setup.tty = tty;
  if (tty < 0) return;
  setup.own_session = tcgetsid(tty) != getsid(0) && IsPty(tty);
  // The door's own terminal, the door in its foreground: the program's group takes it.
  setup.foreground =
      !setup.own_session && tcgetsid(tty) == getsid(0) && tcgetpgrp(tty) == getpgrp();
  for (int i = 0; i < 3; ++i) setup.dup_std[i] = !SameTerminal(i, tty);
}

// Forks the child; the parent puts it in its group too, so that neither side can act
// on the group before it exists.
pid_t Spawn(const ChildSetup& setup) {
  pid_t pid = fork();
  if (pid == 0) RunChild(setup);
  if (pid > 0 && !setup.own_session) {
    setpgid(pid, pid);
    if (setup.foreground) GiveForeground(setup.tty, pid);
  }
  return pid;
}

// Whether the child got as far as its program: the pipe is closed unread by a
// successful exec, and carries an errno when the child could not get there.
bool Executed(pid_t pid, int err_pipe) {
  int err = 0;
  ssize_t r = RetryInterrupted([&] { return read(err_pipe, &err, sizeof err); });
  if (r != static_cast<ssize_t>(sizeof err)) return true;
  RetryInterrupted([&] { return waitpid(pid, nullptr, 0); });
  return false;
}

}  // namespace

void ChildRunner::HandOverTerminal() {
  pc::Display* display = console_.display.get();
  suspended_ = display != nullptr && display->Present();
  if (suspended_) display->Suspend();
  // Ctrl-C and Ctrl-\ at the terminal belong to the program now, not to the door;
  // the same signals sent to the door still end it.
  g_child_has_terminal = true;
  sigaction(SIGCHLD, nullptr, &old_chld_);
  if (old_chld_.sa_handler == SIG_IGN) {  // would reap the child before waitpid sees it
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGCHLD, &dfl, nullptr);
  }
  signals_saved_ = true;
}

void ChildRunner::TakeTerminalBack() {
  RestoreSignals();
  ReclaimForeground(console_.tty_fd);
  if (suspended_ && console_.display != nullptr) console_.display->Resume();
  suspended_ = false;
}

bool ChildRunner::Start(const std::string& program, const std::vector<std::string>& args,
                        const std::string& cwd) {
  if (pid_ > 0 || program.empty()) return false;
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv = Argv(words);
  int tty = console_.program_tty ? console_.program_tty() : console_.tty_fd;
  if (console_.program_tty && tty < 0) return false;
  int err_pipe[2];
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return false;
  ChildSetup setup{argv.data(), cwd.empty() ? nullptr : cwd.c_str(), -1, false, false, {},
                   err_pipe[1]};
  ChooseTerminal(setup, tty);

  HandOverTerminal();
  pid_t pid = Spawn(setup);
  close(err_pipe[1]);
  bool started = pid > 0 && Executed(pid, err_pipe[0]);
  close(err_pipe[0]);
  if (!started) {
    TakeTerminalBack();
    return false;
  }
  pid_ = pid;
  pidfd_ = PidfdOpen(pid);
  g_program.group = pid;
  g_program.pidfd = pidfd_;
  g_program.tty = setup.foreground ? setup.tty : -1;
  g_program.active = 1;
  ChainFatalSignals();
  return true;
}

bool ChildRunner::Finished() {
  if (pid_ < 0) return true;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == 0 || (r < 0 && errno == EINTR)) return false;
  Ended(status, r == pid_);
  return true;
}

void ChildRunner::Stop() {
  if (pid_ < 0) return;
  g_program.active = 0;
  ProgramProcesses all(pid_);
  all.HangUp();
  for (int waited_ms = 0; waited_ms < 500 && !all.Ended(); waited_ms += 10) usleep(10'000);
  if (!all.Ended()) all.Signal(SIGKILL);
  int status = 0;
  pid_t r;
  while ((r = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  Ended(status, r == pid_);
}

void ChildRunner::Ended(int status, bool known) {
  exit_code_ = -1;
  if (known && WIFEXITED(status)) exit_code_ = WEXITSTATUS(status);
  if (known && WIFSIGNALED(status)) exit_code_ = 128 + WTERMSIG(status);
  pid_ = -1;
  if (pidfd_ >= 0) close(pidfd_);
  pidfd_ = -1;
  TakeTerminalBack();
}

std::unique_ptr<ChildRunner> MakeProgramRunner(SysopConsole& console) {
  return std::make_unique<ChildRunner>(console);
}

}  // namespace host
