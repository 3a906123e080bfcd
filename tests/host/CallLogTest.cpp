// The call log's sink: what it refuses to write into, where start-up messages go and
// in what shape, and the end line owed to a call that a signal ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "host/system/CallLog.h"
#include "support/Harness.h"

namespace {

using testsupport::MakeTempDir;
using testsupport::ReadWholeFile;

// A FILE standing in for standard error, and what was written to it.
struct Err {
  std::FILE* f = std::tmpfile();
  ~Err() { std::fclose(f); }
  std::string Text() {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    return s;
  }
};

void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

int Count(const std::string& s, const std::string& what) {
  int n = 0;
  for (size_t at = 0; (at = s.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

TEST(CallLogStamp, MatchesTheCLibrarysLocalTime) {
  const struct {
    int64_t unix_s;
    long offset;
  } cases[] = {
      {0, 0},
      {951782400, 0},  // 2000-02-29
      {1798761599, 3600},
      {1798761600, -18000},  // a year's end east and west
      {4102444800, 19800},   // 2100-01-01, a century's non-leap year after
      {1735689600 - 1, 0},
  };
  for (const auto& c : cases) {
    char mine[32];
    std::string got(mine, host::FormatLogStamp(mine, c.unix_s, c.offset));
    time_t t = static_cast<time_t>(c.unix_s + c.offset);
    struct tm tm {};
    gmtime_r(&t, &tm);
    char want[40];
    size_t n = std::strftime(want, sizeof want, "%Y-%m-%dT%H:%M:%S", &tm);
    long off = c.offset / 60;
    std::snprintf(want + n, sizeof want - n, "%c%02ld:%02ld", off < 0 ? '-' : '+',
                  (off < 0 ? -off : off) / 60, (off < 0 ? -off : off) % 60);
    EXPECT_EQ(got, want) << c.unix_s;
  }
}

// KOVARI_LOG at something that is not a plain file of its own: one warning, nothing
// written through it, and the call goes on without its log (at once, never blocked).
TEST(CallLogFile, RefusesWhatIsNoPlainFile) {
  const std::string dir = MakeTempDir();
  const std::string target = dir + "/target";
  const struct {
    const char* why;
    std::function<void(const std::string&)> make;
    const char* said;
  } cases[] = {
      {"a link to a file",
       [&](const std::string& p) {
         Put(target, "");
         ASSERT_EQ(symlink(target.c_str(), p.c_str()), 0);
       },
       "is a symbolic link, which the door does not follow"},
      {"a dangling link",
       [&](const std::string& p) { ASSERT_EQ(symlink("nowhere", p.c_str()), 0); },
       "is a symbolic link, which the door does not follow"},
      {"a FIFO nobody reads", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       "is a FIFO, not a regular file"},
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); },
       "cannot open"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::string path = dir + "/log" + std::to_string(n++);
    c.make(path);
    Err err;
    {
      host::CallLogSink sink(path, err.f, false, false);
      sink.Event("start");
    }
    std::string said = err.Text();
    EXPECT_EQ(Count(said, "kovari: warning: KOVARI_LOG: "), 1) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_NE(said.find("; the call is not logged"), std::string::npos) << said;
  }
  EXPECT_EQ(ReadWholeFile(target), "");
  EXPECT_FALSE(std::filesystem::exists(dir + "/nowhere"));
}

TEST(CallLogFile, AFifoWithAReaderIsRefusedToo) {
  const std::string path = MakeTempDir() + "/fifo";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  Err err;
  {
    host::CallLogSink sink(path, err.f, false, false);
    sink.Event("start");
  }
  char buf[64];
  EXPECT_LE(read(reader, buf, sizeof buf), 0);
  close(reader);
  EXPECT_NE(err.Text().find("is a FIFO, not a regular file"), std::string::npos);
}

TEST(CallLogFile, APlainFileIsAppendedTo) {
  const std::string path = MakeTempDir() + "/calls.log";
  Put(path, "earlier\n");
  Err err;
  {
    host::CallLogSink sink(path, err.f, false, false);
    sink.Event("start");
  }
  std::string log = ReadWholeFile(path);
  EXPECT_EQ(log.substr(0, 8), "earlier\n");
  EXPECT_NE(log.find(" node 1 caller \"\" line local: start\n"), std::string::npos);
  EXPECT_EQ(err.Text(), "");
}

const std::string kLong = "\xFE ERROR: " + std::string(90, 'D') + "\\DOOR.SYS not found!";

// Start-up messages whole, each on its one line, beeps left to the console; with the
// log's lines on standard error the end line is the failure's only copy.
TEST(CallLogStartup, MessagesAreShownWholeAndOnce) {
  for (bool events_to_err : {false, true}) {
    SCOPED_TRACE(events_to_err);
    Err err;
    host::CallLogSink sink("", err.f, events_to_err, false);
    sink.StartupMessage("\xFE Serial port locked at: 38400", false);
    sink.StartupMessage("\x07\x07" + kLong, true);
    sink.Event("end: " + kLong.substr(2) + ", exit code 0");
    sink.ShowStartupMessages();
    std::string text = err.Text();
    EXPECT_EQ(Count(text, std::string(90, 'D')), 1) << text;
    EXPECT_EQ(Count(text, "\u25A0 Serial port locked at: 38400\n"), 1) << text;
    EXPECT_EQ(Count(text, "\u25A0 ERROR: " + std::string(90, 'D') + "\\DOOR.SYS not found!\n"),
              events_to_err ? 0 : 1)
        << text;
    EXPECT_EQ(text.find('\x07'), std::string::npos);
  }
}

// inetd hands the caller's socket over as standard error too: nothing goes there.
TEST(CallLogStartup, NothingThroughTheCallersLine) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::FILE* err = fdopen(dup(sv[0]), "w");
  {
    host::CallLogSink sink("", err, true, false, {sv[0]});
    EXPECT_EQ(sink.err(), nullptr);
    sink.StartupMessage(kLong, true);
    sink.Warning("a warning");
    sink.Event("an end");
    sink.ShowStartupMessages();
    sink.ShowHeldWarnings();
  }
  std::fclose(err);
  close(sv[0]);
  char buf[64];
  fcntl(sv[1], F_SETFL, O_NONBLOCK);
  EXPECT_EQ(read(sv[1], buf, sizeof buf), 0);  // closed, and nothing came before it
  close(sv[1]);
}

// Every line opens with the facts the door told last.
TEST(CallLogFacts, TheLinesOpenWithTheCallsFacts) {
  pc::CallFacts remote;
  remote.node = 3;
  remote.caller = "Ada";
  remote.local = false;
  remote.com_port = 1;
  remote.speed = 38400;
  const struct {
    const char* why;
    pc::CallFacts facts;
    std::string sysop_node;
    std::string want;
  } cases[] = {
      {"before the drop file", {}, "", "node 1 caller \"\" line local"},
      {"a call on a line", remote, "", "node 3 caller \"Ada\" line COM1 38400"},
      {"KOVARI_NODE before the drop file's", remote, "west",
       "node west caller \"Ada\" line COM1 38400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(host::CallLogFacts(c.facts, c.sysop_node), c.want);
  }
  Err err;
  host::CallLogSink sink("", err.f, true, false);
  sink.SetFacts(remote, "");
  sink.Event("start");
  sink.Warning("a mistake");
  std::string text = err.Text();
  EXPECT_NE(text.find(" node 3 caller \"Ada\" line COM1 38400: start\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find(" node 3 caller \"Ada\" line COM1 38400: warning: a mistake\n"),
            std::string::npos)
      << text;
}

// The owed end follows the facts: owed before the drop file is read, it names the
// caller once the door has told who it is.
TEST(CallLogEnd, ASignalWritesTheOwedEndOnce) {
  const std::string path = MakeTempDir() + "/calls.log";
  Err err;
  host::CallLogSink sink(path, err.f, true, false);
  host::LogEndBySignal(SIGUSR1);  // nothing owed yet
  sink.EndOwed(true);
  pc::CallFacts ada;
  ada.node = 3;
  ada.caller = "Ada";
  ada.local = false;
  ada.com_port = 1;
  ada.speed = 38400;
  sink.SetFacts(ada, "");
  host::LogEndBySignal(SIGUSR1);
  host::LogEndBySignal(SIGABRT);  // the abort that may follow says nothing more
  sink.EndOwed(true);
  sink.EndOwed(false);  // the door wrote its own end
  sink.SetFacts(ada, "");
  host::LogEndBySignal(SIGTERM);
  std::string log = ReadWholeFile(path);
  EXPECT_EQ(Count(log, "\n"), 1) << log;
  EXPECT_NE(log.find(" node 3 caller \"Ada\" line COM1 38400: end: killed by signal " +
                     std::to_string(SIGUSR1) + " (SIGUSR1), no exit code\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.substr(4, 1), "-");
  EXPECT_EQ(err.Text(), log);  // the log's lines go to standard error as well
}

}  // namespace
