/*
 * Starts real shell commands through the program runner and checks how they begin, end and share
 * the console. A test opens a sysop console ("none" where the terminal does not matter, a Pty
 * where it does), builds a runner on it and calls Start. It then waits with WaitEnded or ends the
 * program with Stop, and reads ExitCode after that. What a program has to report besides its exit
 * code comes back as files in a TempDir that is also its working directory. Waits for outside
 * processes are bounded, so a hung program fails a test instead of blocking the run.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "host/ConsolePty.h"
#include "host/terminal/Console.h"
#include "host/terminal/Runner.h"

namespace {

using consoletest::Pty;

// Waits on the runner's descriptor as the machine would, then asks Finished().
bool WaitEnded(host::ChildRunner& r, int timeout_ms = 5000) {
  // A runner with nothing to wait for gives -1 here, and poll() ignores negative descriptors, so
  // that case has to ask Finished() by turns below.
  if (r.PollFd() >= 0) {
    pollfd p{r.PollFd(), POLLIN, 0};
    // Anything but 1 counts as not ended: 0 is the timeout and -1 an error.
    if (poll(&p, 1, timeout_ms) != 1) return false;
    return r.Finished();
  }
  for (int waited = 0; waited < timeout_ms; waited += 10) {
    if (r.Finished()) return true;
    usleep(10'000);
  }
  return false;
}

// With a null new action sigaction() only reads the current one, so calling this changes nothing.
// The handler comes back as a plain pointer, which EXPECT_EQ can compare.
void* SigintHandler() {
  struct sigaction sa {};
  sigaction(SIGINT, nullptr, &sa);
  return reinterpret_cast<void*>(sa.sa_handler);
}

class TempDir {
 public:
  TempDir() {
    // mkdtemp() writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kovari-runner-XXXXXX";
    char* p = mkdtemp(tmpl);
    if (p != nullptr) {
      char real[PATH_MAX];
      // Symbolic links are resolved because a test compares this path with the output of pwd -P.
      // If mkdtemp() fails, path_ stays empty and the destructor removes nothing.
      path_ = realpath(p, real) != nullptr ? real : p;
    }
  }
  ~TempDir() {
    if (!path_.empty()) {
      std::string cmd = "rm -rf '" + path_ + "'";
      int r = std::system(cmd.c_str());
      (void)r;
    }
  }
  const std::string& path() const { return path_; }
  // A file that does not exist reads as an empty string, which lets a caller poll until a program
  // has written it.
  std::string Read(const std::string& name) const {
    std::ifstream f(path_ + "/" + name);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

 private:
  std::string path_;
};

TEST(ChildRunner, ReportsTheEndAndTheExitCode) {
  host::SysopConsole none = host::OpenSysopConsole("none", false, nullptr);
  auto runner = host::MakeProgramRunner(none);
  EXPECT_TRUE(runner->Finished());  // nothing started yet
  ASSERT_TRUE(runner->Start("/bin/sh", {"-c", "exit 3"}, ""));
  EXPECT_GE(runner->PollFd(), 0);
  ASSERT_TRUE(WaitEnded(*runner));
  EXPECT_EQ(runner->ExitCode(), 3);
  EXPECT_EQ(runner->PollFd(), -1);

  // The same runner is used again, so a finished run must leave it ready for another Start.
  ASSERT_TRUE(runner->Start("true", {}, ""));  // found on PATH
  ASSERT_TRUE(WaitEnded(*runner));
  EXPECT_EQ(runner->ExitCode(), 0);
}

TEST(ChildRunner, WhatCannotStartReturnsFalse) {
  host::SysopConsole none = host::OpenSysopConsole("none", false, nullptr);
  auto runner = host::MakeProgramRunner(none);
  void* before = SigintHandler();
  EXPECT_FALSE(runner->Start("/nonexistent/command.com", {}, ""));
  EXPECT_FALSE(runner->Start("/bin/sh", {"-c", "exit 0"}, "/nonexistent/dir"));
  EXPECT_FALSE(runner->Start("", {}, ""));
  EXPECT_TRUE(runner->Finished());
  // A failed Start must leave the door's own SIGINT handling as it was.
  EXPECT_EQ(SigintHandler(), before);
}

// A process that has neither ended nor been left a zombie.
bool Running(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  // No stat file means the process is gone and already reaped.
  if (!std::getline(f, stat)) return false;
  // The command name stands in parentheses and may hold spaces or a ')' itself, so the last ')' is
  // the one to trust. In "12 (sh) S 1" it is at index 6 and the state letter at index 8.
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// The door asked to end while the shell runs: a hang-up, and force for a program
// that ignores it, so the end is never held by the program; what the program started
// ends with it, whether it stayed in its group, ignores the hang-up or left the group.
TEST(ChildRunner, StopHangsUpAndThenKills) {
  struct Case {
    const char* script;
    int exit_code;
  };
  // A death by signal is reported as 128 plus its number: 129 for SIGHUP, 137 for SIGKILL. The
  // second script ignores SIGHUP, so only the kill can end it.
  for (Case c :
       {Case{"sleep 30 & echo $! > kid; wait", 128 + SIGHUP},
        Case{"trap '' HUP; sleep 30 & echo $! > kid; while :; do sleep 0.05; done", 128 + SIGKILL},
        Case{"setsid sleep 30 & echo $! > kid; wait", 128 + SIGHUP}}) {
    TempDir dir;
    host::SysopConsole none = host::OpenSysopConsole("none", false, nullptr);
    auto runner = host::MakeProgramRunner(none);
    ASSERT_TRUE(runner->Start("/bin/sh", {"-c", c.script}, dir.path()));
    std::string kid;
    // The script writes its child's process id to this file; up to 200 tries of 10 ms give it
    // about two seconds.
    for (int i = 0; i < 200 && kid.empty(); ++i) {
      usleep(10'000);
      kid = dir.Read("kid");
    }
    ASSERT_FALSE(kid.empty()) << c.script;
    pid_t kid_pid = std::atoi(kid.c_str());
    usleep(50'000);  // the trap and the child's own session are set
    EXPECT_FALSE(runner->Finished());
    runner->Stop();
    EXPECT_TRUE(runner->Finished()) << c.script;
    EXPECT_EQ(runner->ExitCode(), c.exit_code) << c.script;
    EXPECT_FALSE(host::ChildHasTerminal());
    // The kill may take a moment to show, so the child gets up to a second to disappear or become
    // a zombie.
    for (int i = 0; i < 100 && Running(kid_pid); ++i) usleep(10'000);
    EXPECT_FALSE(Running(kid_pid)) << c.script << ": what it started outlived it";
  }
}

TEST(ChildRunner, RunsInTheGivenDirectory) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  host::SysopConsole none = host::OpenSysopConsole("none", false, nullptr);
  auto runner = host::MakeProgramRunner(none);
  ASSERT_TRUE(runner->Start("/bin/sh", {"-c", "pwd -P > where"}, dir.path()));
  ASSERT_TRUE(WaitEnded(*runner));
  EXPECT_EQ(dir.Read("where"), dir.path() + "\n");
}

TEST(ChildRunner, TheProgramHasTheConsoleWhileTheDoorWaits) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  termios before = pty.Mode();
  setenv("TERM", "xterm-256color", 1);
  std::string err;
  host::SysopConsole console = host::OpenSysopConsole(pty.name(), false, &err);
  ASSERT_TRUE(console.display->Present()) << err;
  consoletest::PcScreen screen;
  screen.Put(0, 0, "door screen", 0x07);
  pc::ScreenState st;
  st.text = screen.cells.data();
  console.display->Render(st);
  // Throws away the first drawing, so that "door screen" found at the end can only come from a
  // later one.
  pty.Drain();

  TempDir dir;
  auto runner = host::MakeProgramRunner(console);
  void* before_handler = SigintHandler();
  // The program reads a line typed at the console and checks its standard streams.
  ASSERT_TRUE(runner->Start(
      "/bin/sh",
      {"-c", "read x; echo \"$x\" > line; test -t 0 && test -t 1 && test -t 2 && exit 7"},
      dir.path()));
  // The program is blocked in read until a line is typed, so these checks cannot race with its
  // end.
  EXPECT_FALSE(runner->Finished());
  EXPECT_TRUE(host::ChildHasTerminal()) << "the terminal's Ctrl-C is the program's";
  EXPECT_EQ(SigintHandler(), before_handler) << "a SIGINT sent to the door still ends it";
  EXPECT_TRUE(consoletest::SameMode(pty.Mode(), before));
  EXPECT_FALSE(runner->Start("/bin/true", {}, ""));  // one at a time

  pty.Type("dir\n");
  ASSERT_TRUE(WaitEnded(*runner));
  // The script reaches exit 7 only if all three streams are terminals; a failed test would end the
  // shell with 1.
  EXPECT_EQ(runner->ExitCode(), 7);
  EXPECT_EQ(dir.Read("line"), "dir\n");
  EXPECT_FALSE(host::ChildHasTerminal());
  // Line editing, echo and signal keys are off again, so the door is back in its own terminal
  // mode.
  EXPECT_EQ(pty.Mode().c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_NE(pty.Drain().find("door screen"), std::string::npos);  // drawn again
}

}  // namespace
