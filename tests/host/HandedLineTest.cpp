// The caller's line handed over by descriptor number: only a descriptor the BBS
// really handed over is taken, never the console's terminal or the door's own,
// and the one taken works as the line kind the drop file names.
#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "LineFixture.h"
#include "host/line/HandedLine.h"

namespace {

using linetest::FakeClock;
using linetest::Put;
using linetest::TakeAll;
using linetest::TakeExactly;
using linetest::WriteStr;
using Kind = pc::HandedLines::Kind;

std::string Refusal(host::HandedLineProvider& p, Kind kind, int handle) {
  std::string why;
  pc::LineBackend* line = p.Open(kind, handle, &why);
  EXPECT_EQ(line, nullptr) << handle;
  return why;
}

TEST(HandedLine, OnlyDescriptorsOpenAtTheStartAreTaken) {
  int before[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, before), 0);
  FakeClock clock;
  std::vector<int> inherited = host::InheritedDescriptors();
  EXPECT_TRUE(std::binary_search(inherited.begin(), inherited.end(), before[0]));
  host::HandedLineProvider p(clock, inherited);

  // Opened later, as the door's own console or log would be: refused untouched.
  int later[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, later), 0);
  Put(later[1], "keep");
  EXPECT_EQ(Refusal(p, Kind::kTelnet, later[0]), "is not an open descriptor");
  EXPECT_EQ(TakeAll(later[0]), "keep");
  EXPECT_EQ(TakeAll(later[1]), "");  // nothing written to it either

  // Handed over, then closed before the door got to it; and numbers never open.
  close(before[1]);
  int gone = dup(before[0]);
  close(before[0]);
  EXPECT_EQ(Refusal(p, Kind::kTelnet, before[0]), "is not an open descriptor");
  EXPECT_EQ(Refusal(p, Kind::kTelnet, -1), "is not an open descriptor");
  EXPECT_EQ(Refusal(p, Kind::kTelnet, 1 << 20), "is not an open descriptor");
  close(gone);
  close(later[0]);
  close(later[1]);
}

TEST(HandedLine, TheConsolesTerminalAndFilesAreNoLine) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int file = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  FakeClock clock;
  host::HandedLineProvider p(clock, host::InheritedDescriptors());
  int console = open(ttyname(slave), O_RDWR | O_NOCTTY | O_CLOEXEC);  // the door's own
  ASSERT_GE(console, 0);
  p.SetConsoleTerminal(console);
  for (Kind kind : {Kind::kTelnet, Kind::kSerial})
    EXPECT_EQ(Refusal(p, kind, slave), "is the local console's terminal");
  EXPECT_EQ(Refusal(p, Kind::kTelnet, file), "is a file, not a line");
  close(console);
  close(file);
  close(slave);
  close(master);
}

TEST(HandedLine, ATelnetSocketIsAnFdLine) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  FakeClock clock;
  host::HandedLineProvider p(clock, host::InheritedDescriptors());
  EXPECT_EQ(Refusal(p, Kind::kSerial, sv[0]), "is not a serial port");
  std::string why;
  pc::LineBackend* line = p.Open(Kind::kTelnet, sv[0], &why);
  ASSERT_NE(line, nullptr) << why;
  TakeAll(sv[1]);  // the telnet offers
  WriteStr(*line, "menu\xFF");
  line->Flush();
  EXPECT_EQ(TakeExactly(sv[1], 6), "menu\xFF\xFF");  // IAC doubled: telnet, as fd: is
  EXPECT_TRUE(line->ReadModemInputs().dcd);
  close(sv[1]);
  close(sv[0]);
}

TEST(HandedLine, ASerialHandleIsATtyLineOnItsDevice) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  FakeClock clock;
  host::HandedLineProvider p(clock, host::InheritedDescriptors());
  std::string why;
  pc::LineBackend* line = p.Open(Kind::kSerial, slave, &why);
  ASSERT_NE(line, nullptr) << why;
  WriteStr(*line, "raw\r\n");
  line->Flush();
  EXPECT_EQ(TakeExactly(master, 5), "raw\r\n");  // raw mode: no CR added, nothing doubled
  close(slave);
  close(master);
}

}  // namespace
