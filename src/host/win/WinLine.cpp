#include "host/win/WinLine.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "host/line/LineFold.h"
#include "host/line/LineQueue.h"
#include "host/line/LineUtf8.h"
#include "host/line/Telnet.h"
#include "host/win/LineKinds.h"
#include "host/win/WinClock.h"
#include "host/win/WinRunner.h"

namespace host::win {
namespace {

std::atomic<bool> g_drop_unsent{false};
// Set by CancelWinLineWait from the control handler's thread.
HANDLE g_cancel = nullptr;

HANDLE CancelEvent() {
  static HANDLE ev = [] {
    g_cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return g_cancel;
  }();
  return ev;
}

constexpr uint8_t kNoCarrier[] = "\r\nNO CARRIER\r\n";
// Give the caller the last bytes before the door's end, but do not hang on a dead peer.
constexpr int kDrainMs = 2000;
constexpr int kDrainStallMs = 250;
// Modem lines are read at most this often: the UART asks before every byte.
constexpr int64_t kModemRefreshUs = 1000;
// A serial handle opened for synchronous I/O has no event to wait on: looked at this often.
constexpr int64_t kSyncPollUs = 20000;

std::string WinError(DWORD e) {
  return ErrorText(e);
}

// ---- the raw sides ----

class LineIo {
 public:
  virtual ~LineIo() = default;
  // Bytes read (0: none now); -1 once the far end is gone.
  virtual long Read(uint8_t* buf, size_t n) = 0;
  // Bytes taken (0: none now); -1 once the far end is gone.
  virtual long Write(const uint8_t* buf, size_t n) = 0;
  // Signalled when there is something to read, room to write, or the end.
  virtual HANDLE Event() const = 0;
  // After a wake-up: the event is reset and what it saw taken in.
  virtual void Rearm() {}
  // Waits up to `ms` for room to write; false when none came.
  virtual bool WaitWritable(int ms) = 0;
  virtual bool Serial() const { return false; }
  // DCD and CTS of a serial port; a socket has neither.
  virtual bool ModemLines(bool* dcd, bool* cts) {
    *dcd = *cts = true;
    return false;
  }
  virtual void SetModemControl(bool dtr, bool rts) {
    (void)dtr;
    (void)rts;
  }
  virtual void SetLineFormat(uint32_t bps, int data_bits, pc::Parity parity, int stop_bits) {
    (void)bps;
    (void)data_bits;
    (void)parity;
    (void)stop_bits;
  }
  // Microseconds between looks when there is no event to wait on; 0 when there is.
  virtual int64_t PollEveryUs() const { return 0; }
};

class SocketIo : public LineIo {
 public:
  SocketIo(SOCKET s, bool own) : s_(s), own_(own) {
    ev_ = WSACreateEvent();
    WSAEventSelect(s_, ev_, FD_READ | FD_WRITE | FD_CLOSE);
    // We batch ourselves; Nagle would only hold a key's echo back.
    BOOL one = TRUE;
    setsockopt(s_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  }
  ~SocketIo() override {
    // A handed socket goes back to the board as it came: blocking, no event.
    WSAEventSelect(s_, nullptr, 0);
    u_long blocking = 0;
    ioctlsocket(s_, FIONBIO, &blocking);
    WSACloseEvent(ev_);
    if (own_) closesocket(s_);
  }

  long Read(uint8_t* buf, size_t n) override {
    int r =
        recv(s_, reinterpret_cast<char*>(buf), static_cast<int>(std::min<size_t>(n, 1 << 20)), 0);
    if (r > 0) return r;
    if (r == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) return 0;
    return -1;  // the caller's end closed or reset
  }
  long Write(const uint8_t* buf, size_t n) override {
    int r = send(s_, reinterpret_cast<const char*>(buf),
                 static_cast<int>(std::min<size_t>(n, 1 << 20)), 0);
    if (r >= 0) return r;
    int e = WSAGetLastError();
    if (e == WSAEWOULDBLOCK || e == WSAENOBUFS) return 0;
    return -1;
  }
  HANDLE Event() const override { return ev_; }
  void Rearm() override {
    WSANETWORKEVENTS ne;
    WSAEnumNetworkEvents(s_, ev_, &ne);
  }
  bool WaitWritable(int ms) override {
    fd_set w;
    FD_ZERO(&w);
    FD_SET(s_, &w);
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    return select(0, nullptr, &w, nullptr, &tv) > 0;
  }

 private:
  SOCKET s_;
  bool own_;
  WSAEVENT ev_;
};

// A handed socket that Winsock does not know as one, though the handle is there: Wine 8
// gives a child no Winsock access to the sockets it inherits. Overlapped ReadFile and
// WriteFile on the handle carry the line instead, one read always waiting.
class HandleSocketIo : public LineIo {
 public:
  explicit HandleSocketIo(HANDLE h) : h_(h) {
    // One event for the read and the write: the machine's wait ends for either.
    ev_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    buf_.resize(16 * 1024);
    StartRead();
  }
  ~HandleSocketIo() override {
    // The last write is the caller's last screen: it may finish, within the drain's time.
    ULONGLONG end = GetTickCount64() + (g_drop_unsent.load() ? 0 : kDrainMs);
    while (!WriteDone() && !failed_ && GetTickCount64() < end) Sleep(5);
    // The read still waiting must not take the bytes the board reads next.
    CancelIoEx(h_, nullptr);
    DWORD n;
    if (reading_) GetOverlappedResult(h_, &read_ov_, &n, TRUE);
    if (writing_) GetOverlappedResult(h_, &write_ov_, &n, TRUE);
    CloseHandle(ev_);
  }

