// The emulated PC's only view of the real world. src/host implements these for
// sockets, ttys and the sysop's terminal; tests implement them as fakes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pc {

// The parity bit a UART's line control sets.
enum class Parity : uint8_t { kNone, kEven, kOdd, kMark, kSpace };

// The far side of one UART: a telnet socket, a tty, standard input/output.
class LineBackend {
 public:
  virtual ~LineBackend() = default;
  // Received bytes waiting for the UART; returns how many were copied (0 when none).
  virtual size_t Read(uint8_t* buf, size_t max) = 0;
  // Offers bytes to the line; returns how many it took (0 when it cannot take more now).
  virtual size_t Write(const uint8_t* data, size_t n) = 0;
  // How many bytes one Write would take now, all of them, so that the UART may hold
  // them and hand them over together; 0 when each byte must be offered on its own.
  virtual size_t WriteCredit() { return 0; }
  // Pushes batched output towards the peer; called when the PC goes idle.
  virtual void Flush() {}
  struct ModemInputs {
    bool cts;  // the line can take more bytes now
    bool dcd;  // carrier, as the modem would report it
  };
  // The modem inputs now. The UART keeps the answer: it asks again after each of its
  // own calls into the line and at every pump of the machine.
  virtual ModemInputs ReadModemInputs() = 0;
  // Modem control from the UART's MCR.
  virtual void SetModemControl(bool dtr, bool rts) {
    (void)dtr;
    (void)rts;
  }
  // Speed and format from the divisor latch and line control register.
  virtual void SetLineFormat(uint32_t bps, int data_bits, Parity parity, int stop_bits) {
    (void)bps;
    (void)data_bits;
    (void)parity;
    (void)stop_bits;
  }
  // Descriptor to wait on while idle (-1 for none). `want_write` is set when the
  // backend holds output it could not yet hand on.
  virtual int PollFd() const { return -1; }
  virtual bool WantsWrite() const { return false; }
  // Called after the descriptor became ready (or on any wake-up): take input in.
  virtual void Pump() {}
  // Earliest host time (microseconds, Clock::NowUs scale) at which the backend's
  // state changes by itself, for example a paced line freeing room; 0 for none.
  virtual int64_t NextEventUs() const { return 0; }
};

// One keyboard event: a BIOS word (scan code high, character low), or Ctrl-Break.
struct KeyEvent {
  uint16_t word = 0;
  bool ctrl_break = false;
};

// The sysop's keyboard.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // Appends decoded keys that are available now; never blocks.
  virtual void Poll(std::vector<KeyEvent>& out) = 0;
  virtual int PollFd() const { return -1; }
  // True when Poll has nothing to do while PollFd is not readable and no event is due:
  // a wait that woke for something else need not ask.
  virtual bool OnlyWhenReadable() const { return false; }
  // Host time at which a held byte resolves by itself (a lone ESC becoming the Esc
  // key), 0 for none.
  virtual int64_t NextEventUs() const { return 0; }
  // False when nobody sits at a local keyboard: a wait for a key returns at once.
  virtual bool Present() const { return true; }
  // True for a keyboard served to viewers that may come at any time (a console on a
  // socket), present or not just now.
  virtual bool Served() const { return false; }
};

// The door's two status rows as it describes them, for a display with no room for both:
// their texts in the order the rows show them, the top row's first.
struct StatusField {
  std::string text;    // CP437
  std::string brief;   // a shorter form where the row is short; empty: none
  bool whole = false;  // never shortened or left out: a count, the time left, a hot key
};
struct StatusRows {
  std::vector<StatusField> fields;
  uint8_t attr = 0x70;
  bool operator==(const StatusRows&) const = default;
};
inline bool operator==(const StatusField& a, const StatusField& b) {
  return a.text == b.text && a.brief == b.brief && a.whole == b.whole;
}

// What a display needs to draw the text screen.
struct ScreenState {
  const uint8_t* text = nullptr;       // 80x25 cells of (character, attribute)
  int video_mode = 3;                  // 3 colour, 7 monochrome
  int cursor_row = 0;                  // 0-based screen row
  int cursor_col = 0;                  // 0-based screen column
  uint16_t cursor_shape = 0x0607;      // start line high byte, end line low byte
  bool blink_enabled = true;           // bit 7 blinks (true) or gives a bright background
  const StatusRows* status = nullptr;  // rows 24 and 25 as the door describes them, if it has
};

