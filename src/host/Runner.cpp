#include "host/Runner.h"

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
  bool dup_std[3];
  int err_fd;
};

[[noreturn]] void RunChild(const ChildSetup& c) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  if (c.tty >= 0) {
    // With the console as its controlling terminal the shell gets job control and the
    // sysop's Ctrl-C.
    if (c.own_session && setsid() >= 0) ioctl(c.tty, TIOCSCTTY, 0);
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

// A shell with job control may leave another process group in the foreground; the
// door must get it back, or its next terminal write stops it.
void ReclaimForeground(int tty) {
  if (tty < 0 || tcgetsid(tty) != getsid(0) || tcgetpgrp(tty) == getpgrp()) return;
  sigset_t ttou;
  sigset_t old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &old);
  tcsetpgrp(tty, getpgrp());
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

ChildRunner::~ChildRunner() {
  if (pid_ > 0) {
    kill(pid_, SIGHUP);
    waitpid(pid_, nullptr, WNOHANG);
  }
  if (pidfd_ >= 0) close(pidfd_);
  RestoreSignals();
}

bool ChildHasTerminal() {
  return g_child_has_terminal.load(std::memory_order_relaxed);
}

void ChildRunner::RestoreSignals() {
  g_child_has_terminal = false;
  if (!signals_saved_) return;
  sigaction(SIGCHLD, &old_chld_, nullptr);
  signals_saved_ = false;
}

bool ChildRunner::Start(const std::string& program, const std::vector<std::string>& args,
                        const std::string& cwd) {
  if (pid_ > 0 || program.empty()) return false;
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int err_pipe[2];
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return false;

  int tty = console_.tty_fd;
  if (console_.program_tty) {
    tty = console_.program_tty();
    if (tty < 0) {
      close(err_pipe[0]);
      close(err_pipe[1]);
      return false;
    }
  }
  ChildSetup setup{
      argv.data(), cwd.empty() ? nullptr : cwd.c_str(), tty, false, {false, false, false},
      err_pipe[1]};
  if (setup.tty >= 0) {
    setup.own_session = tcgetsid(setup.tty) != getsid(0) && IsPty(setup.tty);
    for (int i = 0; i < 3; ++i) setup.dup_std[i] = !SameTerminal(i, setup.tty);
  }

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

  pid_t pid = fork();
  if (pid == 0) RunChild(setup);
  close(err_pipe[1]);
  int err = 0;
  ssize_t r = -1;
  if (pid > 0) {
    // Closed unread by a successful exec; an errno when the child could not get there.
    do {
      r = read(err_pipe[0], &err, sizeof err);
    } while (r < 0 && errno == EINTR);
  }
  close(err_pipe[0]);
  if (pid < 0 || r == static_cast<ssize_t>(sizeof err)) {
    if (pid > 0) {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    RestoreSignals();
    if (suspended_) display->Resume();
    suspended_ = false;
    return false;
  }
  pid_ = pid;
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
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
  kill(pid_, SIGHUP);
  int status = 0;
  pid_t r = 0;
  for (int waited_ms = 0; waited_ms < 500; waited_ms += 10) {
    r = waitpid(pid_, &status, WNOHANG);
    if (r != 0 && !(r < 0 && errno == EINTR)) break;
    if (pidfd_ >= 0) {
      struct pollfd p = {pidfd_, POLLIN, 0};
      poll(&p, 1, 10);
    } else {
      usleep(10'000);
    }
  }
  if (r == 0) {
    kill(pid_, SIGKILL);
    while ((r = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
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
  RestoreSignals();
  ReclaimForeground(console_.tty_fd);
  if (suspended_ && console_.display != nullptr) console_.display->Resume();
  suspended_ = false;
}

std::unique_ptr<ChildRunner> MakeProgramRunner(LocalConsole& console) {
  return std::make_unique<ChildRunner>(console);
}

}  // namespace host