  long Read(uint8_t* out, size_t n) override {
    Collect();
    if (have_ == 0) return ended_ ? -1 : 0;
    size_t take = std::min(n, have_ - taken_);
    std::memcpy(out, buf_.data() + taken_, take);
    taken_ += take;
    if (taken_ == have_) {
      have_ = taken_ = 0;
      StartRead();
    }
    return static_cast<long>(take);
  }
  long Write(const uint8_t* data, size_t n) override {
    if (!WriteDone()) return failed_ ? -1 : 0;
    pending_.assign(data, data + std::min<size_t>(n, 64 * 1024));
    std::memset(&write_ov_, 0, sizeof write_ov_);
    write_ov_.hEvent = ev_;
    if (!WriteFile(h_, pending_.data(), static_cast<DWORD>(pending_.size()), nullptr, &write_ov_) &&
        GetLastError() != ERROR_IO_PENDING)
      return -1;
    writing_ = true;
    KeepSignal(read_ov_, reading_);
    return static_cast<long>(pending_.size());  // queued: the socket takes it whole
  }
  HANDLE Event() const override { return ev_; }
  // Before the pump looks at both: what completes from now on sets the event again.
  void Rearm() override { ResetEvent(ev_); }
  bool WaitWritable(int ms) override {
    ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(ms);
    while (!WriteDone()) {
      if (failed_ || GetTickCount64() >= end) return false;
      Sleep(5);
    }
    return true;
  }

 private:
  // Starting one operation resets the shared event: a completion of the other that it
  // had signalled is signalled again.
  void KeepSignal(const OVERLAPPED& other, bool active) {
    if ((active && HasOverlappedIoCompleted(&other)) || ended_) SetEvent(ev_);
  }
  void StartRead() {
    if (ended_) return;
    std::memset(&read_ov_, 0, sizeof read_ov_);
    read_ov_.hEvent = ev_;
    reading_ = true;
    if (!ReadFile(h_, buf_.data(), static_cast<DWORD>(buf_.size()), nullptr, &read_ov_) &&
        GetLastError() != ERROR_IO_PENDING) {
      reading_ = false;
      ended_ = true;  // the next look finds the end
    }
    KeepSignal(write_ov_, writing_);
  }
  void Collect() {
    if (!reading_) return;
    DWORD n = 0;
    if (!GetOverlappedResult(h_, &read_ov_, &n, FALSE)) {
      if (GetLastError() == ERROR_IO_INCOMPLETE) return;
      n = 0;
    }
    reading_ = false;
    if (n == 0) {
      ended_ = true;  // the caller's end closed or reset
      return;
    }
    have_ = n;
    taken_ = 0;
  }
  bool WriteDone() {
    if (!writing_) return !failed_;
    DWORD n = 0;
    if (!GetOverlappedResult(h_, &write_ov_, &n, FALSE)) {
      if (GetLastError() == ERROR_IO_INCOMPLETE) return false;
      failed_ = true;
    }
    writing_ = false;
    return !failed_;
  }

