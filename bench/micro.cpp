// Micro-benchmarks of the door's hot paths, on the real emulated PC: the local ANSI
// interpreter, DoorWrite through the UART model (and on through the telnet layer to
// a socket), the text-file reader, a full repaint of the caller's screen and the local
// console's frames.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "door/base/CallerRecord.h"
#include "door/base/LocalConsole.h"
#include "door/base/Module.h"
#include "door/base/TextFile.h"
#include "door/console/Ansi.h"
#include "door/console/DoorOutput.h"
#include "door/serial/Serial.h"
#include "door/sysop/LocalKeys.h"
#include "host/line/LineStream.h"
#include "host/system/HostClock.h"
#include "host/system/NativeFiles.h"
#include "host/terminal/FrameEncoder.h"
#include "pc/Machine.h"

namespace {

// A screen file's kind of text: colour changes, words, CR LF, lines under 80 columns.
std::string ScreenText(size_t size) {
  static const char* kColours[] = {"\x1B[0;1;33;40m", "\x1B[0;36;40m", "\x1B[0;1;32;44m",
                                   "\x1B[0;37;40m"};
  std::string out;
  for (int line = 0; out.size() < size; ++line) {
    out += kColours[line % 4];
    out += "  \xFE Command ";
    out += static_cast<char>('A' + line % 26);
    out += kColours[(line + 1) % 4];
    out += "  The quick brown fox jumps over the lazy dog, 0123456789.\r\n";
  }
  out.resize(size);
  return out;
}

// The same text cut into its lines, as the screen-file reader hands them on.
std::vector<std::string> ScreenLines(size_t size) {
  const std::string text = ScreenText(size);
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return lines;
}

void PerByte(benchmark::State& state, uint64_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["ns/byte"] = benchmark::Counter(
      static_cast<double>(bytes), benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
      benchmark::Counter::kIs1000);
}

// The far side of a UART that takes every byte at once: the door's cost alone.
class NullLine : public pc::LineBackend {
 public:
  size_t Read(uint8_t*, size_t) override { return 0; }
  size_t Write(const uint8_t*, size_t n) override {
    bytes += n;
    return n;
  }
  ModemInputs ReadModemInputs() override { return {true, true}; }
  uint64_t bytes = 0;
};

// Reads and discards everything from the caller's end of a socket pair.
class Drain {
 public:
  explicit Drain(int fd)
      : fd_(fd), thread_([this] {
          char buf[1 << 16];
          while (read(fd_, buf, sizeof buf) > 0) {
          }
        }) {}
  ~Drain() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }

 private:
  int fd_;
  std::thread thread_;
};

// A fresh PC with the door's console set up as during a call: the window of rows
// 1 to 23 and, when a line is given, the serial port open to a remote caller.
class Pc {
 public:
  explicit Pc(pc::LineBackend* line) {
    pc::MachineConfig cfg;
    cfg.clock = &clock_;
    cfg.lines[0] = line;
    cfg.dos.files = &host::NativeFiles();
    cfg.dos.host_cwd = std::filesystem::temp_directory_path().string();
    cfg.dos.env["COMSPEC"] = "/bin/sh";
    machine_ = std::make_unique<pc::Machine>(cfg);
    pc::SetMachine(machine_.get());
    door::ResetAllModules();
    door::Window(1, 1, 80, 25);
    door::ClrScr();
    door::Window(1, 1, 80, 23);
    if (line) {
      door::SerialOpen(1);
      door::Caller.BaudRate = 38400;
    }
    door::Caller.AnsiGraphics = true;
  }
  ~Pc() {
    machine_->Shutdown();
    pc::SetMachine(nullptr);
  }

 private:
  host::HostClock clock_;
  std::unique_ptr<pc::Machine> machine_;
};

// A telnet line over a socket pair, as a caller over telnet would have it.
struct TelnetLine {
  TelnetLine() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::abort();
    host::StreamSetup s;
    s.in_fd = s.out_fd = sv[0];
    s.own_fd = true;
    s.options.telnet = true;
    line = std::make_unique<host::StreamLine>(s, clock);
    drain = std::make_unique<Drain>(sv[1]);
  }
  host::HostClock clock;
  std::unique_ptr<host::StreamLine> line;
  std::unique_ptr<Drain> drain;
};

