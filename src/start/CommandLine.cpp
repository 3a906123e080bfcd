/*
 * Sorts the command line into one Mode and the words that go with it, and holds the two usage
 * texts. ParseCommandLine prints nothing and opens nothing: a mistake comes back as kWrong with a
 * one-line problem, and main does the printing. What does not look like an option is passed on
 * untouched for the door to judge.
 */
#include "start/CommandLine.h"

namespace start {

namespace {

struct Option {
  const char* name;
  Mode mode;
  const char* takes;  // what the one word after it is; null: nothing follows
};

// Options with a fixed number of words. --check is handled apart, since it passes on as many words
// as it is given.
constexpr Option kOptions[] = {
    {"--help", Mode::kHelp, nullptr},
    {"-h", Mode::kHelp, nullptr},
    {"--version", Mode::kVersion, nullptr},
    {"--check-screens", Mode::kCheckScreens, "a folder"},
    {"--attach", Mode::kAttach, "a socket path"},
    {"--nodes", Mode::kNodes, "a folder"},
};

Command Wrong(const std::string& problem) {
  Command c;
  c.mode = Mode::kWrong;
  c.problem = problem;
  return c;
}

}  // namespace

Command ParseCommandLine(const std::vector<std::string>& args) {
  Command c;
  // A bare start is the door's own case: its message says the file is missing.
  if (args.empty() || (args[0].rfind("--", 0) != 0 && args[0] != "-h")) {
    // The mode stays kDoor, its default. "BBS.CFG /L" lands here with both words, and so does a
    // single-dash word other than -h.
    c.words = args;
    return c;
  }
  const std::string& first = args[0];
  if (first == "--check") {
    // The door's own words follow, further ones ignored as the door ignores them.
    if (args.size() < 2) return Wrong("--check takes a configuration file");
    c.mode = Mode::kCheck;
    // The option itself is dropped, so words[0] is the configuration file, which CheckCall relies
    // on.
    c.words.assign(args.begin() + 1, args.end());
    return c;
  }
  for (const Option& o : kOptions) {
    if (first != o.name) continue;
    // The count includes the option itself. "--attach a b" has 3 words against 2 and gives
    // "--attach takes a socket path, and only one"; "--attach" alone gives the same without the
    // ending.
    size_t want = o.takes ? 2 : 1;
    if (args.size() != want) {
      if (!o.takes) return Wrong(first + " takes nothing after it");
      return Wrong(first + " takes " + o.takes + (args.size() < want ? "" : ", and only one"));
    }
    c.mode = o.mode;
    // main reads words[0] for these modes without looking at the size, which the count check above
    // allows.
    if (o.takes) c.words = {args[1]};
    return c;
  }
  return Wrong("unknown option " + first);
}

// Keep the forms here in step with kOptions and PrintHelp; nothing ties them together.
void PrintUsageLine(std::FILE* f) {
  std::fputs(
      "Usage: kovari CONFIG-FILE [/L | IRQ] | --check CONFIG-FILE [/L | IRQ] | "
      "--check-screens DIR | --attach PATH | --nodes DIR | --help | --version\n",
      f);
}

// A new variable needs a line here and an entry in Known in Wiring.cpp; without the entry, setting
// it draws the warning that sends the sysop to this text.
void PrintHelp(std::FILE* f) {
  std::fputs(
      "Usage: kovari CONFIG-FILE [/L | IRQ]\n"
      "       kovari --check CONFIG-FILE [/L | IRQ]\n"
      "       kovari --check-screens DIR\n"
      "       kovari --attach PATH   the local console of a door started with "
      "KOVARI_CONSOLE=socket:PATH\n"
      "       kovari --nodes DIR     the live consoles among the sockets in DIR\n"
      "  CONFIG-FILE  five lines: BBS kind (GAP, PCB, SF, RBBS, WC, TRIBBS, WWIV, DOOR32),\n"
      "               drop-file directory, two free lines, locked port speed (0: none)\n"
      "  /L           local logon: the name is typed at the local console\n"
      "  IRQ          the serial port's IRQ line, 0 to 15 (0: the port's standard one)\n"
      "  --check      reads the configuration, the drop file and the wiring as a call\n"
      "               would, says what it found and whether the call would start\n"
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

}  // namespace start
