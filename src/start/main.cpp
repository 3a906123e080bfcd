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
#include "door/app/ScreenCheck.h"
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

void PrintScreen(FILE* f, const pc::ScreenState& s, int rows) {
  int last = -1;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < 80; ++c)
      if (s.text[(r * 80 + c) * 2] != ' ' && s.text[(r * 80 + c) * 2] != 0) last = r;
  for (int r = 0; r <= last; ++r) {
    std::string line;
    for (int c = 0; c < 80; ++c) {
      uint8_t ch = s.text[(r * 80 + c) * 2];
      if (ch == 7) continue;  // the beeps already sounded
      host::AppendUtf8(line, ch == 0 ? U' ' : host::Cp437ToUnicode(ch));
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::fprintf(f, "%s\n", line.c_str());
  }
}

// The screen files of a folder, read and drawn by the door's own code on a PC of
// their own with nothing wired to it. Exit code 0 when nothing is wrong, 1 when a
// file is missing or breaks a rule, 2 when the folder cannot be read.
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
  pc::Machine machine(cfg);
  pc::SetMachine(&machine);
  int problems = 0;
  std::string report = door::CheckScreens(&problems);
  pc::SetMachine(nullptr);
  std::printf("Screen files in %s\n%s", real, report.c_str());
  return problems == 0 ? 0 : 1;
}

// The caller's lines that KOVARI_COM1..KOVARI_COM4 name, opened in turn. False, with
// the exit code in *code, when the door is to end here.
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

bool OpenLines(Lines& lines, pc::MachineConfig& cfg, host::HostClock& clock,
               const std::vector<int>& inherited, int* code) {
  for (int i = 0; i < 4; ++i) {
    std::string name = "KOVARI_COM" + std::to_string(i + 1);
    std::string value = Env(name.c_str());
    if (value.empty()) continue;
    std::string err;
    host::LineOptions options;
    if (!host::ParseLine(value, &options, &err)) {
      std::fprintf(stderr, "kovari: %s: %s\n", name.c_str(), err.c_str());
      *code = 1;
      return false;
    }
    if (value.rfind("stdio", 0) == 0) {
      lines.stdio = true;
      lines.callers_fds.insert(lines.callers_fds.end(), {0, 1});
    } else if (options.descriptor >= 0) {
      lines.callers_fds.push_back(options.descriptor);
    }
    cfg.line_irq[i] = options.irq ? options.irq : pc::kComIrq[i];
    lines.wiring.set[i] = true;
    lines.wiring.irq[i] = cfg.line_irq[i];
    lines.backends[i] = host::OpenLine(value, clock, stderr, &err, &inherited);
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
    cfg.lines[i] = lines.backends[i].get();
  }
  return true;
}

int RunDoor(const std::vector<std::string>& args, std::vector<int> inherited, const char* argv0) {
  InstallSignals();
  std::atexit([] {
    host::RemoveConsoleSocket();
    host::RestoreConsole();
    host::RestoreLines();
  });

  host::HostClock clock;
  pc::MachineConfig cfg;
  cfg.clock = &clock;
  cfg.setup_warnings = start::UnknownVariableWarnings(environ);

  // Everything that can be checked without the caller, before a line is opened: a
  // listen: line would take the caller only to drop them.
  std::string folder, problem;
  if (!start::ScreensFolder(Env("KOVARI_SCREENS"), start::WorkingFolder(), &folder, &problem)) {
    std::fprintf(stderr, "kovari: %s\n", problem.c_str());
    return 1;
  }
  cfg.dos = start::DosSetup(environ, folder, argv0);
  if (g_terminated) return 0;

  // The console socket first: a node that waits for its caller is listed meanwhile.
  std::string console_err;
  std::string console_setting = Env("KOVARI_CONSOLE");
  bool socket_console = console_setting.rfind("socket:", 0) == 0;
  host::SysopConsole console;
  if (socket_console) {
    console = host::OpenSocketConsole(console_setting.substr(7),
                                      {Env("KOVARI_NODE"), LinesWiring()}, &console_err);
    if (g_terminated) return 0;  // asked to end meanwhile, as the quit key
    if (!console_err.empty())
      std::fprintf(stderr, "kovari: KOVARI_CONSOLE: %s\n", console_err.c_str());
    host::ServeWhileWaiting(console.keys->PollFd(), [&console] {
      std::vector<pc::KeyEvent> keys;  // nobody's keys yet: no call
      console.keys->Poll(keys);
    });
  }

  Lines lines;
  int code = 0;
  if (!OpenLines(lines, cfg, clock, inherited, &code)) return code;

  if (!socket_console) {
    console = host::OpenSysopConsole(console_setting, lines.stdio, &console_err);
    if (!console_err.empty())
      std::fprintf(stderr, "kovari: KOVARI_CONSOLE: %s\n", console_err.c_str());
  }
  std::unique_ptr<pc::ProgramRunner> runner = host::MakeProgramRunner(console);
  host::CallFactsHub facts;
  facts.CheckWiringWith([ports = lines.wiring](const pc::CallFacts& f) {
    return host::PortWiringWarnings(f, ports);
  });
  console.OnGone([&facts] { OnConsoleGone(facts.facts()); });
  cfg.display = console.display.get();
  cfg.keys = console.keys.get();
  cfg.runner = runner.get();

  host::HandedLineProvider handed(clock, std::move(inherited));
  handed.SetConsoleTerminal(console.tty_fd);
  cfg.handed_lines = &handed;
  // A socket console has nobody to leave a screen with: its end is as with none.
  bool has_display = console.tty && cfg.display->Present();
  // Warnings on standard error, after the local screen when one draws there; the
  // log's lines too with KOVARI_CONSOLE=none; never where standard error is the
  // caller's own line.
  host::CallLogSink call_log(Env("KOVARI_LOG"), stderr,
                             Env("KOVARI_CONSOLE") == "none" && !has_display, has_display,
                             lines.callers_fds);
  handed.on_handed = [&call_log](int fd) {
    call_log.AvoidCallersDescriptor(fd);
    host::SetConsoleLine("COM1 DOOR32.SYS fd:" + std::to_string(fd));
  };
  cfg.call_log = &call_log;
  facts.OnFacts([&call_log, node = Env("KOVARI_NODE")](const pc::CallFacts& f) {
    call_log.SetFacts(f, node);
  });
  if (socket_console) facts.OnFacts(host::SetConsoleCall);
  cfg.call_facts = &facts;

  pc::Machine machine(std::move(cfg));
  pc::SetMachine(&machine);
  g_machine = &machine;
  // A signal that came before the machine was there ends the call at its first step.
  if (g_terminated) machine.RequestTerminate();
  code = door::RunProgram(args);
  g_machine = nullptr;
  // Ended by a signal: what the caller's line has not taken by now is not waited for.
  if (g_terminated) host::LineDropUnsent();
  machine.Shutdown();
  // Never where standard error is the caller's line.
  std::FILE* err = call_log.err();
  if (!has_display && !door::StartupCompleted())
    call_log.ShowStartupMessages();
  else if (!has_display && code != 0 && err)
    PrintScreen(err, machine.Screen(), 25);
  if (!machine.rt.final_message.empty() && err)
    std::fprintf(err, "%s\n", machine.rt.final_message.c_str());
  host::RestoreLines();
  host::RestoreConsole();
  call_log.ShowHeldWarnings();
  // The door's own message says the file is missing; this says where help is.
  if (args.empty() && err) std::fputs("kovari --help shows the command line.\n", err);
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