  HANDLE h_;
  HANDLE ev_;
  OVERLAPPED read_ov_{};
  OVERLAPPED write_ov_{};
  std::vector<uint8_t> buf_;
  std::vector<uint8_t> pending_;
  size_t have_ = 0;
  size_t taken_ = 0;
  bool reading_ = false;
  bool writing_ = false;
  bool ended_ = false;
  bool failed_ = false;
};

// What a serial port had before the door set it, put back at the end.
struct SavedPort {
  HANDLE h = INVALID_HANDLE_VALUE;
  DCB dcb{};
  COMMTIMEOUTS timeouts{};
  bool used = false;
};
std::mutex g_ports_lock;
SavedPort g_ports[4];

class SerialIo : public LineIo {
 public:
  SerialIo(HANDLE h, bool own, bool overlapped, bool clocal)
      : h_(h), own_(own), overlapped_(overlapped), evented_(overlapped), clocal_(clocal) {
    {
      std::lock_guard<std::mutex> hold(g_ports_lock);
      for (SavedPort& p : g_ports) {
        if (p.used) continue;
        p.h = h;
        p.dcb.DCBlength = sizeof p.dcb;
        GetCommState(h, &p.dcb);
        GetCommTimeouts(h, &p.timeouts);
        p.used = true;
        saved_ = &p;
        break;
      }
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (GetCommState(h_, &dcb)) {
      // The door's own driver does the flow control and sees XON and XOFF itself.
      dcb.fBinary = TRUE;
      dcb.fOutxCtsFlow = FALSE;
      dcb.fOutxDsrFlow = FALSE;
      dcb.fDsrSensitivity = FALSE;
      dcb.fOutX = FALSE;
      dcb.fInX = FALSE;
      dcb.fNull = FALSE;
      dcb.fAbortOnError = FALSE;
      dcb.fDtrControl = DTR_CONTROL_ENABLE;
      dcb.fRtsControl = RTS_CONTROL_ENABLE;
      SetCommState(h_, &dcb);
    }
    // Reads return at once with what is there; writes never wait for the line.
    COMMTIMEOUTS t{MAXDWORD, 0, 0, 0, 0};
    SetCommTimeouts(h_, &t);
    if (overlapped_) {
      ev_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      io_ev_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      // Not every driver tells of every event (Wine's on a pty has no modem lines): the
      // modem lines are read at each look anyway, and with no wait at all it polls.
      for (DWORD mask :
           {DWORD{EV_RXCHAR | EV_CTS | EV_RLSD | EV_TXEMPTY | EV_ERR}, DWORD{EV_RXCHAR}}) {
        SetCommMask(h_, mask);
        if (ArmWait()) break;
      }
      if (!waiting_ && !signalled_) evented_ = false;
    }
  }
  ~SerialIo() override {
    if (overlapped_) {
      SetCommMask(h_, 0);  // ends the pending wait
      DWORD got;
      if (waiting_) GetOverlappedResult(h_, &wait_ov_, &got, TRUE);
      CloseHandle(ev_);
      CloseHandle(io_ev_);
    }
    if (saved_) {
      std::lock_guard<std::mutex> hold(g_ports_lock);
      if (saved_->used) {
        // DTR stays as the door had it: the call goes back to the board, not down.
        DCB dcb = saved_->dcb;
        SetCommState(h_, &dcb);
        SetCommTimeouts(h_, &saved_->timeouts);
        saved_->used = false;
      }
    }
    if (own_) CloseHandle(h_);
  }

  bool Serial() const override { return true; }

  long Read(uint8_t* buf, size_t n) override {
    // Only what the driver holds: a read of more need not end at once everywhere (Wine's
    // overlapped read of an empty port waits, whatever the time-outs say).
    COMSTAT st{};
    DWORD errors = 0;
    if (!ClearCommError(h_, &errors, &st)) return -1;
    n = std::min<size_t>(n, st.cbInQue);
    if (n == 0) return 0;
    DWORD got = 0;
    if (!Io(false, buf, n, &got)) return -1;
    return static_cast<long>(got);
  }
  long Write(const uint8_t* buf, size_t n) override {
    // What the driver still holds for the line is kept short: the door paces itself.
    COMSTAT st{};
    DWORD errors = 0;
    if (!ClearCommError(h_, &errors, &st)) return -1;
    size_t room = st.cbOutQue >= kQueue ? 0 : kQueue - st.cbOutQue;
    n = std::min(n, room);
    if (n == 0) return 0;
    DWORD put = 0;
    if (!Io(true, const_cast<uint8_t*>(buf), n, &put)) return -1;
    return static_cast<long>(put);
  }
  HANDLE Event() const override { return evented_ ? ev_ : nullptr; }
  void Rearm() override {
    if (!evented_) return;
    DWORD got;
    if (waiting_ && GetOverlappedResult(h_, &wait_ov_, &got, FALSE)) waiting_ = false;
    if (!waiting_ && !ArmWait()) {
      evented_ = false;  // the driver stopped taking waits: from now on it is polled
      ResetEvent(ev_);
    }
  }
  bool WaitWritable(int ms) override {
    for (int waited = 0; waited < ms; waited += 10) {
      COMSTAT st{};
      DWORD errors = 0;
      if (!ClearCommError(h_, &errors, &st)) return false;
      if (st.cbOutQue < kQueue) return true;
      Sleep(10);
    }
    return false;
  }
  bool ModemLines(bool* dcd, bool* cts) override {
    DWORD bits = 0;
    if (!GetCommModemStatus(h_, &bits)) {
      *dcd = *cts = true;  // a port without modem lines
      return false;
    }
    *dcd = clocal_ || (bits & MS_RLSD_ON) != 0;
    *cts = clocal_ || (bits & MS_CTS_ON) != 0;
    return true;
  }
  void SetModemControl(bool dtr, bool rts) override {
    int state = (dtr ? 1 : 0) | (rts ? 2 : 0);
    // The UART raises both before every byte; only a change reaches the driver.
    if (state == mcr_) return;
    mcr_ = state;
    EscapeCommFunction(h_, dtr ? SETDTR : CLRDTR);
    EscapeCommFunction(h_, rts ? SETRTS : CLRRTS);
  }
  void SetLineFormat(uint32_t bps, int data_bits, pc::Parity parity, int stop_bits) override {
    int64_t format = (static_cast<int64_t>(bps) << 16) | (data_bits << 8) |
                     (static_cast<int>(parity) << 4) | stop_bits;
    if (format == format_) return;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h_, &dcb)) return;
    format_ = format;
    if (bps > 0) dcb.BaudRate = bps;
    dcb.ByteSize = static_cast<BYTE>(std::clamp(data_bits, 5, 8));
    // 0 none, 1 even, 2 odd, 3 mark, 4 space, as the line takes them.
    static constexpr BYTE kParity[] = {NOPARITY, EVENPARITY, ODDPARITY, MARKPARITY, SPACEPARITY};
    dcb.Parity = kParity[static_cast<int>(parity)];
    dcb.fParity = parity != pc::Parity::kNone;
    dcb.StopBits = stop_bits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    SetCommState(h_, &dcb);
  }
  int64_t PollEveryUs() const override { return evented_ ? 0 : kSyncPollUs; }

