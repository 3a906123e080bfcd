// The whole emulated PC, wired to its host pieces. Door code reaches it through
// pc::M(); main.cpp and the test harness build it.
#pragma once

#include <array>
#include <csignal>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "pc/Bios.h"
#include "pc/Bus.h"
#include "pc/Cpu.h"
#include "pc/Dos.h"
#include "pc/HostInterfaces.h"
#include "pc/Memory.h"
#include "pc/Multiplex.h"
#include "pc/Pic8259.h"
#include "pc/Ports.h"
#include "pc/Runtime.h"
#include "pc/Uart16550.h"

namespace pc {

// The PC's standard COM ports: where each UART sits on the bus and the IRQ line it
// drives. DOS programs address them so, the door's driver among them.
constexpr std::array<uint16_t, 4> kComBase = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr std::array<int, 4> kComIrq = {4, 3, 4, 3};

struct MachineConfig {
  Clock* clock = nullptr;
  Display* display = nullptr;  // null: no local screen
  KeySource* keys = nullptr;   // null: no local keyboard
  ProgramRunner* runner = nullptr;
  HandedLines* handed_lines = nullptr;  // null: no line can be handed over
  CallLog* call_log = nullptr;          // null: events go nowhere
  CallFactsSink* call_facts = nullptr;  // null: nobody is told
  std::array<LineBackend*, 4> lines{};  // null: no UART behind that COM port
  std::array<int, 4> line_irq = kComIrq;
  Bios::Config bios;
  Dos::Config dos;
  // Mistakes the host found while wiring the call (a variable it does not know): the
  // door reports them with its own.
  std::vector<std::string> setup_warnings;
};

// BIOS ticks: 1193182 Hz / 65536, about 18.2 a second.
int64_t TicksAt(int64_t time_of_day_us);
int64_t TickStartUs(int64_t ticks);

class Machine : public Bus {
 public:
  // By value: a caller that moves its configuration in keeps no second environment.
  explicit Machine(MachineConfig cfg);
  ~Machine() override;

  Memory mem;
  Ports ports;
  Pic8259 master;
  Pic8259 slave;
  Cpu cpu;
  Bios bios;
  Dos dos;
  Multiplex mux;
  Runtime rt;
  std::array<std::unique_ptr<Uart16550>, 4> uarts;

  // Waits, keeping lines and keys serviced (INT 15h AH=86h, the console's delay).
  void DelayUs(int64_t us);
  // The key input's limits count whole seconds: while set, an idle wait may
  // last until the next whole second instead of the next tick.
  void SetIdleToWholeSecond(bool on) { whole_second_ = on; }
  // From a signal handler: end the program as the sysop's quit key does. The request
  // stays: the program's own end then waits for nobody (the exit report's key).
  void RequestTerminate() { terminate_ = true; }
  bool terminate_requested() const { return terminate_ != 0; }
  // From a signal handler (SIGCONT): the local screen is drawn anew at the next call.
  void RequestRedraw() { redraw_ = 1; }
  // The communications handle a drop file names: COM `port` (0 to 3) is wired to
  // it, unless the sysop gave that port a line already.
  enum class HandOver { kWired, kAlreadyWired, kFailed };
  HandOver AttachHandle(int port, HandedLines::Kind kind, int32_t handle, std::string* why);
  // The IRQ that COM `port`'s UART raises.
  int LineIrq(int port) const { return line_irq_[port]; }
  void LogEvent(const std::string& text) {
    if (call_log_) call_log_->Event(text);
  }
  void LogWarning(const std::string& text) {
    if (call_log_) call_log_->Warning(text);
  }
  void LogStartupMessage(const std::string& text, bool in_end) {
    if (call_log_) call_log_->StartupMessage(text, in_end);
  }
  void LogEndOwed(bool owed) {
    if (call_log_) call_log_->EndOwed(owed);
  }
  // The call's facts as the door knows them: it changes one where it learns it and
  // then tells the host.
  CallFacts& call_facts() { return call_facts_; }
  void ReportCallFacts() {
    if (call_facts_sink_) call_facts_sink_->Facts(call_facts_);
  }
  // What the door's status rows show while it draws them; cleared with them.
  void SetStatusRows(const StatusRows& rows) {
    status_rows_ = rows;
    status_shown_ = true;
  }
  void ClearStatusRows() { status_shown_ = false; }
  std::vector<std::string> HostWiringWarnings() {
    return call_facts_sink_ ? call_facts_sink_->WiringWarnings(call_facts_)
                            : std::vector<std::string>{};
  }
  // End of the program: flush the lines, leave the screen readable.
  void Shutdown();
  ScreenState Screen() const;
  bool local_keyboard() const { return keys_ && keys_->Present(); }
  // A local keyboard there now or one a viewer may bring later: no console at all
  // when false.
  bool local_console() const { return keys_ && (keys_->Present() || keys_->Served()); }
  const std::vector<std::string>& setup_warnings() const { return setup_warnings_; }
  Clock& clock() { return *clock_; }

  // Counters that benchmarks and tests read.
  uint64_t idle_waits = 0;
  uint64_t renders = 0;

 private:
  // The constructor's steps.
  void MapDevices();
  void InstallIrqHandlers();
  void RouteSoftwareInterrupts();
  void HookModels();

  void Service() override;
  // `ask_keys` false: the keyboard has nothing (the wait just now said so).
  void PumpHost(int64_t now, bool ask_keys = true);
  // Held output to the lines, and the lines' batches towards their peers.
  void FlushLines();
  void FeedKeys();
  void UpdateTicks(int64_t now);
  void UpdateIrqs();
  void DeliverInterrupts();
  void Idle(int64_t now, int64_t deadline);
  void Render(int64_t now);
  int64_t NextTickUs(int64_t now) const;

  Clock* clock_;
  Display* display_;
  KeySource* keys_;
  ProgramRunner* runner_;
  HandedLines* handed_lines_;
  CallLog* call_log_;
  CallFactsSink* call_facts_sink_;
  CallFacts call_facts_;
  StatusRows status_rows_;
  bool status_shown_ = false;
  std::array<LineBackend*, 4> lines_;
  std::array<int, 4> line_irq_;
  std::vector<std::string> setup_warnings_;
  std::deque<KeyEvent> pending_keys_;
  std::vector<KeyEvent> key_scratch_;
  std::vector<int> fds_;
  std::vector<bool> want_write_;
  int64_t next_pump_us_ = 0;
  int64_t tick_from_us_ = 0, tick_until_us_ = 0;  // host times of the tick word's value
  int64_t last_render_us_ = 0;
  int quiet_ = 0;
  bool in_service_ = false;
  bool whole_second_ = false;
  volatile std::sig_atomic_t terminate_ = 0;
  volatile std::sig_atomic_t redraw_ = 0;
  bool shut_down_ = false;
};

// The machine the door runs on. Inline: the door reaches it on every port access.
inline Machine* current_machine = nullptr;
inline Machine& M() {
  return *current_machine;
}
inline void SetMachine(Machine* m) {
  current_machine = m;
}

}  // namespace pc
