// Builds the emulated PC from the environment, wires it to the host, runs the door.
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/Program.h"
#include "app/ScreenCheck.h"
#include "host/CallLog.h"
#include "host/Console.h"
#include "host/Cp437.h"
#include "host/HandedLine.h"
#include "host/HostClock.h"
#include "host/Line.h"
#include "host/Runner.h"
#include "host/SocketConsole.h"
#include "host/Viewer.h"
#include "pc/Machine.h"

extern char** environ;

namespace {

pc::Machine* g_machine = nullptr;
volatile std::sig_atomic_t g_terminated = 0;

// A local call's only caller sat at the console: its terminal going away ends the call
// as a hang-up does. A caller on a line goes on as with no console.
void OnConsoleGone() {
  if (!g_machine) return;
  for (const auto& u : g_machine->uarts)
    if (u && (u->mcr() & pc::uart::kMcrOut2) && (u->ier() & pc::uart::kIerRxData)) return;
  g_machine->RequestTerminate();
}

void Terminate() {
  g_terminated = 1;
  if (g_machine)
    g_machine->RequestTerminate();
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
  if (g_machine) g_machine->RequestRedraw();
}

void InstallSignals() {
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

void Usage(FILE* f) {
  std::fputs(
      "Usage: kovari CONFIG-FILE [/L | IRQ]\n"
      "       kovari --check-screens DIR\n"
      "       kovari --attach PATH   the local console of a door started with "
      "KOVARI_CONSOLE=socket:PATH\n"
      "       kovari --nodes DIR     the live consoles among the sockets in DIR\n"
      "  CONFIG-FILE  five lines: BBS kind (GAP, PCB, SF, RBBS, WC, TRIBBS, WWIV, DOOR32),\n"
      "               drop-file directory, two free lines, locked port speed (0: none)\n"
      "  /L           local logon: the name is typed at the local console\n"
      "  IRQ          the serial port's IRQ line, 0 to 15 (0: the port's standard one)\n"
      "  --check-screens DIR  checks the 41 screen files in DIR against the door's paging\n"
      "Environment:\n"
      "  KOVARI_COM1..KOVARI_COM4  the caller's line: listen:[ADDR:]PORT,\n"
      "                            connect:[ADDR:]PORT, fd:N, rawfd:N, stdio, tty:PATH;\n"
      "                            options after commas: clocal, telnet, utf8, vt,\n"
      "                            pace, nofold, quiet, irq=N\n"
      "  KOVARI_CONSOLE            auto (default), none, a tty path for the local screen, or\n"
      "                            socket:PATH to serve it to kovari --attach PATH\n"
      "  KOVARI_NODE               the node's number as kovari --nodes lists it\n"
      "  KOVARI_DRIVE_C..Z         host folder for a DOS drive letter (C: is / by default)\n"
      "  KOVARI_SCREENS            the folder the door starts in (default: the working one)\n"
      "  KOVARI_LOG                a file the door appends one line to per call event\n",
      f);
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
  cfg.dos.host_cwd = real;
  pc::Machine machine(cfg);
  pc::SetMachine(&machine);
  int problems = 0;
  std::string report = door::CheckScreens(&problems);
  pc::SetMachine(nullptr);
  std::printf("Screen files in %s\n%s", real, report.c_str());
  return problems == 0 ? 0 : 1;
}

// The two path buffers live in frames of their own: main's frame stays under the
// whole call, and every page of it is a page of each door's own memory.
[[gnu::noinline]] std::string WorkingFolder() {
  char cwd[4096];
  return getcwd(cwd, sizeof cwd) ? cwd : "/";
}

[[gnu::noinline]] std::string ProgramPath(const char* argv0) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  return n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string(argv0);
}

}  // namespace