 private:
  static constexpr DWORD kQueue = 256;

  // False when the driver takes no wait for these events.
  bool ArmWait() {
    std::memset(&wait_ov_, 0, sizeof wait_ov_);
    wait_ov_.hEvent = ev_;
    ResetEvent(ev_);
    mask_ = 0;
    waiting_ = false;
    signalled_ = false;
    if (WaitCommEvent(h_, &mask_, &wait_ov_)) {
      SetEvent(ev_);  // something is there already
      signalled_ = true;
      return true;
    }
    if (GetLastError() != ERROR_IO_PENDING) return false;
    waiting_ = true;
    return true;
  }

  bool Io(bool write, uint8_t* buf, size_t n, DWORD* done) {
    DWORD len = static_cast<DWORD>(std::min<size_t>(n, 1 << 16));
    if (!overlapped_) {
      return write ? WriteFile(h_, buf, len, done, nullptr) != FALSE
                   : ReadFile(h_, buf, len, done, nullptr) != FALSE;
    }
    OVERLAPPED ov{};
    ov.hEvent = io_ev_;
    ResetEvent(io_ev_);
    BOOL ok = write ? WriteFile(h_, buf, len, nullptr, &ov) : ReadFile(h_, buf, len, nullptr, &ov);
    if (!ok && GetLastError() != ERROR_IO_PENDING) return false;
    // With these time-outs both end at once: a read with what is there, a write queued.
    return GetOverlappedResult(h_, &ov, done, TRUE) != FALSE;
  }

  HANDLE h_;
  bool own_;
  bool overlapped_;
  bool evented_;  // a WaitCommEvent stands for the machine's wait
  bool clocal_;
  SavedPort* saved_ = nullptr;
  HANDLE ev_ = nullptr;
  HANDLE io_ev_ = nullptr;
  OVERLAPPED wait_ov_{};
  DWORD mask_ = 0;
  bool waiting_ = false;
  bool signalled_ = false;
  int mcr_ = -1;
  int64_t format_ = -1;
};

// ---- the line the UART sees ----

struct WinLineSetup {
  bool telnet = false;
  bool utf8 = false;
  bool vt = false;
  bool pace = false;
  bool fold = true;
  bool result_code = true;  // the line's modem says NO CARRIER at the hang-up
};

class WinStreamLine : public pc::LineBackend {
 public:
  static constexpr size_t kOutLimit = 64 * 1024;
  static constexpr size_t kReplyReserve = 16 * 1024;
  static constexpr size_t kInLimit = 64 * 1024;
  static constexpr size_t kChunk = 16 * 1024;

  WinStreamLine(std::unique_ptr<LineIo> io, const WinLineSetup& setup, pc::Clock& clock)
      : io_(std::move(io)), s_(setup), clock_(clock), vt_out_(setup.utf8) {
    if (io_->Event()) wait_ = AddWaitHandle(io_->Event());
    if (s_.telnet) {
      telnet_ = std::make_unique<TelnetCodec>();
      expand_ = 2;
    }
    if (s_.utf8) {
      utf8_in_ = std::make_unique<Utf8ToCp437>();
      expand_ = 3;
    }
    raw_.resize(kChunk);
    if (telnet_) {
      telnet_->Start(out_.Back());
      SendAll();
    }
  }
  ~WinStreamLine() override {
    if (!dead_) Drain();
    if (wait_ >= 0) RemoveWaitHandle(wait_);
  }

  size_t Read(uint8_t* buf, size_t max) override {
    size_t n = std::min(max, in_.size());
    if (n == 0) return 0;
    std::copy_n(in_.data(), n, buf);
    in_.Drop(n);
    return n;
  }

