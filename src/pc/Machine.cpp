#include "pc/Machine.h"

#include <cstdio>
#include <utility>

namespace pc {

namespace {

constexpr int64_t kPumpIntervalUs = 1000;
constexpr int64_t kRenderIntervalUs = 20000;
// A wait at least this long draws the screen first.
constexpr int64_t kLongWaitUs = 2000;
// ... once this much of it has passed with nothing coming: a key typed the moment the
// last answer arrived (typed ahead, pasted) is answered without waiting for a drawing.
constexpr int64_t kDrawAfterUs = 1000;
// Services in a row without activity before the machine calls the door idle.
constexpr int kQuietServices = 2;
// Calls in the quiet window after a wake-up that brought only the tick.
constexpr uint32_t kCallsAfterTick = 32;

int64_t TimeOfDay(int64_t now) {
  int64_t t = now % kUsPerDay;
  return t < 0 ? t + kUsPerDay : t;
}

Bios::Config BiosConfig(const MachineConfig& cfg) {
  Bios::Config b = cfg.bios;
  b.keyboard_present = cfg.keys && cfg.keys->Present();
  return b;
}

}  // namespace

int64_t TicksAt(int64_t tod_us) {
  return tod_us * 1193182 / 65536 / 1000000;
}

int64_t TickStartUs(int64_t ticks) {
  // The first microsecond at which TicksAt reaches `ticks`.
  int64_t us = (ticks * 65536 * 1000000 + 1193181) / 1193182;
  while (TicksAt(us) < ticks) ++us;
  return us;
}

Machine::Machine(MachineConfig cfg)
    : mem(*this),
      ports(*this),
      master(0x08, 0xB8),
      slave(0x70, 0xBD),
      cpu(*this, mem),
      bios(*this, mem, ports, BiosConfig(cfg)),
      dos(*this, *cfg.clock, std::move(cfg.dos)),
      rt(cpu),
      clock_(cfg.clock),
      display_(cfg.display && cfg.display->Present() ? cfg.display : nullptr),
      keys_(cfg.keys),
      runner_(cfg.runner),
      handed_lines_(cfg.handed_lines),
      call_log_(cfg.call_log),
      call_facts_sink_(cfg.call_facts),
      lines_(cfg.lines),
      line_irq_(cfg.line_irq),
      setup_warnings_(std::move(cfg.setup_warnings)) {
  MapDevices();
  InstallIrqHandlers();
  RouteSoftwareInterrupts();
  HookModels();
  UpdateTicks(clock_->NowUs());
}

void Machine::MapDevices() {
  ports.Map(pic::kMasterCommand, 2, &master);
  ports.Map(pic::kSlaveCommand, 2, &slave);
  for (int i = 0; i < 4; ++i) {
    if (!lines_[i]) continue;
    uarts[i] = std::make_unique<Uart16550>(kComBase[i], lines_[i], this);
    uarts[i]->MapInto(ports);
  }
}

void Machine::InstallIrqHandlers() {
  // The BIOS's own handlers for the hardware interrupts: acknowledge and return.
  for (int irq = 0; irq < 16; ++irq) {
    uint8_t vec = static_cast<uint8_t>(irq < 8 ? 0x08 + irq : 0x70 + irq - 8);
    FarPtr p = cpu.RegisterHandler("bios.irq" + std::to_string(irq), [this, irq] {
      if (irq >= 8) ports.Out(pic::kSlaveCommand, pic::kNonSpecificEoi);
      ports.Out(pic::kMasterCommand, pic::kNonSpecificEoi);
    });
    cpu.SetVector(vec, p);
  }
}

void Machine::RouteSoftwareInterrupts() {
  // Every software interrupt the PC answers, and who answers it, in one place. A
  // multitasker that is presented answers its probes first.
  const struct {
    uint8_t vector;
    Cpu::SoftwareInterrupt answer;
  } routes[] = {
      {0x10, [this](Regs& r) { return bios.Video(r); }},
      {0x15, [this](Regs& r) { return mux.Int15(r) || bios.Wait(r); }},
      {0x16, [this](Regs& r) { return bios.Keyboard(r); }},
      {0x21, [this](Regs& r) { return mux.Int21(r) || dos.Int21(r); }},
      {0x2F, [this](Regs& r) { return mux.Int2F(r); }},
  };
  for (const auto& route : routes) cpu.AnswerInterrupt(route.vector, route.answer);
}

// What the CPU, BIOS and DOS models need of the machine: idle for HLT, the host's display
// and clock, the lines and keys around a child program, and service while DOS waits for one.
void Machine::HookModels() {
  cpu.on_halt = [this](const Regs& r, uint16_t trailing) {
    mux.OnHalt(r, trailing);
    // HLT waits for the next interrupt; the timer's comes within a tick.
    int64_t now = clock_->NowUs();
    Idle(now, now + TickStartUs(TicksAt(TimeOfDay(now)) + 1) - TimeOfDay(now));
  };
  bios.on_beep = [this] {
    if (display_) display_->Beep();
  };
  bios.on_wait_us = [this](int64_t us) { DelayUs(us); };
  dos.SetRunner(runner_);
  // The child takes the terminal over: it must find the screen as the door last drew it.
  dos.before_exec = [this] {
    FlushLines();
    Render(clock_->NowUs());
  };
  // Keys typed while the program had the terminal were not the machine's to take: take
  // them now, before the door looks, or a caller's byte that came meanwhile goes first.
  dos.after_exec = [this] { PumpHost(clock_->NowUs()); };
  dos.service_while_waiting = [this] {
    int64_t now = clock_->NowUs();
    Idle(now, NextTickUs(now));
    // Asked to end while a program runs: it is hung up and the terminal comes back first.
    if (terminate_ && !rt.ending()) {
      if (runner_) runner_->Stop();
      rt.Halt(0);
    }
  };
}

Machine::~Machine() {
  if (current_machine == this) current_machine = nullptr;
}

void Machine::UpdateTicks(int64_t now) {
  // Most calls fall inside the tick already stored: spare the divisions.
  if (now >= tick_from_us_ && now < tick_until_us_) return;
  int64_t tod = TimeOfDay(now);
  int64_t ticks = TicksAt(tod);
  tick_from_us_ = now - (tod - TickStartUs(ticks));
  tick_until_us_ = now + (std::min(TickStartUs(ticks + 1), kUsPerDay) - tod);
  uint32_t a = Memory::Linear(bda::kSegment, bda::kTimerTicks);
  uint32_t old = mem.RawD(a);
  if (static_cast<uint32_t>(ticks) < old)
    mem.Raw(Memory::Linear(bda::kSegment, bda::kTimerOverflow)) = 1;
  mem.RawSetD(a, static_cast<uint32_t>(ticks));
}

int64_t Machine::NextTickUs(int64_t now) const {
  int64_t tod = TimeOfDay(now);
  int64_t next = TickStartUs(TicksAt(tod) + 1);
  if (next >= kUsPerDay) next = kUsPerDay;
  return now + (next - tod);
}

void Machine::FeedKeys() {
  while (!pending_keys_.empty()) {
    const KeyEvent& k = pending_keys_.front();
    if (k.ctrl_break) {
      bios.SignalBreak();
    } else if (!bios.PushKey(k.word)) {
      break;  // the BIOS buffer is full; the rest waits its turn, nothing is lost
    }
    pending_keys_.pop_front();
    activity_ = true;
  }
}

void Machine::FlushLines() {
  for (int i = 0; i < 4; ++i) {
    if (uarts[i]) uarts[i]->FlushTransmit();
    if (lines_[i]) lines_[i]->Flush();
  }
}

Machine::HandOver Machine::AttachHandle(int port, HandedLines::Kind kind, int32_t handle,
                                        std::string* why) {
  if (uarts[port]) return HandOver::kAlreadyWired;
  LineBackend* line = handed_lines_ ? handed_lines_->Open(kind, handle, why) : nullptr;
  if (!line) {
    if (!handed_lines_) *why = "cannot be handed over here";
    return HandOver::kFailed;
  }
  lines_[port] = line;
  line_irq_[port] = kComIrq[port];
  uarts[port] = std::make_unique<Uart16550>(kComBase[port], line, this);
  uarts[port]->MapInto(ports);
  return HandOver::kWired;
}

void Machine::PumpHost(int64_t now, bool ask_keys) {
  next_pump_us_ = now + kPumpIntervalUs;
  for (int i = 0; i < 4; ++i) {
    if (!uarts[i]) continue;
    uarts[i]->FlushTransmit();
    lines_[i]->Pump();
    if (uarts[i]->Pump()) activity_ = true;
  }
  if (display_) display_->Pump();
  if (keys_ && ask_keys) {
    key_scratch_.clear();
    keys_->Poll(key_scratch_);
    for (const KeyEvent& k : key_scratch_) pending_keys_.push_back(k);
    bios.set_keyboard_present(keys_->Present());
  }
  FeedKeys();
}

void Machine::UpdateIrqs() {
  for (int i = 0; i < 4; ++i) {
    if (!uarts[i]) continue;
    int irq = line_irq_[i];
    (irq < 8 ? master : slave).SetLine(irq & 7, uarts[i]->InterruptLine());
  }
  // Several ports may share a line: any one raising it holds it up.
  request_ = false;
  for (int i = 0; i < 4; ++i) {
    if (uarts[i] && uarts[i]->InterruptLine()) {
      int irq = line_irq_[i];
      (irq < 8 ? master : slave).SetLine(irq & 7, true);
      request_ = true;
    }
  }
  master.SetLine(pic::kCascadeIrq, slave.Pending() >= 0);
}

void Machine::DeliverInterrupts() {
  for (int guard = 0; guard < 8; ++guard) {
    if (!cpu.InterruptsEnabled() || cpu.InHandler()) return;
    // No device raised its line since the last look found every line down: the
    // controllers hold nothing to deliver.
    if (!request_) return;
    UpdateIrqs();
    int m = master.Pending();
    if (m < 0) return;
    uint8_t vec;
    if (m == pic::kCascadeIrq) {
      int s = slave.Pending();
      if (s < 0) return;
      master.Acknowledge(m);
      vec = slave.Acknowledge(s);
    } else {
      vec = master.Acknowledge(m);
    }
    activity_ = true;
    cpu.DeliverHardware(vec);
  }
}

void Machine::Render(int64_t now) {
  last_render_us_ = now;
  if (!display_ || !mem.TakeVideoDirty()) return;
  ++renders;
  display_->Render(Screen());
}

ScreenState Machine::Screen() const {
  ScreenState s;
  s.text = mem.Text(bios.text_segment());
  s.video_mode = bios.video_mode();
  s.cursor_row = bios.cursor_row();
  s.cursor_col = bios.cursor_col();
  s.cursor_shape = bios.cursor_shape();
  s.blink_enabled = bios.blink_enabled();
  if (status_shown_) s.status = &status_rows_;
  return s;
}

void Machine::Idle(int64_t now, int64_t deadline) {
  ++idle_waits;
  FlushLines();
  if (keys_ && keys_->NextEventUs() > 0) deadline = std::min(deadline, keys_->NextEventUs());
  fds_.clear();
  want_write_.clear();
  for (LineBackend* l : lines_) {
    if (!l) continue;
    if (l->NextEventUs() > 0) deadline = std::min(deadline, l->NextEventUs());
    if (l->PollFd() >= 0) {
      fds_.push_back(l->PollFd());
      want_write_.push_back(l->WantsWrite());
    }
  }
  size_t keys_at = fds_.size();  // the keyboard's place among the descriptors, if any
  if (keys_ && keys_->PollFd() >= 0 && pending_keys_.empty()) {
    fds_.push_back(keys_->PollFd());
    want_write_.push_back(false);
  }
  bool keys_waited = fds_.size() > keys_at;
  // A wake-up for the caller's byte goes straight on to it: a keyboard the wait saw
  // idle is not read on the way (one system call fewer in front of the answer); the
  // next pump or wait looks at it again.
  auto ask_keys = [&](int woke) {
    return !(keys_waited && woke > 0 && keys_->OnlyWhenReadable() && keys_->NextEventUs() == 0 &&
             !clock_->WasReady(keys_at));
  };
  if (runner_ && runner_->PollFd() >= 0) {
    fds_.push_back(runner_->PollFd());
    want_write_.push_back(false);
  }
  if (display_ && display_->PollFd() >= 0) {
    fds_.push_back(display_->PollFd());
    want_write_.push_back(false);
  }
  // Drawing costs more than a short wait (a paced line's next byte): before one of
  // those, only once an interval, as while busy.
  bool long_wait = deadline - now >= kLongWaitUs;
  if (long_wait && display_ && mem.VideoDirty()) {
    int woke = clock_->WaitUntil(now + kDrawAfterUs, fds_, want_write_);
    int64_t after = clock_->NowUs();
    UpdateTicks(after);
    if (woke != Clock::kTimedOut) {
      PumpHost(after, ask_keys(woke));
      return;
    }
    now = after;
  }
  if (long_wait || now - last_render_us_ >= kRenderIntervalUs) Render(now);
  bool timed_event = keys_ && keys_->NextEventUs() > 0;
  for (LineBackend* l : lines_)
    if (l && l->NextEventUs() > 0) timed_event = true;
  int woke = Clock::kUnknown;
  if (deadline > now) woke = clock_->WaitUntil(deadline, fds_, want_write_);
  int64_t after = clock_->NowUs();
  // The screen was drawn just before the wait: what a wake-up brings (an answer to a
  // key) reaches the line before the next drawing, due one interval on or at the next wait.
  if (long_wait) last_render_us_ = after;
  UpdateTicks(after);
  // A wait that brought nothing skips the next pump, yet the modem inputs may have moved
  // meanwhile outside the lines' calls (a tty's CTS or DCD): each UART asks again.
  for (auto& uart : uarts)
    if (uart) uart->RefreshModemInputs();
  // Only the tick came: no descriptor is ready and nothing falls due by itself, so
  // there is nothing to fetch; the next regular pump is a full interval away.
  if (woke == Clock::kTimedOut && !timed_event && pending_keys_.empty()) {
    next_pump_us_ = after + kPumpIntervalUs;
    // The door was polling when it slept and nothing has come for it: one short quiet
    // window is proof enough that it polls on, and it sleeps again sooner.
    countdown_ = kCallsAfterTick;
    quiet_ = kQuietServices - 1;
  } else {
    PumpHost(after, ask_keys(woke));
  }
}

void Machine::Service() {
  bool periodic = !urgent_;
  countdown_ = kCallsPerService;
  urgent_ = false;
  if (in_service_) return;
  in_service_ = true;
  struct Leave {
    bool& flag;
    ~Leave() { flag = false; }
  } leave{in_service_};

  int64_t now = clock_->NowUs();
  UpdateTicks(now);
  if (now >= next_pump_us_) PumpHost(now);
  if (periodic) {
    if (activity_) {
      quiet_ = 0;
      activity_ = false;
    } else if (++quiet_ >= kQuietServices) {
      quiet_ = 0;
      int64_t deadline = NextTickUs(now);
      if (whole_second_) deadline = now + (1000000 - TimeOfDay(now) % 1000000);
      Idle(now, deadline);
    } else {
      // A whole window went by with nothing happening: a short one more proves it.
      countdown_ = kCallsAfterTick;
    }
  }
  if (redraw_ && display_) {
    redraw_ = 0;
    display_->Redraw();
  }
  if (display_ && now - last_render_us_ >= kRenderIntervalUs) Render(now);
  if (terminate_ && !rt.ending() && !cpu.InHandler()) {
    in_service_ = false;
    rt.Halt(0);
  }
  DeliverInterrupts();
}

void Machine::DelayUs(int64_t us) {
  int64_t end = clock_->NowUs() + us;
  for (;;) {
    int64_t now = clock_->NowUs();
    if (now >= end) break;
    Idle(now, std::min(end, NextTickUs(now)));
    DeliverInterrupts();
  }
}

void Machine::Shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  FlushLines();
  if (display_) display_->Close(Screen());
}

}  // namespace pc
