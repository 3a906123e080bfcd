// Fakes for the host pieces and an in-process run of the whole program on a
// fresh emulated PC with a virtual clock.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pc/Machine.h"
#include "pc/VirtualClock.h"

namespace testsupport {

// A caller's line with scripted input and captured output.
class FakeLine : public pc::LineBackend {
 public:
  explicit FakeLine(pc::VirtualClock& clock) : clock_(clock) {}

  // Bytes the caller sends, available from `at_us` (0: at once).
  void Send(const std::string& bytes, int64_t at_us = 0);
  // Carrier drops at `at_us` (0: now).
  void HangUp(int64_t at_us = 0);

  size_t Read(uint8_t* buf, size_t max) override;
  size_t Write(const uint8_t* data, size_t n) override;
  bool Carrier() const;
  // After a hang-up CTS stays on, as a modem's does, so the door reaches its carrier test.
  ModemInputs ReadModemInputs() override {
    ++modem_reads;
    return {cts || !Carrier(), Carrier()};
  }
  size_t WriteCredit() override { return credit; }
  void SetModemControl(bool d, bool r) override {
    dtr = d;
    rts = r;
  }
  void SetLineFormat(uint32_t b, int d, pc::Parity p, int s) override {
    bps = b;
    data_bits = d;
    parity = p;
    stop_bits = s;
  }

  std::string sent;  // everything the door transmitted
  bool cts = true;
  int modem_reads = 0;
  size_t credit = 0;  // bytes the UART may hold back and hand over in one write
  bool dtr = false, rts = false;
  uint32_t bps = 0;
  int data_bits = 0, stop_bits = 0;
  pc::Parity parity = pc::Parity::kNone;
  size_t pending() const;

 private:
  struct Chunk {
    int64_t at;
    std::string bytes;
  };
  pc::VirtualClock& clock_;
  std::deque<Chunk> input_;
  int64_t hangup_at_ = -1;
};

// The sysop's keyboard with scripted keys.
class FakeKeys : public pc::KeySource {
 public:
  explicit FakeKeys(pc::VirtualClock& clock) : clock_(clock) {}
  void Poll(std::vector<pc::KeyEvent>& out) override;
  bool Present() const override { return present; }

  // Ordinary characters (each as its BIOS word with scan code 0).
  void Type(const std::string& text, int64_t at_us = 0);
  // An extended key by scan code (character 0).
  void Extended(uint8_t scan, int64_t at_us = 0);
  void Break(int64_t at_us = 0);
  // SIGTERM, SIGINT or SIGQUIT reaching the door at `at_us`, as its signal handler asks.
  void Terminate(int64_t at_us);
  bool present = true;
  // As a terminal handed to a child program: keys stay in it until it is back.
  bool held = false;

 private:
  struct Key {
    int64_t at;
    pc::KeyEvent ev;
  };
  pc::VirtualClock& clock_;
  std::deque<Key> keys_;
  int64_t terminate_at_ = -1;
};

class FakeDisplay : public pc::Display {
 public:
  void Render(const pc::ScreenState&) override { ++renders; }
  void Beep() override { ++beeps; }
  void Close(const pc::ScreenState&) override { ++closes; }
  int renders = 0, beeps = 0, closes = 0;
};

// The call's facts as the door tells them, each report kept; passed on to `next`.
class RecordedFacts : public pc::CallFactsSink {
 public:
  void Facts(const pc::CallFacts& f) override {
    seen.push_back(f);
    if (next) next->Facts(f);
  }
  std::vector<std::string> WiringWarnings(const pc::CallFacts& f) override {
    return next ? next->WiringWarnings(f) : std::vector<std::string>{};
  }
  // The facts as last told (the defaults before any report).
  pc::CallFacts last() const { return seen.empty() ? pc::CallFacts{} : seen.back(); }
  std::vector<pc::CallFacts> seen;
  pc::CallFactsSink* next = nullptr;
};

struct PcOptions {
  int64_t start_us = pc::VirtualClock::At(12, 0, 0);
  bool com1 = false;  // a caller's line behind COM1
  int com1_irq = 4;
  bool local_keyboard = true;
  int video_mode = 3;
  bool ega = true;
  std::string cwd;  // host folder that is the current directory (default: a new temp dir)
  pc::HandedLines* handed_lines = nullptr;
  pc::CallLog* call_log = nullptr;
  pc::CallFactsSink* call_facts = nullptr;  // told besides TestPc::facts
  std::map<std::string, std::string> env;   // besides COMSPEC
  pc::HostFiles* files = nullptr;           // DOS's host files (default: the host's own)
};

// A fresh emulated PC with fakes, installed as pc::M() for its lifetime.
class TestPc {
 public:
  explicit TestPc(const PcOptions& opt = PcOptions());
  ~TestPc();

  pc::Machine& m() { return *machine_; }
  pc::VirtualClock clock;
  FakeKeys keys;
  FakeDisplay display;
  FakeLine line;
  RecordedFacts facts;
  std::string cwd;

  // Runs the program with these command-line words; returns the exit code.
  int Run(const std::vector<std::string>& args);

  // Screen row (1..25) as text, trailing blanks kept (80 characters).
  std::string Row(int row) const;
  uint8_t AttrAt(int col, int row) const;
  char CharAt(int col, int row) const;
  // The whole screen, rows joined with '\n', trailing blanks trimmed.
  std::string ScreenText() const;

  // Writes a file under cwd (folders made as needed).
  void WriteFile(const std::string& rel, const std::string& bytes);

 private:
  std::unique_ptr<pc::Machine> machine_;
  bool own_dir_ = false;
};

std::string ReadWholeFile(const std::string& path);
std::string MakeTempDir();
// A host path written as on POSIX, as this host writes it: on Windows, "\\" between
// folders, and a path from the root on C:.
std::string HostPath(const std::string& posix);
// The host's command interpreter, as COMSPEC names it: /bin/sh, or Windows' cmd.exe.
std::string ShellPath();

}  // namespace testsupport