  size_t Write(const uint8_t* data, size_t n) override {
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

  size_t WriteCredit() override {
    if (!Plain() || answer_starts_ || dead_) return 0;
    size_t used = out_.size();
    return used < kOutLimit ? (kOutLimit - used) / expand_ : 0;
  }

  void Flush() override {
    answer_starts_ = true;
    if (!dead_) SendAll();
  }

  ModemInputs ReadModemInputs() override {
    if (!Carrier()) return {true, false};
    return {HasRoom(), true};
  }

  void SetModemControl(bool dtr, bool rts) override { io_->SetModemControl(dtr, rts); }

  void SetLineFormat(uint32_t bps, int data_bits, pc::Parity parity, int stop_bits) override {
    data_bits = std::clamp(data_bits, 5, 8);
    stop_bits = std::clamp(stop_bits, 1, 2);
    if (s_.pace && bps > 0)
      pacer_.SetRate(bps, 1 + data_bits + (parity != pc::Parity::kNone ? 1 : 0) + stop_bits,
                     clock_.NowUs());
    io_->SetLineFormat(bps, data_bits, parity, stop_bits);
  }

  int PollFd() const override {
    // Input that we would not take would wake the wait over and over.
    if (dead_ || !CanTakeIn()) return -1;
    return wait_;
  }
  bool WantsWrite() const override { return !out_.empty() && !dead_; }

  void Pump() override {
    modem_fresh_ = false;
    if (dead_) return;
    io_->Rearm();
    if (!Carrier()) {  // the serial port's DCD is off: its own modem ends the call
      out_.Clear();
      return;
    }
    SendAll();
    TakeIn();
    SendAll();  // telnet answers
  }

  int64_t NextEventUs() const override {
    if (dead_) return 0;
    int64_t next = pacer_.NextUs();
    if (int64_t every = io_->PollEveryUs(); every > 0) {
      int64_t look = clock_.NowUs() + every;
      next = next == 0 ? look : std::min(next, look);
    }
    return next;
  }

 private:
  bool Plain() const { return !io_->Serial() && !pacer_.on(); }

  void HangUp() {
    if (dead_) return;
    dead_ = true;
    out_.Clear();
    if (s_.result_code) {
      std::vector<uint8_t>& in = in_.Back();
      in.insert(in.end(), kNoCarrier, kNoCarrier + sizeof kNoCarrier - 1);
    }
  }

  bool SendSome() {
    if (out_.empty() || dead_) return false;
    long r = io_->Write(out_.data(), out_.size());
    if (r > 0) {
      out_.Drop(static_cast<size_t>(r));
      return true;
    }
    if (r == 0) return false;
    HangUp();
    return false;
  }

  void SendAll() {
    while (!out_.empty() && SendSome()) {
    }
  }

  void Drain() {
    if (out_.empty()) return;
    ULONGLONG deadline = GetTickCount64() + (g_drop_unsent.load() ? 0 : kDrainMs);
    for (;;) {
      SendAll();
      if (out_.empty() || dead_) break;
      ULONGLONG now = GetTickCount64();
      if (now >= deadline) break;
      // A peer that takes nothing for a while has stopped reading: not waited for.
      if (!io_->WaitWritable(static_cast<int>(std::min<ULONGLONG>(deadline - now, kDrainStallMs))))
        break;
    }
  }

  bool CanTakeIn() const {
    if (in_.size() >= kInLimit) return false;
    if (telnet_ && out_.size() >= kOutLimit + kReplyReserve) return false;
    return true;
  }

  void TakeIn() {
    while (!dead_ && CanTakeIn()) {
      size_t chunk = std::min(kChunk, kInLimit - in_.size());
      if (telnet_) chunk = std::min(chunk, kOutLimit + kReplyReserve - out_.size());
      long r = io_->Read(raw_.data(), chunk);
      if (r > 0) {
        Decode(raw_.data(), static_cast<size_t>(r));
        if (static_cast<size_t>(r) < chunk) return;
        continue;
      }
      if (r == 0) return;
      HangUp();
      return;
    }
  }

  void Decode(const uint8_t* raw, size_t n) {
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
      in.insert(in.end(), p, p + n);
    }
    if (s_.fold) fold_.Fold(in, from);
  }

  void Encode(const uint8_t* data, size_t n) {
    std::vector<uint8_t>& out = out_.Back();
    if (s_.utf8) {
      vt_out_.Encode(data, n, out);  // UTF-8 never holds FFh: its telnet form is itself
      return;
    }
    if (s_.vt) {
      vt_staged_.clear();
      vt_out_.Encode(data, n, vt_staged_);
      data = vt_staged_.data();
      n = vt_staged_.size();
    }
    if (telnet_) {
      telnet_->Encode(data, n, out);
    } else if (n == 1) {
      out.push_back(*data);
    } else {
      out.insert(out.end(), data, data + n);
    }
  }

  void ReadModem() {
    int64_t now = clock_.NowUs();
    if (modem_fresh_ && now - modem_checked_us_ < kModemRefreshUs && now >= modem_checked_us_)
      return;
    io_->ModemLines(&dcd_, &cts_);
    modem_checked_us_ = now;
    modem_fresh_ = true;
  }

  bool Carrier() {
    if (dead_) return false;
    if (!io_->Serial()) return true;
    ReadModem();
    return dcd_;
  }

  bool HasRoom() {
    if (out_.size() + expand_ > kOutLimit) return false;
    if (pacer_.on() && pacer_.Room(clock_.NowUs()) == 0) return false;
    if (io_->Serial()) {
      ReadModem();
      if (!cts_) return false;
    }
    return true;
  }