class Display {
 public:
  virtual ~Display() = default;
  virtual void Render(const ScreenState& s) = 0;
  virtual void Beep() {}
  // Hands the terminal over to a child program and takes it back.
  virtual void Suspend() {}
  virtual void Resume() {}
  // The terminal may have been used meanwhile (the program was stopped and is
  // continued): its modes are set again and the whole screen is drawn anew.
  virtual void Redraw() {}
  // The program ends: leave the last screen readable and the terminal as it was.
  virtual void Close(const ScreenState& s) { (void)s; }
  virtual bool Present() const { return true; }
  // Descriptor to wait on while idle (-1 for none): readable when the display has work
  // of its own, such as a terminal that was resized.
  virtual int PollFd() const { return -1; }
  // Called at every pump of the machine, after a wait too: the display looks after its
  // terminal.
  virtual void Pump() {}
};

// Local wall clock and the one place where the machine blocks.
// One day, as the clock's time of day and DOS count it.
constexpr int32_t kSecondsPerDay = 86400;
constexpr int64_t kUsPerDay = int64_t{kSecondsPerDay} * 1000000;

class Clock {
 public:
  virtual ~Clock() = default;
  // Microseconds since 1970-01-01 00:00 local time (so time of day = NowUs mod a day).
  virtual int64_t NowUs() = 0;
  // Blocks until `deadline_us` or until one of `fds` is ready (read, or write for the
  // flags set in `want_write`). A virtual clock simply advances to the deadline.
  // Returns kTimedOut when the deadline passed with no descriptor ready; any other
  // value (a count of ready descriptors, or kUnknown) means "look at everything".
  static constexpr int kTimedOut = 0;
  static constexpr int kUnknown = -1;
  virtual int WaitUntil(int64_t deadline_us, const std::vector<int>& fds,
                        const std::vector<bool>& want_write) = 0;
  // After a wait that reported a count: whether fds[index] was one of them. A clock
  // that cannot tell says yes.
  virtual bool WasReady(size_t /*index*/) const { return true; }
};

// Running a program to completion, for the DOS shell.
class ProgramRunner {
 public:
  virtual ~ProgramRunner() = default;
  // Starts `program` with `args` in `cwd`; returns false when it cannot be started.
  virtual bool Start(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd) = 0;
  // True once the started program has ended.
  virtual bool Finished() = 0;
  // Descriptor that becomes readable when the child ends (-1: poll Finished()).
  virtual int PollFd() const { return -1; }
  // The program is ended (a hang-up, then by force) and Finished() is true after.
  virtual void Stop() {}
};

// The caller's line that the BBS hands over by number, as a program under Windows
// gets an inherited handle: the host checks it and gives the far end for it.
class HandedLines {
 public:
  enum class Kind { kSerial, kTelnet };
  virtual ~HandedLines() = default;
  // The far end for `handle`, kept by the provider for the rest of the run; null
  // with a short reason ("is not an open descriptor") when it is not the caller's.
  virtual LineBackend* Open(Kind kind, int32_t handle, std::string* why) = 0;
};

// What the door knows of its call. The door changes a fact where it learns it (the
// drop file at start-up, the minutes at each refresh of its status rows, its port
// when the driver takes or leaves it, the reason at the end) and tells the host the
// whole set; the host learns these from here only, never from the screen or a device.
struct CallFacts {
  int node = 1;        // the drop file's node number
  std::string caller;  // the caller's name, CP437
  std::string alias;
  int level = 0;           // security level
  bool known = false;      // start-up has read the drop file: the facts are the call's
  int minutes_left = 0;    // as the status rows count them
  int32_t speed = 0;       // bps; 0 for a local call
  bool local = true;       // no caller on a line: the call is the console's
  int com_port = 0;        // the port the drop file names (1 to 4), 0 for none
  int irq = 0;             // the IRQ the door's driver listens on
  bool line_open = false;  // the door's driver serves a UART on its port
  std::string end_reason;  // why the call ended, once it has
};

class CallFactsSink {
 public:
  virtual ~CallFactsSink() = default;
  virtual void Facts(const CallFacts& facts) = 0;
  // What the host finds wrong in its own wiring for a call with these facts (a port
  // the drop file names that no line is behind): the door says them with its own
  // warnings before the call starts.
  virtual std::vector<std::string> WiringWarnings(const CallFacts& facts) {
    (void)facts;
    return {};
  }
};

// Where the sysop reads about calls. The door says what happened in one line of
// text; the host puts the time and the call's facts before it and writes it where
// the sysop asked.
class CallLog {
 public:
  virtual ~CallLog() = default;
  virtual void Event(const std::string& text) = 0;
  // A wiring mistake that would otherwise fail in silence.
  virtual void Warning(const std::string& text) = 0;
  // A start-up message the door wrote on its local console, one line, CP437; `in_end`
  // when the call's end line will carry it (the failure that ends the start-up).
  virtual void StartupMessage(const std::string& text, bool in_end) {
    (void)text;
    (void)in_end;
  }
  // Whether an end line is owed should the process be ended from outside (a signal
  // the door does not handle) before the door writes its own end.
  virtual void EndOwed(bool owed) { (void)owed; }
};

}  // namespace pc
