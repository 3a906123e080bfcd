#include "host/line/LineStream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace host {

std::atomic<unsigned> g_line_hangups{0};
std::atomic<bool> g_drop_unsent{false};
static_assert(std::atomic<unsigned>::is_always_lock_free, "raised from a signal handler");

namespace {

void Append(std::vector<uint8_t>& out, const uint8_t* p, size_t n) {
  if (n == 1) {
    out.push_back(*p);  // the UART hands bytes over one at a time
  } else {
    out.insert(out.end(), p, p + n);
  }
}

bool WouldBlock(int e) {
  return e == EAGAIN || e == EWOULDBLOCK || e == ENOBUFS;
}

// Modem lines of a tty are read at most this often: the UART asks before every byte.
constexpr int64_t kModemRefreshUs = 1000;
constexpr int kLinesPresent = TIOCM_CD | TIOCM_CTS | TIOCM_DSR;

// Give the caller the last bytes before the door's end, but do not hang on a dead peer.
constexpr int kDrainMs = 2000;
constexpr int kDrainStallMs = 250;

constexpr uint8_t kNoCarrier[] = "\r\nNO CARRIER\r\n";

struct SpeedEntry {
  uint32_t bps;
  speed_t code;
};
constexpr SpeedEntry kSpeeds[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

speed_t NearestSpeed(uint32_t bps) {
  const SpeedEntry* best = &kSpeeds[0];
  for (const SpeedEntry& e : kSpeeds) {
    int64_t d = static_cast<int64_t>(e.bps) - bps;
    int64_t bd = static_cast<int64_t>(best->bps) - bps;
    if (std::llabs(d) < std::llabs(bd)) best = &e;
  }
  return best->code;
}

// ---- modes to put back ----

// All zero until used, so the table stays in zeroed storage and costs a node no page.
struct SavedModes {
  bool used = false;
  int fd = 0;
  bool has_termios = false;
  bool keep_dtr = false;
  struct termios tio {};
  int flags = 0;
};

// Fixed storage: RestoreLines runs from atexit and must not allocate.
SavedModes g_saved[16];

void PutBack(const SavedModes& m) {
  if (m.has_termios) {
    struct termios tio = m.tio;
    if (m.keep_dtr) tio.c_cflag &= ~HUPCL;
    // Not TCSADRAIN: output stuck behind a peer that reads nothing would hold us here.
    tcsetattr(m.fd, TCSANOW, &tio);
  }
  fcntl(m.fd, F_SETFL, m.flags);
}

}  // namespace

bool IsSocket(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

int SaveModes(int fd, bool with_termios, bool keep_dtr) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  for (int i = 0; i < static_cast<int>(std::size(g_saved)); ++i) {
    SavedModes& m = g_saved[i];
    if (m.used) continue;
    m = SavedModes{};
    m.fd = fd;
    m.flags = flags;
    m.keep_dtr = keep_dtr;
    m.has_termios = with_termios && isatty(fd) && tcgetattr(fd, &m.tio) == 0;
    m.used = true;
    return i;
  }
  return -1;
}

void PutBackModes(int ticket) {
  if (ticket < 0 || ticket >= static_cast<int>(std::size(g_saved))) return;
  SavedModes& m = g_saved[ticket];
  if (!m.used) return;
  PutBack(m);
  m.used = false;
}

void PutBackAllModes() {
  for (const SavedModes& m : g_saved) {
    if (m.used) PutBack(m);
  }
}

// ---- StreamLine ----

StreamLine::StreamLine(const StreamSetup& setup, pc::Clock& clock)
    : s_(setup), clock_(clock), hangups_seen_(g_line_hangups.load()) {
  in_socket_ = IsSocket(s_.in_fd);
  out_socket_ = s_.out_fd == s_.in_fd ? in_socket_ : IsSocket(s_.out_fd);
  if (s_.options.telnet) {
    telnet_ = std::make_unique<TelnetCodec>();
    expand_ = 2;
  }
  if (s_.options.utf8) {
    utf8_in_ = std::make_unique<Utf8ToCp437>();
    expand_ = 3;  // UTF-8 never holds FFh, so telnet doubles nothing on top
  }
  if (telnet_) {
    telnet_->Start(out_.Back());
    SendAll();
  }
}

StreamLine::~StreamLine() {
  if (!Gone()) Drain();
  for (int ticket : s_.saved) PutBackModes(ticket);
  if (s_.own_fd && s_.in_fd >= 0) close(s_.in_fd);
}

void StreamLine::HangUp() {
  if (dead_) return;
  dead_ = true;
  out_.Clear();
  // Behind whatever the caller sent last, once. The modem speaks here, not the
  // caller's terminal: its line ends stay as a modem sends them.
  if (s_.result_code) Append(in_.Back(), kNoCarrier, sizeof kNoCarrier - 1);
}

size_t StreamLine::Read(uint8_t* buf, size_t max) {
  Ended();
  size_t n = std::min(max, in_.size());
  if (n == 0) return 0;
  std::copy_n(in_.data(), n, buf);
  in_.Drop(n);
  return n;
}

size_t StreamLine::Write(const uint8_t* data, size_t n) {
  if (n == 0) return 0;
  // As from a modem after the call: taken and gone, so the door reaches its carrier test.
  if (!Carrier()) return n;
  size_t allowed = n;
  if (pacer_.on()) allowed = std::min(allowed, pacer_.Room(clock_.NowUs()));
  size_t taken = 0;
  while (taken < allowed) {
    size_t want = std::min(allowed - taken, kOutLimit);
    size_t used = out_.size();
    size_t fit = want;
    if (used + want * expand_ > kOutLimit)
      fit = used < kOutLimit ? (kOutLimit - used) / expand_ : 0;
    if (fit == 0) {
      // Full: one big write to make room, as the batching intends.
      bool moved = SendSome();
      if (dead_) return n;
      if (!moved) break;
      continue;
    }
    Encode(data + taken, fit);
    taken += fit;
  }
  if (pacer_.on()) pacer_.Take(taken);
  if (answer_starts_ && taken > 0) {
    answer_starts_ = false;
    SendSome();
  }
  return taken;
}

size_t StreamLine::WriteCredit() {
  // The first byte of an answer goes out at once; a paced line counts every byte.
  if (!Plain() || answer_starts_ || Gone()) return 0;
  size_t used = out_.size();
  return used < kOutLimit ? (kOutLimit - used) / expand_ : 0;
}

void StreamLine::Encode(const uint8_t* data, size_t n) {
  std::vector<uint8_t>& out = out_.Back();
  if (s_.options.utf8) {
    // UTF-8 never holds FFh: its telnet form is itself.
    vt_out_.Encode(data, n, out);
    return;
  }
  if (s_.options.vt) {
    vt_staged_.clear();
    vt_out_.Encode(data, n, vt_staged_);
    data = vt_staged_.data();
    n = vt_staged_.size();
  }
  if (telnet_) {
    telnet_->Encode(data, n, out);
  } else {
    Append(out, data, n);
  }
}

bool StreamLine::SendSome() {
  if (out_.empty() || dead_) return false;
  ssize_t r;
  if (out_socket_) {
    r = send(s_.out_fd, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  } else {
    r = write(s_.out_fd, out_.data(), out_.size());
  }
  if (r > 0) {
    out_.Drop(static_cast<size_t>(r));
    return true;
  }
  if (r < 0 && errno == EINTR) return true;
  if (r < 0 && WouldBlock(errno)) return false;
  // EPIPE, ECONNRESET, EIO of a hung-up tty: nobody is there any more.
  HangUp();
  return false;
}

void StreamLine::SendAll() {
  while (!out_.empty() && SendSome()) {
  }
}

void StreamLine::Flush() {
  answer_starts_ = true;
  if (!Ended()) SendAll();
}

void StreamLine::Drain() {
  if (out_.empty()) return;
  // RestoreLines may already have made standard output blocking again: a write to a
  // peer that reads nothing must not hang the end, so non-blocking for these writes.
  int flags = out_socket_ ? -1 : fcntl(s_.out_fd, F_GETFL);
  bool toggled = flags >= 0 && !(flags & O_NONBLOCK);
  if (toggled) fcntl(s_.out_fd, F_SETFL, flags | O_NONBLOCK);
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(g_drop_unsent.load() ? 0 : kDrainMs);
  for (;;) {
    SendAll();
    if (out_.empty() || dead_) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    // A peer that takes nothing for a while has stopped reading: not waited for.
    struct pollfd p = {s_.out_fd, POLLOUT, 0};
    int r = poll(&p, 1, static_cast<int>(std::min<long long>(left, kDrainStallMs)));
    if (r == 0 || (r < 0 && errno != EINTR)) break;
  }
  if (toggled) fcntl(s_.out_fd, F_SETFL, flags);
}

bool StreamLine::CanTakeIn() const {
  if (in_.size() >= kInLimit) return false;
  // Telnet answers the peer in at most as many bytes as it sent.
  if (telnet_ && out_.size() >= kOutLimit + kReplyReserve) return false;
  return true;
}

void StreamLine::TakeIn() {
  while (!dead_ && CanTakeIn()) {
    size_t chunk = std::min(kChunk, kInLimit - in_.size());
    if (telnet_) chunk = std::min(chunk, kOutLimit + kReplyReserve - out_.size());
    ssize_t r;
    if (in_socket_) {
      r = recv(s_.in_fd, raw_.data(), chunk, MSG_DONTWAIT);
    } else {
      r = read(s_.in_fd, raw_.data(), chunk);
    }
    if (r > 0) {
      Decode(raw_.data(), static_cast<size_t>(r));
      if (static_cast<size_t>(r) < chunk) return;  // drained: spare the EAGAIN round trip
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && WouldBlock(errno)) return;
    // End of input, a reset socket, a pty whose other side is gone.
    HangUp();
    return;
  }
}

void StreamLine::Decode(const uint8_t* raw, size_t n) {
  const uint8_t* p = raw;
  if (telnet_) {
    scratch_.clear();
    telnet_->Receive(raw, n, scratch_, out_.Back());
    p = scratch_.data();
    n = scratch_.size();
  }
  std::vector<uint8_t>& in = in_.Back();
  size_t from = in.size();
  if (utf8_in_) {
    utf8_in_->Feed(p, n, in);
  } else {
    Append(in, p, n);
  }
  if (s_.options.fold) fold_.Fold(in, from);
}

void StreamLine::Pump() {
  modem_fresh_ = false;
  if (Ended()) return;
  if (!Carrier()) {  // a tty's DCD is off: its own modem ends the call
    out_.Clear();
    return;
  }
  SendAll();
  TakeIn();
  SendAll();  // telnet answers
}

int StreamLine::ModemLines() {
  if (!modem_ioctl_ok_) return kLinesPresent;
  int64_t now = clock_.NowUs();
  if (!modem_fresh_ || now - modem_checked_us_ >= kModemRefreshUs || now < modem_checked_us_) {
    int bits = 0;
    if (ioctl(s_.in_fd, TIOCMGET, &bits) != 0) {
      // A pty, or a port without modem control: its lines count as present.
      modem_ioctl_ok_ = false;
      return kLinesPresent;
    }
    modem_bits_ = bits;
    modem_checked_us_ = now;
    modem_fresh_ = true;
  }
  return modem_bits_;
}

bool StreamLine::Carrier() {
  if (Ended()) return false;
  if (s_.tty && !s_.options.clocal) return (ModemLines() & TIOCM_CD) != 0;
  return true;
}

bool StreamLine::HasRoom() {
  if (out_.size() + expand_ > kOutLimit) return false;
  if (pacer_.on() && pacer_.Room(clock_.NowUs()) == 0) return false;
  if (s_.tty && !s_.options.clocal && !(ModemLines() & TIOCM_CTS)) return false;
  return true;
}

pc::LineBackend::ModemInputs StreamLine::ReadModemInputs() {
  if (!Carrier()) return {true, false};
  return {HasRoom(), true};
}

void StreamLine::SetModemControl(bool dtr, bool rts) {
  if (!s_.tty) return;
  int state = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
  // The UART raises both before every byte; only a change reaches the driver.
  if (state == mcr_) return;
  mcr_ = state;
  int set = state;
  int clear = (TIOCM_DTR | TIOCM_RTS) & ~state;
  if (set) ioctl(s_.in_fd, TIOCMBIS, &set);
  if (clear) ioctl(s_.in_fd, TIOCMBIC, &clear);
}

void StreamLine::SetLineFormat(uint32_t bps, int data_bits, pc::Parity parity, int stop_bits) {
  data_bits = std::clamp(data_bits, 5, 8);
  stop_bits = std::clamp(stop_bits, 1, 2);
  if (s_.options.pace && bps > 0) {
    pacer_.SetRate(bps, 1 + data_bits + (parity != pc::Parity::kNone ? 1 : 0) + stop_bits,
                   clock_.NowUs());
  }
  if (s_.tty) ApplyTtyFormat(bps, data_bits, parity, stop_bits);
}

void FormatTermios(struct termios& tio, uint32_t bps, int data_bits, pc::Parity parity,
                   int stop_bits) {
  if (bps > 0) {
    speed_t speed = NearestSpeed(bps);
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
  }
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  tio.c_cflag = (tio.c_cflag & ~CSIZE) | kSizes[std::clamp(data_bits, 5, 8) - 5];
  tio.c_cflag &= ~(PARENB | PARODD | CMSPAR);
  switch (parity) {
    case pc::Parity::kNone:
      break;
    case pc::Parity::kEven:
      tio.c_cflag |= PARENB;
      break;
    case pc::Parity::kOdd:
      tio.c_cflag |= PARENB | PARODD;
      break;
    case pc::Parity::kMark:
      tio.c_cflag |= PARENB | CMSPAR | PARODD;
      break;
    case pc::Parity::kSpace:
      tio.c_cflag |= PARENB | CMSPAR;
      break;
  }
  if (stop_bits == 2) {
    tio.c_cflag |= CSTOPB;
  } else {
    tio.c_cflag &= ~CSTOPB;
  }
}

void StreamLine::ApplyTtyFormat(uint32_t bps, int data_bits, pc::Parity parity, int stop_bits) {
  int64_t format = (static_cast<int64_t>(bps) << 16) | (data_bits << 8) |
                   (static_cast<int>(parity) << 4) | stop_bits;
  if (format == format_) return;
  struct termios tio;
  if (tcgetattr(s_.in_fd, &tio) != 0) return;
  format_ = format;
  FormatTermios(tio, bps, data_bits, parity, stop_bits);
  tcsetattr(s_.in_fd, TCSANOW, &tio);
}

int StreamLine::PollFd() const {
  // Readable input that we would not take would wake the poll over and over: while the
  // input is full, the periodic pump moves the line on.
  if (Gone() || !CanTakeIn()) return -1;
  return WantsWrite() ? s_.out_fd : s_.in_fd;
}

bool StreamLine::WantsWrite() const {
  return !out_.empty() && !Gone();
}

int64_t StreamLine::NextEventUs() const {
  if (Gone()) return 0;
  return pacer_.NextUs();
}

}  // namespace host