  std::unique_ptr<LineIo> io_;
  WinLineSetup s_;
  pc::Clock& clock_;
  int wait_ = -1;
  bool dead_ = false;
  size_t expand_ = 1;
  std::unique_ptr<TelnetCodec> telnet_;
  std::unique_ptr<Utf8ToCp437> utf8_in_;
  EnterFold fold_;
  VtTerminalOut vt_out_;
  std::vector<uint8_t> vt_staged_;
  ByteQueue in_;
  ByteQueue out_;
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> raw_;
  Pacer pacer_;
  bool answer_starts_ = false;
  bool modem_fresh_ = false;
  int64_t modem_checked_us_ = 0;
  bool dcd_ = true;
  bool cts_ = true;
};

WinLineSetup SetupFor(const LineOptions& o, bool serial) {
  WinLineSetup s;
  s.telnet = o.telnet;
  s.utf8 = o.utf8;
  s.vt = o.vt || o.utf8;
  s.pace = o.pace;
  s.fold = o.fold;
  // A serial port's real modem sends its own result code.
  s.result_code = !serial && !o.quiet;
  return s;
}

struct Failure {
  const std::string& value;
  std::string* error;
  std::unique_ptr<pc::LineBackend> operator()(const std::string& why) const {
    if (error) *error = "line \"" + PrintableValue(value) + "\": " + why;
    return nullptr;
  }
};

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

addrinfo* Resolve(const std::string& host, const std::string& port, std::string* why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int gai = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (gai == 0) return found;
  *why = "cannot resolve \"" + PrintableValue(host) + "\": " + WinError(static_cast<DWORD>(gai));
  return nullptr;
}

// A socket the door makes is never inherited by the sysop's shell.
SOCKET NewSocket(int family) {
  SOCKET s = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET)  // before Windows 7 SP1
    s = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0);
  return s;
}

std::unique_ptr<pc::LineBackend> OpenListen(const LineRequest& req, pc::Clock& clock,
                                            std::FILE* info, const Failure& fail) {
  std::string host, port, why;
  if (!SplitLineAddress("listen:", req.arg, 0, &host, &port, &why)) return fail(why);
  addrinfo* found = Resolve(host, port, &why);
  if (!found) return fail(why);
  SOCKET lfd = INVALID_SOCKET;
  int err = 0;
  for (addrinfo* ai = found; ai && lfd == INVALID_SOCKET; ai = ai->ai_next) {
    lfd = NewSocket(ai->ai_family);
    if (lfd == INVALID_SOCKET) {
      err = WSAGetLastError();
      continue;
    }
    // Another program must not take the port over while the door listens on it.
    BOOL one = TRUE;
    setsockopt(lfd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one),
               sizeof one);
    if (bind(lfd, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0 || listen(lfd, 1) != 0) {
      err = WSAGetLastError();
      closesocket(lfd);
      lfd = INVALID_SOCKET;
    }
  }
  freeaddrinfo(found);
  if (lfd == INVALID_SOCKET) return fail("cannot listen: " + WinError(static_cast<DWORD>(err)));
  sockaddr_storage ss{};
  int len = sizeof ss;
  getsockname(lfd, reinterpret_cast<sockaddr*>(&ss), &len);
  if (info) {
    std::fprintf(info, "Waiting for a caller on %s\n", AddressText(ss).c_str());
    std::fflush(info);
  }
  WSAEVENT ev = WSACreateEvent();
  WSAEventSelect(lfd, ev, FD_ACCEPT);
  HANDLE waits[2] = {ev, CancelEvent()};
  for (;;) {
    DWORD r = WaitForMultipleObjects(waits[1] ? 2 : 1, waits, FALSE, INFINITE);
    if (r == WAIT_OBJECT_0 + 1) {
      WSACloseEvent(ev);
      closesocket(lfd);
      return fail("gave up waiting for a caller");
    }
    WSANETWORKEVENTS ne;
    WSAEnumNetworkEvents(lfd, ev, &ne);
    SOCKET fd = accept(lfd, nullptr, nullptr);
    if (fd == INVALID_SOCKET) {
      int e = WSAGetLastError();
      // A caller who left before we took the call: go on waiting.
      if (e == WSAEWOULDBLOCK || e == WSAECONNRESET || e == WSAEINTR) continue;
      WSACloseEvent(ev);
      closesocket(lfd);
      return fail("waiting for a caller: " + WinError(static_cast<DWORD>(e)));
    }
    WSACloseEvent(ev);
    closesocket(lfd);
    // The accepted socket took the listener's event selection: its own comes next.
    WSAEventSelect(fd, nullptr, 0);
    SetHandleInformation(reinterpret_cast<HANDLE>(fd), HANDLE_FLAG_INHERIT, 0);
    return std::make_unique<WinStreamLine>(std::make_unique<SocketIo>(fd, true),
                                           SetupFor(req.options, false), clock);
  }
}

