// The Windows program: builds the emulated PC from the environment, wires it to the
// Windows host, runs the door. The same command line, settings and exit codes as the
// POSIX program.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "door/app/Program.h"
#include "host/line/PortWiring.h"
#include "host/system/CallFacts.h"
#include "host/system/Cp437.h"
#include "host/system/NativeFiles.h"
#include "host/win/WinCallLog.h"
#include "host/win/WinClock.h"
#include "host/win/WinConsole.h"
#include "host/win/WinLine.h"
#include "host/win/WinRunner.h"
#include "pc/Machine.h"
#include "start/CallCheck.h"
#include "start/CheckScreens.h"
#include "start/CommandLine.h"
#include "start/Wiring.h"

namespace {

using namespace host::win;

// Read by the control handler's thread.
std::atomic<pc::Machine*> g_machine{nullptr};
std::atomic<bool> g_terminated{false};
std::atomic<WinClock*> g_clock{nullptr};
std::atomic<WinCallLog*> g_log{nullptr};
std::atomic<bool> g_program_runs{false};
std::atomic<bool> g_console_keys{false};
// Set once the door has put everything back, for a handler that must not return before.
HANDLE g_done = nullptr;

void Terminate() {
  g_terminated = true;
  if (pc::Machine* m = g_machine.load())
    m->RequestTerminate();
  else
    CancelWinLineWait();  // still waiting for a caller: give up the wait
  if (WinClock* c = g_clock.load()) c->Wake();
}

// Ctrl-C and Ctrl-Break typed at the console reach the door as keys (its input is not
// processed); when the console sends them as events all the same, as Wine's does, they
// are the same keys. Closing the window, logging off and shutting down end the door as
// SIGHUP and SIGTERM do on POSIX; Windows ends the process once the handler returns,
// so the handler waits for the door's own end.
BOOL WINAPI OnControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      // Typed while the shell has the console: the shell's keys.
      if (g_program_runs.load()) return TRUE;
      if (g_machine.load() && g_console_keys.load()) {
        PushConsoleBreak();
        if (WinClock* c = g_clock.load()) c->Wake();
      } else {
        Terminate();
      }
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      Terminate();
      // Within the five seconds Windows gives; the process ends with the door's code.
      if (g_done && WaitForSingleObject(g_done, 4500) == WAIT_OBJECT_0) Sleep(INFINITE);
      if (WinCallLog* log = g_log.load()) log->WriteEndByEvent("ended by the console's close");
      RestoreWinConsole();
      RestoreWinLines();
      return TRUE;
    default:
      return FALSE;
  }
}

// A fault that would end the process: the console and the serial ports are put back,
// the log gets its end line, and Windows goes on to end the process as it would have.
LONG WINAPI OnFault(EXCEPTION_POINTERS* info) {
  if (WinCallLog* log = g_log.load()) {
    char what[64];
    std::snprintf(what, sizeof what, "ended by exception 0x%08lX",
                  static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode));
    log->WriteEndByEvent(what);
  }
  RestoreWinConsole();
  RestoreWinLines();
  return EXCEPTION_CONTINUE_SEARCH;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

int CheckScreensIn(const std::string& dir) {
  DWORD attrs = GetFileAttributesW(Widen(dir).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    std::fprintf(stderr, "kovari: --check-screens: %s: %s\n", dir.c_str(),
                 attrs == INVALID_FILE_ATTRIBUTES ? "No such file or directory" : "not a folder");
    return 2;
  }
  wchar_t full[MAX_PATH * 4];
  DWORD n = GetFullPathNameW(Widen(dir).c_str(), MAX_PATH * 4, full, nullptr);
  std::string real = n > 0 && n < MAX_PATH * 4 ? Narrow(std::wstring(full, n)) : dir;
  WinClock clock;
  pc::MachineConfig cfg;
  cfg.clock = &clock;
  cfg.dos.files = &host::NativeFiles();
  cfg.dos.host_cwd = real;
  return start::CheckScreensOn(std::move(cfg), stdout);
}