void BM_AnsiPutChar(benchmark::State& state) {
  Pc pc(nullptr);
  const std::string text = ScreenText(64 * 1024);
  for (auto _ : state) {
    for (char c : text) door::AnsiPutChar(static_cast<uint8_t>(c));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["ns/byte"] = benchmark::Counter(
      static_cast<double>(state.iterations() * text.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_AnsiPutChar)->Unit(benchmark::kMillisecond);

void BM_AnsiPutString(benchmark::State& state) {
  Pc pc(nullptr);
  const std::string text = ScreenText(64 * 1024);
  for (auto _ : state) door::AnsiPutString(text);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["ns/byte"] = benchmark::Counter(
      static_cast<double>(state.iterations() * text.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_AnsiPutString)->Unit(benchmark::kMillisecond);

// DoorWrite of screen lines: the local interpreter plus the UART model, byte by byte.
void DoorWriteLines(benchmark::State& state, pc::LineBackend* line) {
  Pc pc(line);
  const std::vector<std::string> lines = ScreenLines(64 * 1024);
  for (auto _ : state) {
    for (const std::string& l : lines) door::DoorWrite(l);
  }
  PerByte(state, state.iterations() * 64 * 1024);
}

void BM_DoorWrite_Uart(benchmark::State& state) {
  NullLine line;
  DoorWriteLines(state, &line);
}
BENCHMARK(BM_DoorWrite_Uart)->Unit(benchmark::kMillisecond);

void BM_DoorWrite_UartTelnet(benchmark::State& state) {
  TelnetLine t;
  DoorWriteLines(state, t.line.get());
}
BENCHMARK(BM_DoorWrite_UartTelnet)->Unit(benchmark::kMillisecond);

// The byte-by-byte rule's share: the same screen lines through the UART alone, and
// handed to the line whole, as they would go without the UART's registers between.
void SerialLines(benchmark::State& state, bool through_uart) {
  TelnetLine t;
  Pc pc(t.line.get());
  const std::vector<std::string> lines = ScreenLines(64 * 1024);
  size_t bytes = 0;
  for (const std::string& l : lines) bytes += l.size();
  for (auto _ : state) {
    for (const std::string& l : lines) {
      if (through_uart) {
        door::SerialPutString(l);
      } else {
        t.line->Write(reinterpret_cast<const uint8_t*>(l.data()), l.size());
      }
    }
  }
  PerByte(state, state.iterations() * bytes);
}

void BM_SerialPutString_Telnet(benchmark::State& state) {
  SerialLines(state, true);
}
BENCHMARK(BM_SerialPutString_Telnet)->Unit(benchmark::kMillisecond);

void BM_LineWrite_Telnet(benchmark::State& state) {
  SerialLines(state, false);
}
BENCHMARK(BM_LineWrite_Telnet)->Unit(benchmark::kMillisecond);

void BM_TextFileReadText(benchmark::State& state) {
  Pc pc(nullptr);
  std::string path = (std::filesystem::temp_directory_path() /
                      ("kovari-bench-" + std::to_string(getpid()) + ".txt"))
                         .string();
  const std::string text = ScreenText(256 * 1024);
  {
    std::ofstream f(path, std::ios::binary);
    f << text;
  }
  size_t lines = 0;
  for (auto _ : state) {
    door::TextFile f;
    if (!f.Open(path)) {
      state.SkipWithError("cannot open the text file");
      break;
    }
    while (!f.AtEnd()) {
      benchmark::DoNotOptimize(f.ReadText());
      ++lines;
    }
  }
  std::remove(path.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TextFileReadText)->Unit(benchmark::kMillisecond);

// The 23 rows of a busy screen (a colour change every few cells) sent again.
void RepaintOver(benchmark::State& state, pc::LineBackend* line) {
  Pc pc(line);
  uint8_t snapshot[4000];
  for (int i = 0; i < 2000; ++i) {
    snapshot[i * 2] = static_cast<uint8_t>('A' + i % 26);
    snapshot[i * 2 + 1] = static_cast<uint8_t>(1 + (i / 5) % 15);
  }
  for (auto _ : state) door::RepaintCallerScreen(snapshot);
  state.counters["repaints/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RepaintCallerScreen_Uart(benchmark::State& state) {
  NullLine line;
  RepaintOver(state, &line);
}
BENCHMARK(BM_RepaintCallerScreen_Uart)->Unit(benchmark::kMicrosecond);

void BM_RepaintCallerScreen_Telnet(benchmark::State& state) {
  TelnetLine t;
  RepaintOver(state, t.line.get());
}
BENCHMARK(BM_RepaintCallerScreen_Telnet)->Unit(benchmark::kMicrosecond);

// The local console's frames, encoded for an xterm: a whole screen that changes colour
// every five cells (after a clear), and the same screen with one row changed.
void EncodeFrames(benchmark::State& state, bool whole) {
  host::TerminalCaps caps;
  caps.depth = host::TerminalCaps::Depth::k16;
  for (int i = 0; i < 16; ++i) {
    caps.fg[static_cast<size_t>(i)] = "\x1b[" + std::to_string(i < 8 ? 30 + i : 82 + i) + "m";
    caps.bg[static_cast<size_t>(i)] = "\x1b[" + std::to_string(i < 8 ? 40 + i : 92 + i) + "m";
  }
  caps.civis = "\x1b[?25l";
  caps.cnorm = "\x1b[?12l\x1b[?25h";
  host::FrameEncoder encoder(std::move(caps));
  encoder.SetGlyphs(host::Glyphs::Make([](char32_t) { return 1; }));
  std::array<uint8_t, pc::kTextBytes> text;
  for (int i = 0; i < pc::kTextBytes / 2; ++i) {
    text[static_cast<size_t>(i * 2)] = static_cast<uint8_t>(i % 7 == 0 ? 0xB0 : 'A' + i % 26);
    text[static_cast<size_t>(i * 2 + 1)] = static_cast<uint8_t>(1 + (i / 5) % 15);
  }
  pc::ScreenState screen;
  screen.text = text.data();
  host::TerminalFrame shown;
  std::string out;
  out.reserve(16384);
  encoder.Encode(false, shown, host::FrameInput{screen}, out);
  size_t bytes = 0;
  uint8_t n = 0;
  for (auto _ : state) {
    out.clear();
    if (!whole) {
      ++n;
      for (int c = 0; c < pc::kTextColumns; ++c)
        text[static_cast<size_t>(10 * pc::kTextRowBytes + c * 2)] =
            static_cast<uint8_t>('a' + (c + n) % 26);
    }
    encoder.Encode(!whole, shown, host::FrameInput{screen}, out);
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes/frame"] =
      static_cast<double>(bytes) / static_cast<double>(state.iterations());
}

void BM_EncodeFrame_Whole(benchmark::State& state) {
  EncodeFrames(state, true);
}
BENCHMARK(BM_EncodeFrame_Whole)->Unit(benchmark::kMicrosecond);

void BM_EncodeFrame_OneRow(benchmark::State& state) {
  EncodeFrames(state, false);
}
BENCHMARK(BM_EncodeFrame_OneRow)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
