/*
 * Tries out a call and tells the sysop what it would meet. CheckCall reads the configuration and
 * drop file through the door's own code, sets the result against the KOVARI_ variables, and has
 * its helpers print labelled rows into one shared Report. The Report keeps the first reason
 * against starting and turns it into the exit code; warnings leave that verdict alone. The door's
 * code works on whichever machine pc::SetMachine was last given, so a CheckPc has to be alive
 * around each call into it.
 */
#include "start/CallCheck.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "door/app/CallCheck.h"
#include "door/app/ScreenCheck.h"
#include "door/setup/Startup.h"
#include "host/line/LineParse.h"
#include "host/system/Cp437.h"
#include "pc/Machine.h"
#ifdef _WIN32
#include "host/win/WinClock.h"
#include "host/win/WinConsole.h"
#include "host/win/WinLine.h"
#else
#include "host/line/HandedLine.h"
#include "host/line/Line.h"
#include "host/line/LineCheck.h"
#include "host/system/HostClock.h"
#endif
#include "start/Wiring.h"

namespace start {

namespace {

// The IRQ taken for COM1 to COM4 when the caller record has no nonstandard one. It is indexed by
// port - 1, so the port must be known to lie in 1 to 4 first.
constexpr int kStandardIrq[4] = {4, 3, 4, 3};

#ifdef _WIN32
using CheckClock = host::win::WinClock;
#else
using CheckClock = host::HostClock;
#endif

std::string Env(const std::string& name) {
  // A null from getenv must not reach std::string. Unset and set to nothing therefore look the
  // same to the callers here.
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

// The door's texts are in the PC's character set; the sysop's terminal reads UTF-8.
std::string Utf8(const std::string& pc_text) {
  std::string out;
  // The byte is unsigned on purpose: as a signed char, 0xFE would be negative and fall under the
  // control test below.
  for (unsigned char c : pc_text) {
    // A control byte would break the row or move the terminal's cursor, so the bytes 41 0A 42 come
    // out as "A?B".
    if (c < 0x20 || c == 0x7F)
      out += '?';
    else
      host::AppendUtf8(out, host::Cp437ToUnicode(c));
  }
  return out;
}

// Rows are printed at once, in the order of the checks; the reason for the verdict alone waits
// until the end.
class Report {
 public:
  void Row(const char* label, const std::string& text) {
    std::printf("%-14s %s\n", label, text.c_str());
  }
  void Warn(const std::string& text) { Row("Warning", text); }
  void Stop(const std::string& why) {
    // The first reason stays and later ones are dropped, so the order of the checks in CheckCall
    // decides what the last line says.
    if (why_not_.empty()) why_not_ = why;
  }
  int Verdict() {
    if (why_not_.empty()) {
      std::printf("The call would start.\n");
      return 0;
    }
    std::printf("The call would not start: %s\n", why_not_.c_str());
    return 1;
  }

 private:
  std::string why_not_;
};

// Whether the door would find a local console, as KOVARI_CONSOLE sets it up.
bool CheckConsole(Report& r, bool stdio_line, bool local_logon) {
  std::string setting = Env("KOVARI_CONSOLE");
  if (setting == "none") {
    r.Row("Console", "none");
    return false;
  }
  // The prefix is seven characters, which is what substr(7) cuts: "socket:/tmp/a" leaves "/tmp/a".
  if (setting.rfind("socket:", 0) == 0) {
    r.Row("Console", "served on " + setting.substr(7) + " to kovari --attach");
    if (local_logon)
      r.Warn("a local logon finds its console only when a viewer is attached at the start");
    return true;
  }
#ifdef _WIN32
  (void)stdio_line;
  if (setting.empty() || setting == "auto") {
    bool console = host::win::HasConsole();
    r.Row("Console",
          console ? "auto: the door's console window" : "auto: none (started without a console)");
    return console;
  }
  r.Row("Console", setting + ": on Windows the console is auto or none; the call goes on without");
  return false;
#else
  if (setting.empty() || setting == "auto") {
    // A line on stdio already uses descriptors 0 and 1, so they are no console then, even when
    // both are terminals.
    bool tty = !stdio_line && isatty(0) && isatty(1);
    r.Row("Console", tty ? "auto: the terminal on standard input and output"
                         : "auto: none (standard input and output are no terminal, or the line)");
    return tty;
  }
  struct stat st;
  // The setting must name a character device that can be both read and written; a plain file fails
  // here and the call counts as having no console.
  if (stat(setting.c_str(), &st) != 0 || !S_ISCHR(st.st_mode) ||
      access(setting.c_str(), R_OK | W_OK) != 0) {
    r.Row("Console", setting + ": not a terminal the door can open; the call goes on without");
    return false;
  }
  r.Row("Console", "the terminal " + setting);
  return true;
#endif
}

// The line of a remote call on COM `port`, as the door would wire it.
void CheckLine(Report& r, const door::CallerRecord& c, const std::vector<int>& inherited) {
  int port = c.ComPort;
  std::string com = "COM" + std::to_string(port);
  // Also guards the tables indexed by port - 1 further down.
  if (port < 1 || port > 4) {
    r.Row("Line", "none");
    r.Stop("the drop file names " + com + " at " + std::to_string(c.BaudRate) +
           " bps: a remote call on no port, which ends at once");
    return;
  }
  std::string name = "KOVARI_" + com;
  std::string value = Env(name);
  if (!value.empty()) {
    std::string text;
#ifdef _WIN32
    (void)inherited;  // a Windows door has no descriptors handed over, only DOOR32.SYS's handle
    bool ok = host::win::DescribeWinLine(value, &text);
#else
    bool ok = host::DescribeLine(value, inherited, &text);
#endif
    r.Row("Line", name + "=" + value + ": " + text);
    // The description serves both ways: what the line is when ok, what is wrong with it when not.
    if (!ok) r.Stop(name + ": line \"" + value + "\": " + text);
    host::LineRequest req;
    std::string why;
    // Parsed again just to get at the irq option, where 0 means that none was given.
    if (ok && host::ParseLineRequest(value, &req, &why)) {
      // For COM2 with NonstandardIrq 0 the door listens on 3; a line set to irq=5 differs and
      // draws the warning. The call would still start, so this is no Stop.
      int door_irq = c.NonstandardIrq != 0 ? c.NonstandardIrq : kStandardIrq[port - 1];
      int line_irq = req.options.irq ? req.options.irq : pc::kComIrq[port - 1];
      if (door_irq != line_irq)
        r.Warn("the door listens on IRQ " + std::to_string(door_irq) + " but " + com +
               "'s line is on IRQ " + std::to_string(line_irq) +
               ": the caller's keys never arrive");
    }
    return;
  }
  // Reached only when the port's variable is empty: a set KOVARI_COM1 wins over the handle in the
  // drop file, and the other ports cannot use the handle at all.
  if (c.CommType != 0 && port == 1) {
    using Kind = pc::HandedLines::Kind;
    // Type 1 is serial; any other nonzero type is taken as telnet.
    Kind kind = c.CommType == 1 ? Kind::kSerial : Kind::kTelnet;
#ifdef _WIN32
    std::string why = host::win::HandedLineProblem(kind, c.CommHandle);
    std::string what = host::win::HandleKind(kind);
#else
    std::string why = host::HandedLineProblem(kind, c.CommHandle, inherited, -1);
    std::string what = host::DescriptorKind(c.CommHandle);
#endif
    std::string handle = "DOOR32.SYS handle " + std::to_string(c.CommHandle);
    // An empty text from HandedLineProblem means that nothing is wrong with the handle.
    if (why.empty()) {
      r.Row("Line", handle + ", " + what + ": usable");
    } else {
      r.Row("Line", handle + " " + why);
      // This mark is already UTF-8, so the text must not go through Utf8.
      r.Stop("\xE2\x96\xA0 ERROR: " + handle + " " + why + "!");
    }
    return;
  }
  r.Row("Line", "none: " + name + " is not set");
  r.Warn("the drop file names " + com + " but " + name + " is not set: the caller sees nothing");
}

// A PC of the check's own with nothing wired to it, DOS as the door would find it;
// pc::M() for its lifetime.
class CheckPc {
 public:
  CheckPc(char** env, const char* argv0, const std::string& folder)
      : machine(Config(clock, env, argv0, folder)) {
    pc::SetMachine(&machine);
  }
  // Leaves no machine set, whatever was set before. Two of these must not overlap, or the end of
  // one takes the machine from the other.
  ~CheckPc() { pc::SetMachine(nullptr); }

  // Must stay declared ahead of machine: Config hands its address to the machine, and members are
  // built in this order and destroyed in reverse.
  CheckClock clock;
  pc::Machine machine;

 private:
  static pc::MachineConfig Config(CheckClock& clock, char** env, const char* argv0,
                                  const std::string& folder) {
    pc::MachineConfig cfg;
    cfg.clock = &clock;
    cfg.dos = DosSetup(env, folder, argv0);
    return cfg;
  }
};

void CheckScreensFolder(Report& r, char** env, const char* argv0, const std::string& folder) {
  CheckPc pc(env, argv0, folder);
  int problems = 0;
  // Only the count is used here and the report text is dropped. Problems are shown in the row but
  // do not stop the call.
  door::CheckScreens(&problems);
  r.Row("Screens", folder + (problems == 0 ? ": every screen file passes kovari --check-screens"
                                           : ": " + std::to_string(problems) +
                                                 " problems; kovari --check-screens " + folder +
                                                 " names them"));
}

}  // namespace

int CheckCall(const std::vector<std::string>& words, const std::vector<int>& inherited, char** env,
              const char* argv0) {
  // words[0] is read below without a check; ParseCommandLine refuses --check without a
  // configuration file.
  Report r;
  for (const std::string& w : UnknownVariableWarnings(env)) r.Warn(w);
  std::string here = WorkingFolder();
  std::string folder, problem;
  // On failure folder still holds the working folder, so the configuration can be read all the
  // same. The problem is reported last, after any reason found in the call itself.
  bool screens_ok = ScreensFolder(Env("KOVARI_SCREENS"), here, &folder, &problem);

  door::CallFacts f;
  std::string drop_host;
  {
    // The block ends this PC before CheckScreensFolder makes its own. Resolve needs the machine,
    // so the host path is worked out in here as well.
    CheckPc pc(env, argv0, folder);
    f = door::ReadCallFacts(words);
    if (!f.drop_file.empty() && !pc.machine.dos.Resolve(f.drop_file, &drop_host))
      drop_host = "(its drive is not mapped)";
  }

  r.Row("Configuration", words[0]);
  if (!f.kind.empty() || f.read) {
    const char* drop = door::DropFileName(f.kind);
    r.Row("Kind", f.local_logon ? "local logon (/L): no drop file is read"
                                : Utf8(f.kind) + (drop ? std::string(" (") + drop + ")" : ""));
  }
  if (!f.drop_file.empty()) r.Row("Drop file", Utf8(f.drop_file) + " = " + drop_host);
  bool stdio_line = false;
  // All four ports are looked at, whichever the caller is on, because CheckConsole must know
  // whether standard input and output are taken. The prefix test lets options follow, as in
  // "stdio,telnet".
  for (int i = 1; i <= 4; ++i)
    if (Env("KOVARI_COM" + std::to_string(i)).rfind("stdio", 0) == 0) stdio_line = true;
  if (!f.read) {
    r.Stop(Utf8(f.failure));
  } else {
    const door::CallerRecord& c = f.caller;
    // A call is local through /L or through a speed of 0 in the drop file.
    bool local = f.local_logon || c.BaudRate == 0;
    r.Row("Caller", f.local_logon ? "typed at the local console" : Utf8(c.UserName));
    if (!c.Alias.empty()) r.Row("Alias", Utf8(c.Alias));
    r.Row("Level", std::to_string(c.SecurityLevel));
    r.Row("Minutes", std::to_string(c.TimeLimit));
    std::string speed = local ? "local" : std::to_string(c.BaudRate) + " bps";
    if (c.LockedBaud != 0) speed += ", the port locked at " + std::to_string(c.LockedBaud);
    r.Row("Speed", speed);
    if (local) {
      r.Row("Port", "none: a local call");
      r.Row("Line", "none");
      for (int i = 1; i <= 4; ++i) {
        std::string name = "KOVARI_COM" + std::to_string(i);
        if (!Env(name).empty())
          r.Warn(name + " is set but the drop file makes the call local: the caller sees nothing");
      }
    } else {
      // COM3 with NonstandardIrq 0 gives kStandardIrq[2], so the row reads "COM3, IRQ 4". A port
      // outside 1 to 4 gives 0 and the IRQ is left out; CheckLine then stops the call.
      int irq = c.NonstandardIrq != 0              ? c.NonstandardIrq
                : c.ComPort >= 1 && c.ComPort <= 4 ? kStandardIrq[c.ComPort - 1]
                                                   : 0;
      r.Row("Port", "COM" + std::to_string(c.ComPort) +
                        (irq ? ", IRQ " + std::to_string(irq) : std::string()));
      CheckLine(r, c, inherited);
    }
    // Remote calls get the console row too, but only a local call depends on the answer.
    bool console = CheckConsole(r, stdio_line, f.local_logon);
    if (local && !console)
      r.Stop(Utf8(f.local_logon ? "\xFE ERROR: Local logon needs the local console!"
                                : door::kLocalCallNeedsConsole));
  }
  if (screens_ok) {
    CheckScreensFolder(r, env, argv0, folder);
  } else {
    r.Row("Screens", problem);
    r.Stop(problem);
  }
  return r.Verdict();
}

}  // namespace start
