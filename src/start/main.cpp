// Builds the emulated PC from the environment, wires it to the host, runs the door.
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "door/app/Program.h"
#include "host/line/HandedLine.h"
#include "host/line/Line.h"
#include "host/line/PortWiring.h"
#include "host/system/CallFacts.h"
#include "host/system/CallLog.h"
#include "host/system/Cp437.h"
#include "host/system/HostClock.h"
#include "host/system/NativeFiles.h"
#include "host/terminal/Console.h"
#include "host/terminal/Runner.h"
#include "host/terminal/SocketConsole.h"
#include "host/terminal/Viewer.h"
#include "pc/Machine.h"
#include "start/CallCheck.h"
#include "start/CheckScreens.h"
#include "start/CommandLine.h"
#include "start/Wiring.h"

extern char** environ;

namespace {

// Read by the signal handlers: set before g_terminated is looked at, so a signal that
// comes while the machine is being made is seen by one side or the other.
std::atomic<pc::Machine*> g_machine{nullptr};
static_assert(std::atomic<pc::Machine*>::is_always_lock_free, "read from a signal handler");
volatile std::sig_atomic_t g_terminated = 0;

// A local call's only caller sat at the console: its terminal going away ends the call
// as a hang-up does. A caller on a line goes on as with no console.
void OnConsoleGone(const pc::CallFacts& facts) {
  pc::Machine* m = g_machine.load();
  if (!m || facts.line_open) return;
  m->RequestTerminate();
}

// Before the machine exists, start-up looks at g_terminated between its steps and
// hands it on to the machine once there is one.
void Terminate() {
  g_terminated = 1;
  if (pc::Machine* m = g_machine.load())
    m->RequestTerminate();
  else
    host::LineCancelListen();  // still waiting for a caller: give up the wait
}
// SIGTERM, SIGHUP, SIGINT and SIGQUIT end the door as the sysop's quit key does.
void OnTerminate(int sig, siginfo_t* info, void*) {
  // Typed at the terminal while the shell has it: the shell's keys, not an end.
  if ((sig == SIGINT || sig == SIGQUIT) && info != nullptr && info->si_code == SI_KERNEL &&
      host::ChildHasTerminal())
    return;
  if (sig == SIGHUP) {
    // The sysop's terminal closing is no hang-up of a caller on another line.
    if (host::ConsoleTerminalHungUp()) return;
    host::LineHangupSignal();
  }
  Terminate();
}
// Every other signal that would end the process: the terminal and the ttys are put
// back, then it ends as it would have.
void OnFatal(int sig) {
  host::LogEndBySignal(sig);
  host::RemoveConsoleSocket();
  host::RestoreConsole();
  host::RestoreLines();
  signal(sig, SIG_DFL);
  raise(sig);
}

// Stopped and continued: whoever had the terminal meanwhile may have changed it.
void OnContinue(int) {
  if (pc::Machine* m = g_machine.load()) m->RequestRedraw();
}

void InstallSignals() {
  // Its pipe first: a SIGTERM right after the handler is in place must find it.
  host::PrepareLineCancel();
  signal(SIGPIPE, SIG_IGN);
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO;
  sa.sa_sigaction = OnTerminate;
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) sigaction(sig, &sa, nullptr);
  for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGUSR1, SIGUSR2,
                  SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPWR, SIGSTKFLT, SIGIO})
    signal(sig, OnFatal);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) signal(sig, OnFatal);
  struct sigaction cont {};
  sigemptyset(&cont.sa_mask);
  cont.sa_handler = OnContinue;
  cont.sa_flags = SA_RESTART;
  sigaction(SIGCONT, &cont, nullptr);
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The screen files of a folder. Exit code 2 when the folder cannot be read, else as
// CheckScreensOn says.
int CheckScreensIn(const std::string& dir) {
  char real[PATH_MAX];
  struct stat st;
  const char* why = nullptr;
  if (realpath(dir.c_str(), real) == nullptr || stat(real, &st) != 0)
    why = std::strerror(errno);
  else if (!S_ISDIR(st.st_mode))
    why = "not a folder";
  if (why) {
    std::fprintf(stderr, "kovari: --check-screens: %s: %s\n", dir.c_str(), why);
    return 2;
  }
  host::HostClock clock;
  pc::MachineConfig cfg;
  cfg.clock = &clock;
  cfg.dos.files = &host::NativeFiles();
  cfg.dos.host_cwd = real;
  return start::CheckScreensOn(std::move(cfg), stdout);
}

// The caller's lines that KOVARI_COM1..KOVARI_COM4 name.
struct Lines {
  std::array<std::unique_ptr<pc::LineBackend>, 4> backends;
  bool stdio = false;
  std::vector<int> callers_fds;
  host::PortWiring wiring;
};