struct Lines {
  std::array<std::unique_ptr<pc::LineBackend>, 4> backends;
  host::PortWiring wiring;
};

bool OpenLines(Lines& lines, pc::MachineConfig& cfg, WinClock& clock, int* code) {
  for (int i = 0; i < 4; ++i) {
    std::string name = "KOVARI_COM" + std::to_string(i + 1);
    std::string value = Env(name.c_str());
    if (value.empty()) continue;
    std::string err;
    host::LineRequest req;
    if (!host::ParseLineRequest(value, &req, &err)) {
      std::fprintf(stderr, "kovari: %s: line \"%s\": %s\n", name.c_str(),
                   host::PrintableValue(value).c_str(), err.c_str());
      *code = 1;
      return false;
    }
    cfg.line_irq[i] = req.options.irq ? req.options.irq : pc::kComIrq[i];
    lines.wiring.set[i] = true;
    lines.wiring.irq[i] = cfg.line_irq[i];
    lines.backends[i] = OpenWinLine(value, clock, stderr, &err);
    if (g_terminated) {
      WinLineDropUnsent();
      *code = 0;
      return false;
    }
    if (!lines.backends[i]) {
      std::fprintf(stderr, "kovari: %s: %s\n", name.c_str(), err.c_str());
      *code = 1;
      return false;
    }
    cfg.lines[i] = lines.backends[i].get();
  }
  return true;
}

// The runner tells the control handler when the shell has the console.
class ShellRunner : public WinRunner {
 public:
  using WinRunner::WinRunner;
  bool Start(const std::string& program, const std::vector<std::string>& args,
             const std::string& cwd) override {
    g_program_runs = true;
    bool ok = WinRunner::Start(program, args, cwd);
    if (!ok) g_program_runs = false;
    return ok;
  }
  bool Finished() override {
    bool done = WinRunner::Finished();
    if (done) g_program_runs = false;
    return done;
  }
  void Stop() override {
    WinRunner::Stop();
    g_program_runs = false;
  }
};

void RestoreAll() {
  RestoreWinConsole();
  RestoreWinLines();
}

// The environment as UTF-8, whatever the system's code page; the "=C:" entries that
// cmd.exe keeps for each drive's folder are no variables.
struct Environment {
  std::vector<std::string> entries;
  std::vector<char*> pointers;
  char** get() { return pointers.data(); }
};

Environment ReadEnvironment() {
  Environment env;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* p = block; p && *p; p += std::wcslen(p) + 1)
    if (*p != L'=') env.entries.push_back(Narrow(p));
  if (block) FreeEnvironmentStringsW(block);
  for (std::string& e : env.entries) env.pointers.push_back(e.data());
  env.pointers.push_back(nullptr);
  return env;
}

