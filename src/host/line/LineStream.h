// A caller's line over file descriptors: a socket, standard input and output, or a
// serial tty. Line.cpp opens the descriptors; this is what the UART sees behind them.
#pragma once

#include <termios.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/line/LineFold.h"
#include "host/line/LineParse.h"
#include "host/line/LineQueue.h"
#include "host/line/LineUtf8.h"
#include "host/line/Telnet.h"
#include "pc/HostInterfaces.h"

namespace host {

bool IsSocket(int fd);

struct StreamSetup {
  int in_fd = -1;
  int out_fd = -1;
  bool own_fd = false;         // in_fd (== out_fd) is closed at the end
  bool hangup_signal = false;  // SIGHUP drops carrier
  bool tty = false;            // modem lines and line format through the tty driver
  // As KOVARI_COMn's value gives them; vt is set with utf8 too.
  LineOptions options;
  // At the hang-up the line's modem sends its result code to the receive side, as a
  // Hayes modem does when it loses carrier. A tty's real modem sends its own.
  bool result_code = false;
  std::array<int, 2> saved = {-1, -1};  // SaveModes tickets to put back at the end
};

// Raised by LineHangupSignal.
extern std::atomic<unsigned> g_line_hangups;
// Set by LineDropUnsent.
extern std::atomic<bool> g_drop_unsent;

class StreamLine : public pc::LineBackend {
 public:
  static constexpr size_t kOutLimit = 64 * 1024;      // door bytes waiting for the peer
  static constexpr size_t kReplyReserve = 16 * 1024;  // room for telnet answers above that
  static constexpr size_t kInLimit = 64 * 1024;       // received bytes waiting for the UART
  static constexpr size_t kChunk = 16 * 1024;

  StreamLine(const StreamSetup& setup, pc::Clock& clock);
  ~StreamLine() override;

  size_t Read(uint8_t* buf, size_t max) override;
  size_t Write(const uint8_t* data, size_t n) override;
  void Flush() override;
  ModemInputs ReadModemInputs() override;
  size_t WriteCredit() override;
  void SetModemControl(bool dtr, bool rts) override;
  void SetLineFormat(uint32_t bps, int data_bits, pc::Parity parity, int stop_bits) override;
  int PollFd() const override;
  bool WantsWrite() const override;
  void Pump() override;
  int64_t NextEventUs() const override;

 private:
  // The far end went away, or SIGHUP said so. Asked before every byte: kept inline.
  bool Gone() const {
    return dead_ ||
           (s_.hangup_signal && g_line_hangups.load(std::memory_order_relaxed) != hangups_seen_);
  }
  // Gone, and the hang-up carried out: a SIGHUP becomes one at the first call after it.
  bool Ended() {
    if (dead_) return true;
    if (!Gone()) return false;
    HangUp();
    return true;
  }
  // No modem lines to read and no pace to keep: carrier is the far end being there,
  // CTS the room in the output.
  bool Plain() const { return (!s_.tty || s_.options.clocal) && !pacer_.on(); }
  bool Carrier();  // DCD
  void HangUp();
  bool SendSome();
  void SendAll();
  void Drain();
  bool CanTakeIn() const;
  bool HasRoom();
  void TakeIn();
  void Decode(const uint8_t* raw, size_t n);
  void Encode(const uint8_t* data, size_t n);
  int ModemLines();
  void ApplyTtyFormat(uint32_t bps, int data_bits, pc::Parity parity, int stop_bits);

  StreamSetup s_;
  pc::Clock& clock_;
  bool in_socket_ = false;
  bool out_socket_ = false;
  bool dead_ = false;
  unsigned hangups_seen_ = 0;
  size_t expand_ = 1;  // most line bytes one door byte can become
  std::unique_ptr<TelnetCodec> telnet_;
  std::unique_ptr<Utf8ToCp437> utf8_in_;
  EnterFold fold_;
  VtTerminalOut vt_out_{s_.options.utf8};
  std::vector<uint8_t> vt_staged_;  // a vt line's bytes before telnet escapes FFh
  ByteQueue in_;
  ByteQueue out_;
  std::vector<uint8_t> scratch_;
  Pacer pacer_;
  int modem_bits_ = 0;
  int64_t modem_checked_us_ = 0;
  bool modem_fresh_ = false;
  // The PC was idle since the last byte: the next one starts an answer and goes out at
  // once, the rest of it batched behind.
  bool answer_starts_ = false;
  bool modem_ioctl_ok_ = true;
  int mcr_ = -1;         // DTR and RTS as last set, -1 before the first
  int64_t format_ = -1;  // line format as last applied to the tty
  // Filled by each read before it is looked at: left unzeroed, its pages stay untouched
  // until a burst from the caller needs them.
  std::array<uint8_t, kChunk> raw_;
};

// Terminal modes (when `with_termios` and fd is a terminal) and status flags of fd, saved to
// be put back; returns a ticket, or -1 when fd cannot be read. `keep_dtr` puts the
// modes back without HUPCL, so the last close leaves DTR up and the call to the BBS.
int SaveModes(int fd, bool with_termios, bool keep_dtr);
// Puts one ticket's modes back and forgets them.
void PutBackModes(int ticket);
// Puts every saved mode back and keeps them, for another call.
void PutBackAllModes();

// Speed (the nearest standard one; 0 keeps it), data bits, parity and stop bits into a
// tty's modes.
void FormatTermios(struct termios& tio, uint32_t bps, int data_bits, pc::Parity parity,
                   int stop_bits);

}  // namespace host