int main(int argc, char** argv) {
  // Before the door opens anything of its own: what the BBS handed over.
  std::vector<int> inherited = host::InheritedDescriptors();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    Usage(stdout);
    return 0;
  }
  if (args.size() == 2 && args[0] == "--check-screens") return CheckScreensIn(args[1]);
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("kovari %s\n", KOVARI_VERSION);
    return 0;
  }
  if (args.size() == 2 && (args[0] == "--attach" || args[0] == "--nodes")) {
    signal(SIGPIPE, SIG_IGN);
    // A viewer ended by a signal still gives the terminal back.
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL})
      signal(sig, OnFatal);
    std::atexit(host::RestoreConsole);
    return args[0] == "--attach" ? host::AttachViewer(args[1]) : host::ListNodes(args[1]);
  }

  InstallSignals();
  std::atexit([] {
    host::RemoveConsoleSocket();
    host::RestoreConsole();
    host::RestoreLines();
  });

  host::HostClock clock;
  pc::MachineConfig cfg;
  cfg.clock = &clock;

  std::array<std::unique_ptr<pc::LineBackend>, 4> lines;
  bool stdio_line = false;
  std::string wiring;  // the lines as a node list shows them
  for (int i = 0; i < 4; ++i) {
    std::string value = Env(("KOVARI_COM" + std::to_string(i + 1)).c_str());
    if (!value.empty())
      wiring += (wiring.empty() ? "COM" : " COM") + std::to_string(i + 1) + " " + value;
  }
  // The console socket first: a node that waits for its caller is listed meanwhile.
  std::string console_err;
  std::string console_setting = Env("KOVARI_CONSOLE");
  bool socket_console = console_setting.rfind("socket:", 0) == 0;
  host::LocalConsole console;
  if (socket_console) {
    console = host::OpenSocketConsole(console_setting.substr(7), {Env("KOVARI_NODE"), wiring},
                                      &console_err);
    if (g_terminated) return 0;  // asked to end meanwhile, as the quit key
    if (!console_err.empty())
      std::fprintf(stderr, "kovari: KOVARI_CONSOLE: %s\n", console_err.c_str());
    host::ServeWhileWaiting(console.keys->PollFd(), [&console] {
      std::vector<pc::KeyEvent> keys;  // nobody's keys yet: no call
      console.keys->Poll(keys);
    });
  }
  std::vector<int> callers_fds;
  for (int i = 0; i < 4; ++i) {
    std::string name = "KOVARI_COM" + std::to_string(i + 1);
    std::string value = Env(name.c_str());
    if (value.empty()) continue;
    if (value.rfind("stdio", 0) == 0) {
      stdio_line = true;
      callers_fds.insert(callers_fds.end(), {0, 1});
    } else if (value.rfind("fd:", 0) == 0 || value.rfind("rawfd:", 0) == 0) {
      callers_fds.push_back(std::atoi(value.c_str() + value.find(':') + 1));
    }
    std::string err;
    host::LineOptions options;
    if (!host::ParseLine(value, &options, &err)) {
      std::fprintf(stderr, "kovari: %s: %s\n", name.c_str(), err.c_str());
      return 1;
    }
    cfg.line_irq[i] = options.irq ? options.irq : pc::kComIrq[i];
    lines[i] = host::OpenLine(value, clock, stderr, &err);
    if (!lines[i]) {
      if (g_terminated) return 0;  // asked to end while waiting for a caller, as the quit key
      std::fprintf(stderr, "kovari: %s: %s\n", name.c_str(), err.c_str());
      return 1;
    }
    cfg.lines[i] = lines[i].get();
  }

  if (!socket_console) {
    console = host::OpenLocalConsole(console_setting, stdio_line, &console_err);
    if (!console_err.empty())
      std::fprintf(stderr, "kovari: KOVARI_CONSOLE: %s\n", console_err.c_str());
  }
  std::unique_ptr<pc::ProgramRunner> runner = host::MakeProgramRunner(console);
  console.OnGone(OnConsoleGone);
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
                             callers_fds);
  handed.on_handed = [&call_log](int fd) {
    call_log.AvoidCallersDescriptor(fd);
    host::SetConsoleLine("COM1 DOOR32.SYS fd:" + std::to_string(fd));
  };
  cfg.call_log = &call_log;

  cfg.dos.host_cwd = WorkingFolder();
  std::string screens = Env("KOVARI_SCREENS");
  if (!screens.empty()) {
    struct stat st;
    if (stat(screens.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, "kovari: KOVARI_SCREENS: %s is not a folder\n", screens.c_str());
      return 1;
    }
    cfg.dos.host_cwd = screens[0] == '/' ? screens : cfg.dos.host_cwd + "/" + screens;
  }
  for (char** e = environ; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq) cfg.dos.env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  if (!cfg.dos.env.count("COMSPEC")) {
    std::string shell = Env("SHELL");
    cfg.dos.env["COMSPEC"] = shell.empty() ? "/bin/sh" : shell;
  }
  cfg.dos.program_path = ProgramPath(argv[0]);

  pc::Machine machine(std::move(cfg));
  pc::SetMachine(&machine);
  g_machine = &machine;
  int code = door::RunProgram(args);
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
  return code;
}