int RunDoor(const std::vector<std::string>& args, const char* argv0) {
  g_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnControl, TRUE);
  SetUnhandledExceptionFilter(OnFault);
  std::atexit(RestoreAll);

  WinClock clock;
  g_clock = &clock;
  pc::MachineConfig cfg;
  cfg.clock = &clock;
  Environment env = ReadEnvironment();
  cfg.setup_warnings = start::UnknownVariableWarnings(env.get());

  std::string folder, problem;
  if (!start::ScreensFolder(Env("KOVARI_SCREENS"), start::WorkingFolder(), &folder, &problem)) {
    std::fprintf(stderr, "kovari: %s\n", problem.c_str());
    return 1;
  }
  cfg.dos = start::DosSetup(env.get(), folder, argv0);
  if (g_terminated) return 0;

  std::string why;
  if (!StartWinsock(&why)) {
    std::fprintf(stderr, "kovari: %s\n", why.c_str());
    return 1;
  }
  std::string console_setting = Env("KOVARI_CONSOLE");
  if (console_setting.rfind("socket:", 0) == 0) {
    std::fprintf(stderr,
                 "kovari: KOVARI_CONSOLE: a console on a socket is for POSIX hosts; on Windows "
                 "the door draws in its console window (auto) or nowhere (none)\n");
    return 1;
  }

  Lines lines;
  int code = 0;
  if (!OpenLines(lines, cfg, clock, &code)) return code;

  std::string console_err;
  WinConsole console = OpenWinConsole(console_setting, &console_err);
  if (!console_err.empty())
    std::fprintf(stderr, "kovari: KOVARI_CONSOLE: %s\n", console_err.c_str());
  ShellRunner runner(console.display.get());
  cfg.display = console.display.get();
  cfg.keys = console.keys.get();
  cfg.runner = &runner;

  WinHandedLines handed(clock);
  cfg.handed_lines = &handed;
  bool has_display = cfg.display->Present();
  g_console_keys = cfg.keys->Present();
  WinCallLog call_log(Env("KOVARI_LOG"), stderr, console_setting == "none" && !has_display,
                      has_display);
  g_log = &call_log;
  cfg.call_log = &call_log;
  host::CallFactsHub facts;
  facts.CheckWiringWith([ports = lines.wiring](const pc::CallFacts& f) {
    return host::PortWiringWarnings(f, ports);
  });
  facts.OnFacts([&call_log, node = Env("KOVARI_NODE")](const pc::CallFacts& f) {
    call_log.SetFacts(f, node);
  });
  cfg.call_facts = &facts;

  pc::Machine machine(std::move(cfg));
  pc::SetMachine(&machine);
  g_machine = &machine;
  if (g_terminated) machine.RequestTerminate();
  code = door::RunProgram(args);
  g_machine = nullptr;
  if (g_terminated) WinLineDropUnsent();
  machine.Shutdown();
  std::FILE* err = call_log.err();
  if (!has_display && !door::StartupCompleted())
    call_log.ShowStartupMessages();
  else if (!has_display && code != 0 && err)
    std::fputs(host::PlainScreenText(machine.Screen().text, 25).c_str(), err);
  if (!machine.rt.final_message.empty() && err)
    std::fprintf(err, "%s\n", machine.rt.final_message.c_str());
  RestoreAll();
  call_log.ShowHeldWarnings();
  if (args.empty() && err) std::fputs("kovari --help shows the command line.\n", err);
  g_log = nullptr;
  g_clock = nullptr;
  std::fflush(nullptr);
  SetEvent(g_done);
  return code;
}

// The arguments as UTF-8, whatever the system's code page.
std::vector<std::string> Arguments() {
  std::vector<std::string> out;
  int n = 0;
  wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n);
  for (int i = 1; w && i < n; ++i) out.push_back(Narrow(w[i]));
  if (w) LocalFree(w);
  return out;
}

}  // namespace

int main(int, char** argv) {
  start::Command cmd = start::ParseCommandLine(Arguments());
  switch (cmd.mode) {
    case start::Mode::kWrong:
      std::fprintf(stderr, "kovari: %s\n", cmd.problem.c_str());
      start::PrintUsageLine(stderr);
      return 2;
    case start::Mode::kHelp:
      start::PrintHelp(stdout);
      return 0;
    case start::Mode::kVersion:
      std::printf("kovari %s\n", KOVARI_VERSION);
      return 0;
    case start::Mode::kCheckScreens:
      return CheckScreensIn(cmd.words[0]);
    case start::Mode::kCheck: {
      Environment env = ReadEnvironment();
      return start::CheckCall(cmd.words, {}, env.get(), argv[0]);
    }
    case start::Mode::kAttach:
    case start::Mode::kNodes:
      // A console served on a socket, which these show, is for POSIX hosts.
      std::fprintf(stderr, "kovari: --attach and --nodes are not on Windows\n");
      start::PrintUsageLine(stderr);
      return 2;
    case start::Mode::kDoor:
      break;
  }
  return RunDoor(cmd.words, argv[0]);
}