// A BBS that listens for its door answers at once; one that does not is not there.
constexpr int kConnectTimeoutMs = 10000;

std::unique_ptr<pc::LineBackend> OpenConnect(const LineRequest& req, pc::Clock& clock,
                                             const Failure& fail) {
  std::string host, port, why;
  if (!SplitLineAddress("connect:", req.arg, 1, &host, &port, &why)) return fail(why);
  addrinfo* found = Resolve(host, port, &why);
  if (!found) return fail(why);
  std::string where = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
  SOCKET fd = INVALID_SOCKET;
  std::string err = "no address";
  for (addrinfo* ai = found; ai && fd == INVALID_SOCKET; ai = ai->ai_next) {
    fd = NewSocket(ai->ai_family);
    if (fd == INVALID_SOCKET) {
      err = WinError(static_cast<DWORD>(WSAGetLastError()));
      continue;
    }
    WSAEVENT ev = WSACreateEvent();
    WSAEventSelect(fd, ev, FD_CONNECT);
    int e = 0;
    if (connect(fd, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) e = WSAGetLastError();
    if (e == WSAEWOULDBLOCK) {
      HANDLE waits[2] = {ev, CancelEvent()};
      DWORD r = WaitForMultipleObjects(waits[1] ? 2 : 1, waits, FALSE, kConnectTimeoutMs);
      if (r == WAIT_OBJECT_0 + 1) {
        WSACloseEvent(ev);
        closesocket(fd);
        freeaddrinfo(found);
        return fail("gave up connecting to " + PrintableValue(where));
      }
      WSANETWORKEVENTS ne{};
      if (r == WAIT_TIMEOUT) {
        e = WSAETIMEDOUT;
      } else if (WSAEnumNetworkEvents(fd, ev, &ne) != 0) {
        e = WSAGetLastError();
      } else {
        e = ne.iErrorCode[FD_CONNECT_BIT];
      }
    }
    WSAEventSelect(fd, nullptr, 0);
    WSACloseEvent(ev);
    if (e != 0) {
      err = WinError(static_cast<DWORD>(e));
      closesocket(fd);
      fd = INVALID_SOCKET;
    }
  }
  freeaddrinfo(found);
  if (fd == INVALID_SOCKET) return fail("cannot connect to " + PrintableValue(where) + ": " + err);
  return std::make_unique<WinStreamLine>(std::make_unique<SocketIo>(fd, true),
                                         SetupFor(req.options, false), clock);
}

// Whether a handle was opened for overlapped I/O, from the file object's mode: a serial
// handle the board hands over may be either.
bool IsOverlapped(HANDLE h) {
  using Query = LONG(WINAPI*)(HANDLE, void*, void*, ULONG, ULONG);
  static Query query = reinterpret_cast<Query>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
  if (!query) return false;
  struct {
    void* status;
    ULONG_PTR info;
  } iosb{};
  ULONG mode = 0;
  constexpr ULONG kFileModeInformation = 16;
  constexpr ULONG kSynchronous = 0x10 | 0x20;  // FILE_SYNCHRONOUS_IO_ALERT, _NONALERT
  if (query(h, &iosb, &mode, sizeof mode, kFileModeInformation) != 0) return false;
  return (mode & kSynchronous) == 0;
}

std::unique_ptr<pc::LineBackend> OpenSerialPort(const LineRequest& req, pc::Clock& clock,
                                                const Failure& fail) {
  std::string path = req.arg;
  // COM10 and above are only found by their device name.
  if (path.rfind("\\\\.\\", 0) != 0) path = "\\\\.\\" + path;
  std::wstring wide(path.begin(), path.end());
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return fail("cannot open " + PrintableValue(req.arg) + ": " + WinError(GetLastError()));
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(h, &dcb)) {
    CloseHandle(h);
    return fail(PrintableValue(req.arg) + " is not a serial port");
  }
  return std::make_unique<WinStreamLine>(
      std::make_unique<SerialIo>(h, true, true, req.options.clocal), SetupFor(req.options, true),
      clock);
}

}  // namespace

bool StartWinsock(std::string* why) {
  WSADATA data;
  int r = WSAStartup(MAKEWORD(2, 2), &data);
  if (r != 0 && why) *why = "cannot start Winsock: " + WinError(static_cast<DWORD>(r));
  CancelEvent();
  return r == 0;
}

std::unique_ptr<pc::LineBackend> OpenWinLine(const std::string& value, pc::Clock& clock,
                                             std::FILE* info, std::string* error) {
  Failure fail{value, error};
  LineRequest req;
  std::string why;
  if (!ParseLineRequest(value, &req, &why)) return fail(why);
  switch (req.kind) {
    case LineKind::kListen:
      return OpenListen(req, clock, info, fail);
    case LineKind::kConnect:
      return OpenConnect(req, clock, fail);
    case LineKind::kTty:
      return OpenSerialPort(req, clock, fail);
    case LineKind::kFd:
    case LineKind::kRawFd:
    case LineKind::kStdio:
      return fail(WindowsLineProblem(req.kind));
  }
  return fail("unknown line kind");
}