// The lines as a node list shows them.
std::string LinesWiring() {
  std::string wiring;
  for (int i = 0; i < 4; ++i) {
    std::string value = Env(("KOVARI_COM" + std::to_string(i + 1)).c_str());
    if (!value.empty())
      wiring += (wiring.empty() ? "COM" : " COM") + std::to_string(i + 1) + " " + value;
  }
  return wiring;
}

// What one call of the door holds on the host, built step by step.
struct Call {
  host::HostClock clock;
  pc::MachineConfig cfg;
  std::string console_setting = Env("KOVARI_CONSOLE");
  bool socket_console = console_setting.rfind("socket:", 0) == 0;
  host::SysopConsole console;
  Lines lines;
  std::unique_ptr<pc::ProgramRunner> runner;
  host::CallFactsHub facts;
  std::unique_ptr<host::HandedLineProvider> handed;
  std::unique_ptr<host::CallLogSink> call_log;
  // A socket console has nobody to leave a screen with: its end is as with none.
  bool has_display = false;
};

// Each step returns false, with the exit code in *code, when the door is to end there.

// Everything that can be checked without the caller, before a line is opened: a
// listen: line would take the caller only to drop them.
bool PrepareDos(Call& call, const char* argv0, int* code) {
  call.cfg.clock = &call.clock;
  call.cfg.setup_warnings = start::UnknownVariableWarnings(environ);
  std::string folder, problem;
  if (!start::ScreensFolder(Env("KOVARI_SCREENS"), start::WorkingFolder(), &folder, &problem)) {
    std::fprintf(stderr, "kovari: %s\n", problem.c_str());
    *code = 1;
    return false;
  }
  call.cfg.dos = start::DosSetup(environ, folder, argv0);
  *code = 0;
  return !g_terminated;
}

// The console socket before the lines: a node that waits for its caller is listed
// meanwhile.
bool OpenConsoleSocket(Call& call, int* code) {
  if (!call.socket_console) return true;
  std::string err;
  call.console = host::OpenSocketConsole(call.console_setting.substr(7),
                                         {Env("KOVARI_NODE"), LinesWiring()}, &err);
  *code = 0;
  if (g_terminated) return false;  // asked to end meanwhile, as the quit key
  if (!err.empty()) std::fprintf(stderr, "kovari: KOVARI_CONSOLE: %s\n", err.c_str());
  host::ServeWhileWaiting(call.console.keys->PollFd(), [&call] {
    std::vector<pc::KeyEvent> keys;  // nobody's keys yet: no call
    call.console.keys->Poll(keys);
  });
  return true;
}

bool OpenLines(Call& call, const std::vector<int>& inherited, int* code) {
  Lines& lines = call.lines;
  for (int i = 0; i < 4; ++i) {
    std::string name = "KOVARI_COM" + std::to_string(i + 1);
    std::string value = Env(name.c_str());
    if (value.empty()) continue;
    std::string err;
    host::LineRequest req;
    if (!host::ParseLine(value, &req, &err)) {
      std::fprintf(stderr, "kovari: %s: %s\n", name.c_str(), err.c_str());
      *code = 1;
      return false;
    }
    if (req.kind == host::LineKind::kStdio) {
      lines.stdio = true;
      lines.callers_fds.insert(lines.callers_fds.end(), {0, 1});
    } else if (req.options.descriptor >= 0) {
      lines.callers_fds.push_back(req.options.descriptor);
    }
    call.cfg.line_irq[i] = req.options.irq ? req.options.irq : pc::kComIrq[i];
    lines.wiring.set[i] = true;
    lines.wiring.irq[i] = call.cfg.line_irq[i];
    lines.backends[i] = host::OpenLine(req, value, call.clock, stderr, &err, &inherited);
    // Asked to end meanwhile (waiting for a caller, say): as the quit key, and what
    // the lines hold for their peers is not waited for.
    if (g_terminated) {
      host::LineDropUnsent();
      *code = 0;
      return false;
    }
    if (!lines.backends[i]) {
      std::fprintf(stderr, "kovari: %s: %s\n", name.c_str(), err.c_str());
      *code = 1;
      return false;
    }
    call.cfg.lines[i] = lines.backends[i].get();
  }
  return true;
}

// The sysop's terminal (unless the console is a socket), and the shell's runner on it.
void OpenConsole(Call& call) {
  if (!call.socket_console) {
    std::string err;
    call.console = host::OpenSysopConsole(call.console_setting, call.lines.stdio, &err);
    if (!err.empty()) std::fprintf(stderr, "kovari: KOVARI_CONSOLE: %s\n", err.c_str());
  }
  call.runner = host::MakeProgramRunner(call.console);
  call.console.OnGone([&call] { OnConsoleGone(call.facts.facts()); });
  call.cfg.display = call.console.display.get();
  call.cfg.keys = call.console.keys.get();
  call.cfg.runner = call.runner.get();
  call.has_display = call.console.tty && call.cfg.display->Present();
}

