#include "host/terminal/Console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "host/system/PosixIo.h"
#include "host/terminal/Keys.h"
#include "host/terminal/TerminalDisplay.h"

namespace host {
namespace {

class NoDisplay : public pc::Display {
 public:
  void Render(const pc::ScreenState&) override {}
  bool Present() const override { return false; }
};

class NoKeys : public pc::KeySource {
 public:
  void Poll(std::vector<pc::KeyEvent>&) override {}
  bool Present() const override { return false; }
};

// The local wall clock in microseconds. The zone's offset changes twice a year at most:
// it is looked up once a minute, as the machine's clock does, and not at every look at
// the keys (localtime_r reads the zone's rules each time).
class LocalClock {
 public:
  int64_t NowUs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    int64_t utc = static_cast<int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
    if (utc >= offset_valid_until_) {
      tm local{};
      localtime_r(&ts.tv_sec, &local);
      offset_us_ = static_cast<int64_t>(local.tm_gmtoff) * 1'000'000;
      offset_valid_until_ = utc + 60'000'000;
    }
    return utc + offset_us_;
  }

 private:
  int64_t offset_us_ = 0;
  int64_t offset_valid_until_ = INT64_MIN;
};

// The console's terminal while it is not the caller's line too, for the SIGHUP handler.
std::atomic<int> g_console_only_fd{-1};

bool SameTerminal(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) &&
         sa.st_rdev == sb.st_rdev;
}

class TtyKeys : public pc::KeySource {
 public:
  TtyKeys(std::shared_ptr<ConsoleTty> tty, pc::Clock* clock)
      : tty_(std::move(tty)), clock_(clock) {}
  ~TtyKeys() override {
    int fd = tty_->fd;
    g_console_only_fd.compare_exchange_strong(fd, -1);
  }
  bool Present() const override { return !tty_->gone; }

  void Poll(std::vector<pc::KeyEvent>& out) override {
    // While a program runs, its keys are its own; after Close reads would block.
    if (!Active()) return;
    int64_t now = clock_ != nullptr ? clock_->NowUs() : local_clock_.NowUs();
    uint8_t buf[256];
    for (int i = 0; i < 16; ++i) {
      ssize_t r = RetryInterrupted([&] { return read(tty_->fd, buf, sizeof buf); });
      if (r > 0) {
        decoder_.Feed(buf, static_cast<size_t>(r), now, out);
        if (static_cast<size_t>(r) < sizeof buf) break;
        continue;
      }
      if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        Gone();  // EIO: the terminal hung up
      } else if (r == 0 && ++empty_reads_ % 8 == 0) {
        // A hung-up terminal also reads as empty; without this check a wait on it
        // would wake at once, over and over.
        pollfd p{tty_->fd, POLLIN, 0};
        if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) Gone();
      }
      break;
    }
    decoder_.Expire(now, out);
  }

  int PollFd() const override { return Active() ? tty_->fd : -1; }
  // A hang-up shows as readable.
  bool OnlyWhenReadable() const override { return true; }
  int64_t NextEventUs() const override { return decoder_.NextEventUs(); }

 private:
  bool Active() const { return !tty_->suspended && !tty_->closed && !tty_->gone; }
  void Gone() {
    tty_->gone = true;
    if (tty_->on_gone) tty_->on_gone();
  }

  std::shared_ptr<ConsoleTty> tty_;
  pc::Clock* clock_;
  LocalClock local_clock_;
  KeyDecoder decoder_;
  unsigned empty_reads_ = 0;
};

int OpenTty(const char* path) {
  return open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
}

}  // namespace

SysopConsole NoConsole() {
  return SysopConsole{std::make_unique<NoDisplay>(), std::make_unique<NoKeys>(), -1};
}

SysopConsole OpenSysopConsole(const std::string& setting, bool line_uses_stdio, std::string* error,
                              pc::Clock* clock) {
  if (error != nullptr) error->clear();
  auto fail = [error](const std::string& msg) {
    if (error != nullptr) *error = msg;
    return NoConsole();
  };
  int fd = -1;
  if (setting.empty() || setting == "auto") {
    if (line_uses_stdio || !isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return NoConsole();
    // A descriptor of our own, so that the caller's stdio stays untouched.
    fd = OpenTty("/dev/tty");
    if (fd < 0) {
      const char* name = ttyname(STDOUT_FILENO);
      if (name != nullptr) fd = OpenTty(name);
    }
    if (fd < 0) return fail(std::string("console: ") + strerror(errno));
  } else if (setting == "none") {
    return NoConsole();
  } else {
    fd = OpenTty(setting.c_str());
    if (fd < 0) return fail("console " + setting + ": " + strerror(errno));
    if (!isatty(fd)) {
      close(fd);
      return fail("console " + setting + ": not a terminal");
    }
  }
  auto tty = std::make_shared<ConsoleTty>(fd);
  std::string why;
  auto display = TerminalDisplay::Open(tty, &why);
  if (display == nullptr) {
    return fail("console " + (setting.empty() ? std::string("auto") : setting) + ": " + why);
  }
  SysopConsole c;
  c.display = std::move(display);
  c.keys = std::make_unique<TtyKeys>(tty, clock);
  c.tty_fd = fd;
  c.tty = tty;
  bool shares_line =
      line_uses_stdio && (SameTerminal(fd, STDIN_FILENO) || SameTerminal(fd, STDOUT_FILENO));
  if (!shares_line) g_console_only_fd = fd;
  return c;
}

void SysopConsole::OnGone(std::function<void()> f) {
  if (tty) tty->on_gone = std::move(f);
}

bool ConsoleTerminalHungUp() {
  int fd = g_console_only_fd.load();
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
}

}  // namespace host