bool DescribeWinLine(const std::string& value, std::string* text) {
  LineRequest req;
  std::string why;
  if (!ParseLineRequest(value, &req, &why)) {
    *text = why;
    return false;
  }
  std::string host, port;
  switch (req.kind) {
    case LineKind::kListen:
      if (!SplitLineAddress("listen:", req.arg, 0, &host, &port, &why)) break;
      *text =
          "a telnet server on " + PrintableValue(host) + ":" + port + " that waits for one caller";
      return true;
    case LineKind::kConnect:
      if (!SplitLineAddress("connect:", req.arg, 1, &host, &port, &why)) break;
      *text = "connects to " + PrintableValue(host) + ":" + port;
      return true;
    case LineKind::kTty: {
      // Looked up by name, not opened: opening a port raises its DTR.
      std::string name = req.arg.rfind("\\\\.\\", 0) == 0 ? req.arg.substr(4) : req.arg;
      std::wstring wide(name.begin(), name.end());
      wchar_t target[512];
      if (QueryDosDeviceW(wide.c_str(), target, 512) == 0) {
        why = "cannot open " + PrintableValue(req.arg) + ": no such serial port";
        break;
      }
      *text = "the serial port " + PrintableValue(name) + ": usable";
      return true;
    }
    case LineKind::kFd:
    case LineKind::kRawFd:
    case LineKind::kStdio:
      why = WindowsLineProblem(req.kind);
      break;
  }
  *text = why;
  return false;
}

std::string HandleKind(pc::HandedLines::Kind kind) {
  return kind == pc::HandedLines::Kind::kTelnet ? "a socket" : "a serial port";
}

void CancelWinLineWait() {
  if (g_cancel) SetEvent(g_cancel);
}

void WinLineDropUnsent() {
  g_drop_unsent.store(true);
}

void RestoreWinLines() {
  std::lock_guard<std::mutex> hold(g_ports_lock);
  for (SavedPort& p : g_ports) {
    if (!p.used) continue;
    DCB dcb = p.dcb;
    SetCommState(p.h, &dcb);
    SetCommTimeouts(p.h, &p.timeouts);
    p.used = false;
  }
}

std::string HandedLineProblem(pc::HandedLines::Kind kind, int32_t handle) {
  if (handle <= 0) return "is not a handle";
  if (kind == pc::HandedLines::Kind::kTelnet) {
    SOCKET s = static_cast<SOCKET>(static_cast<uint32_t>(handle));
    int type = 0;
    int len = sizeof type;
    if (getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &len) != 0) {
      // Inherited, yet unknown to Winsock (Wine): a socket handle reads as a pipe.
      HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(s));
      DWORD flags = 0;
      if (WSAGetLastError() == WSAENOTSOCK && GetHandleInformation(h, &flags) &&
          GetFileType(h) == FILE_TYPE_PIPE)
        return "";
      return "is not a socket the door was given";
    }
    if (type != SOCK_STREAM) return "is not a stream socket";
    BOOL listening = FALSE;
    len = sizeof listening;
    if (getsockopt(s, SOL_SOCKET, SO_ACCEPTCONN, reinterpret_cast<char*>(&listening), &len) == 0 &&
        listening)
      return "is a listening socket, not a caller";
    sockaddr_storage peer{};
    len = sizeof peer;
    if (getpeername(s, reinterpret_cast<sockaddr*>(&peer), &len) != 0)
      return "is a socket with no caller on it";
    return "";
  }
  HANDLE h = reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle));
  DWORD flags = 0;
  if (!GetHandleInformation(h, &flags)) return "is not an open handle";
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (GetFileType(h) != FILE_TYPE_CHAR || !GetCommState(h, &dcb)) return "is not a serial port";
  return "";
}

pc::LineBackend* WinHandedLines::Open(Kind kind, int32_t handle, std::string* why) {
  std::string problem = HandedLineProblem(kind, handle);
  if (!problem.empty()) {
    if (why) *why = problem;
    return nullptr;
  }
  LineOptions options;  // a board's DOOR32.SYS line: telnet on a socket, raw on a port
  options.telnet = kind == Kind::kTelnet;
  if (kind == Kind::kTelnet) {
    SOCKET s = static_cast<SOCKET>(static_cast<uint32_t>(handle));
    int type = 0;
    int len = sizeof type;
    std::unique_ptr<LineIo> io;
    if (getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &len) == 0)
      io = std::make_unique<SocketIo>(s, false);
    else
      io = std::make_unique<HandleSocketIo>(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(s)));
    line_ = std::make_unique<WinStreamLine>(std::move(io), SetupFor(options, false), clock_);
  } else {
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle));
    line_ = std::make_unique<WinStreamLine>(
        std::make_unique<SerialIo>(h, false, IsOverlapped(h), false), SetupFor(options, true),
        clock_);
  }
  if (on_handed) on_handed(handle);
  return line_.get();
}

}  // namespace host::win