// The line a drop file may hand over, the call log, and who hears the call's facts.
void WireCall(Call& call, std::vector<int> inherited) {
  call.handed = std::make_unique<host::HandedLineProvider>(call.clock, std::move(inherited));
  call.handed->SetConsoleTerminal(call.console.tty_fd);
  call.cfg.handed_lines = call.handed.get();
  // Warnings on standard error, after the local screen when one draws there; the
  // log's lines too with KOVARI_CONSOLE=none; never where standard error is the
  // caller's own line.
  call.call_log = std::make_unique<host::CallLogSink>(
      Env("KOVARI_LOG"), stderr, call.console_setting == "none" && !call.has_display,
      call.has_display, call.lines.callers_fds);
  host::CallLogSink& log = *call.call_log;
  call.handed->on_handed = [&log](int fd) {
    log.AvoidCallersDescriptor(fd);
    host::SetConsoleLine("COM1 DOOR32.SYS fd:" + std::to_string(fd));
  };
  call.cfg.call_log = &log;
  call.facts.CheckWiringWith([ports = call.lines.wiring](const pc::CallFacts& f) {
    return host::PortWiringWarnings(f, ports);
  });
  call.facts.OnFacts(
      [&log, node = Env("KOVARI_NODE")](const pc::CallFacts& f) { log.SetFacts(f, node); });
  if (call.socket_console) call.facts.OnFacts(host::SetConsoleCall);
  call.cfg.call_facts = &call.facts;
}

// What stays for the sysop once the door has ended, without a local screen that shows
// it; never where standard error is the caller's line.
void ReportEnd(Call& call, const pc::Machine& machine, int code,
               const std::vector<std::string>& args) {
  std::FILE* err = call.call_log->err();
  if (!call.has_display && !door::StartupCompleted()) {
    call.call_log->ShowStartupMessages();
  } else if (!call.has_display && code != 0 && err) {
    pc::ScreenState s = machine.Screen();
    std::fputs(host::PlainScreenText(s.text, 25).c_str(), err);
  }
  if (!machine.rt.final_message.empty() && err)
    std::fprintf(err, "%s\n", machine.rt.final_message.c_str());
  host::RestoreLines();
  host::RestoreConsole();
  call.call_log->ShowHeldWarnings();
  // The door's own message says the file is missing; this says where help is.
  if (args.empty() && err) std::fputs("kovari --help shows the command line.\n", err);
}

int RunDoor(const std::vector<std::string>& args, std::vector<int> inherited, const char* argv0) {
  InstallSignals();
  std::atexit([] {
    host::RemoveConsoleSocket();
    host::RestoreConsole();
    host::RestoreLines();
  });
  Call call;
  int code = 0;
  if (!PrepareDos(call, argv0, &code) || !OpenConsoleSocket(call, &code) ||
      !OpenLines(call, inherited, &code))
    return code;
  OpenConsole(call);
  WireCall(call, std::move(inherited));

  pc::Machine machine(std::move(call.cfg));
  pc::SetMachine(&machine);
  g_machine = &machine;
  // A signal that came before the machine was there ends the call at its first step.
  if (g_terminated) machine.RequestTerminate();
  code = door::RunProgram(args);
  g_machine = nullptr;
  // Ended by a signal: what the caller's line has not taken by now is not waited for.
  if (g_terminated) host::LineDropUnsent();
  machine.Shutdown();
  ReportEnd(call, machine, code, args);
  return code;
}

int RunViewer(const start::Command& cmd) {
  signal(SIGPIPE, SIG_IGN);
  // A viewer ended by a signal still gives the terminal back.
  for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL})
    signal(sig, OnFatal);
  std::atexit(host::RestoreConsole);
  return cmd.mode == start::Mode::kAttach ? host::AttachViewer(cmd.words[0])
                                          : host::ListNodes(cmd.words[0]);
}

}  // namespace

int main(int argc, char** argv) {
  // Before the door opens anything of its own: what the BBS handed over.
  std::vector<int> inherited = host::InheritedDescriptors();
  start::Command cmd = start::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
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
    case start::Mode::kCheck:
      return start::CheckCall(cmd.words, inherited, environ, argv[0]);
    case start::Mode::kAttach:
    case start::Mode::kNodes:
      return RunViewer(cmd);
    case start::Mode::kDoor:
      break;
  }
  return RunDoor(cmd.words, std::move(inherited), argv[0]);
}
