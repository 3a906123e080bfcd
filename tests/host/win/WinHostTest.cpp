// The Windows host's Win32 parts, run under Wine: the one wait, a Winsock line with the
// POSIX line's telnet, folding and hang-up, the handles a DOOR32.SYS may name, the call
// log's file and the shell's program.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/win/WinCallLog.h"
#include "host/win/WinClock.h"
#include "host/win/WinLine.h"
#include "host/win/WinRunner.h"

namespace {

using host::win::WinClock;

TEST(WinClock, TheDeadlineEndsAWaitThatNothingWakes) {
  WinClock clock;
  HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  int number = host::win::AddWaitHandle(ev);
  // Waits in a row, as at a menu: the timer the last one spent ends none of the next early.
  for (int i = 0; i < 3; ++i) {
    int64_t start = clock.NowUs();
    EXPECT_EQ(clock.WaitUntil(start + 30000, {number}, {false}), pc::Clock::kTimedOut);
    EXPECT_GE(clock.NowUs(), start + 30000);  // never early: the door counts ticks
  }
  host::win::RemoveWaitHandle(number);
  CloseHandle(ev);
}

TEST(WinClock, AReadyHandleEndsTheWaitAndIsNamed) {
  WinClock clock;
  HANDLE quiet = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE ready = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  int a = host::win::AddWaitHandle(quiet);
  int b = host::win::AddWaitHandle(ready);
  int woke = clock.WaitUntil(clock.NowUs() + 5'000'000, {a, b}, {false, false});
  EXPECT_EQ(woke, 1);
  EXPECT_FALSE(clock.WasReady(0));
  EXPECT_TRUE(clock.WasReady(1));
  // A number with no handle behind it is left out, not waited on.
  EXPECT_EQ(clock.WaitUntil(clock.NowUs() + 1000, {-1, 999}, {false, false}), pc::Clock::kTimedOut);
  host::win::RemoveWaitHandle(a);
  host::win::RemoveWaitHandle(b);
  CloseHandle(quiet);
  CloseHandle(ready);
}

TEST(WinClock, WakeFromAnotherThreadEndsTheWait) {
  WinClock clock;
  std::thread waker([&] {
    Sleep(50);
    clock.Wake();
  });
  int64_t start = clock.NowUs();
  int woke = clock.WaitUntil(start + 10'000'000, {}, {});
  waker.join();
  EXPECT_NE(woke, pc::Clock::kTimedOut);
  EXPECT_LT(clock.NowUs() - start, 5'000'000);
}

// A loopback peer: the test's side of a connect: line.
struct Peer {
  SOCKET listener = INVALID_SOCKET;
  SOCKET conn = INVALID_SOCKET;
  int port = 0;

  Peer() {
    std::string why;
    EXPECT_TRUE(host::win::StartWinsock(&why)) << why;
    listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 1);
    int len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Peer() {
    if (conn != INVALID_SOCKET) closesocket(conn);
    closesocket(listener);
  }
  void Accept() { conn = accept(listener, nullptr, nullptr); }
  void Send(const std::string& s) { send(conn, s.data(), static_cast<int>(s.size()), 0); }
  std::string Receive(size_t want) {
    std::string got;
    DWORD timeout = 2000;
    setsockopt(conn, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
               sizeof timeout);
    char buf[4096];
    while (got.size() < want) {
      int r = recv(conn, buf, sizeof buf, 0);
      if (r <= 0) break;
      got.append(buf, static_cast<size_t>(r));
    }
    return got;
  }
};

// What the line has for the UART once it has taken in what came, pumped for up to a second.
std::string ReadLine(pc::LineBackend& line, size_t want) {
  std::string got;
  for (int i = 0; i < 100 && got.size() < want; ++i) {
    line.Pump();
    uint8_t buf[256];
    size_t n = line.Read(buf, sizeof buf);
    got.append(reinterpret_cast<char*>(buf), n);
    if (n == 0) Sleep(10);
  }
  return got;
}

TEST(WinLine, ATelnetLineOnWinsockSpeaksAsOnPosix) {
  Peer peer;
  WinClock clock;
  std::string err;
  std::unique_ptr<pc::LineBackend> line;
  std::thread opener([&] {
    line = host::win::OpenWinLine("connect:127.0.0.1:" + std::to_string(peer.port) + ",telnet",
                                  clock, nullptr, &err);
  });
  peer.Accept();
  opener.join();
  ASSERT_TRUE(line) << err;
  // The opening offers: WILL BINARY, DO BINARY, WILL ECHO, WILL SGA, DO SGA.
  EXPECT_EQ(peer.Receive(15),
            std::string("\xff\xfb\x00\xff\xfd\x00\xff\xfb\x01\xff\xfb\x03\xff\xfd\x03", 15));
  EXPECT_TRUE(line->ReadModemInputs().dcd);
  EXPECT_GE(line->PollFd(), 0);  // the socket's event is among what the machine waits on
  // ENTER as CR LF and CR NUL reaches the door as one CR.
  peer.Send(std::string("a\r\nb\r\0c", 7));
  EXPECT_EQ(ReadLine(*line, 5), "a\rb\rc");
  // FFh from the door goes out doubled.
  const uint8_t ff[] = {'x', 0xFF, 'y'};
  EXPECT_EQ(line->Write(ff, 3), 3u);
  line->Flush();
  EXPECT_EQ(peer.Receive(4), "x\xff\xffy");
  // The caller hangs up: carrier drops and the modem's result code comes once.
  closesocket(peer.conn);
  peer.conn = INVALID_SOCKET;
  EXPECT_EQ(ReadLine(*line, 14), "\r\nNO CARRIER\r\n");
  EXPECT_FALSE(line->ReadModemInputs().dcd);
  EXPECT_EQ(line->Write(ff, 3), 3u);  // taken and gone, as after a modem's call
  EXPECT_EQ(line->PollFd(), -1);
}

TEST(WinLine, KindsAndAddressesThatCannotWorkAreRefusedNamingTheValue) {
  WinClock clock;
  std::string why;
  ASSERT_TRUE(host::win::StartWinsock(&why)) << why;
  struct {
    const char* value;
    const char* words;
  } cases[] = {
      {"fd:3", "DOOR32.SYS"},
      {"stdio", "DOOR32.SYS"},
      {"connect:127.0.0.1:0", "the port must be a number from 1"},
      {"tty:COM99", "cannot open COM99"},
      {"telnet:23", "expected listen:"},
  };
  for (const auto& c : cases) {
    std::string err;
    EXPECT_EQ(host::win::OpenWinLine(c.value, clock, nullptr, &err), nullptr) << c.value;
    EXPECT_NE(err.find(std::string("line \"") + c.value + "\": "), std::string::npos) << err;
    EXPECT_NE(err.find(c.words), std::string::npos) << err;
  }
}

TEST(WinLine, CheckDescribesALineWithoutOpeningIt) {
  struct {
    const char* value;
    bool usable;
    const char* text;
  } cases[] = {
      {"listen:2323", true, "a telnet server on 127.0.0.1:2323 that waits for one caller"},
      {"connect:[::1]:4000,telnet", true, "connects to ::1:4000"},
      {"tty:COM99", false, "cannot open COM99: no such serial port"},
      {"fd:3", false, "descriptor numbers are for POSIX hosts"},
      {"listen:99999", false, "the port must be a number from 0 to 65535"},
  };
  for (const auto& c : cases) {
    std::string text;
    EXPECT_EQ(host::win::DescribeWinLine(c.value, &text), c.usable) << c.value << ": " << text;
    EXPECT_EQ(text.rfind(c.text, 0), 0u) << c.value << ": " << text;
  }
}

TEST(WinHandedLines, OnlyAConnectedStreamSocketIsATelnetCaller) {
  Peer peer;
  using Kind = pc::HandedLines::Kind;
  SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<u_short>(peer.port));
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  peer.Accept();
  SOCKET unconnected = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring file = std::wstring(temp) + L"kovari-handed.txt";
  HANDLE f = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  auto num = [](uintptr_t h) { return static_cast<int32_t>(h); };
  EXPECT_EQ(host::win::HandedLineProblem(Kind::kTelnet, num(client)), "");
  EXPECT_EQ(host::win::HandedLineProblem(Kind::kTelnet, num(peer.listener)),
            "is a listening socket, not a caller");
  EXPECT_EQ(host::win::HandedLineProblem(Kind::kTelnet, num(unconnected)),
            "is a socket with no caller on it");
  EXPECT_EQ(host::win::HandedLineProblem(Kind::kTelnet, num(reinterpret_cast<uintptr_t>(f))),
            "is not a socket the door was given");
  EXPECT_EQ(host::win::HandedLineProblem(Kind::kSerial, num(reinterpret_cast<uintptr_t>(f))),
            "is not a serial port");
  EXPECT_EQ(host::win::HandedLineProblem(Kind::kSerial, 0), "is not a handle");
  CloseHandle(f);
  closesocket(unconnected);
  closesocket(client);
}

std::string ReadAll(const std::wstring& path) {
  std::ifstream in(host::win::Narrow(path), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(WinCallLog, LinesAreAppendedWhileWarningsWaitForTheScreenToClose) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring path = std::wstring(temp) + L"kovari-log-test.log";
  DeleteFileW(path.c_str());
  {
    host::win::WinCallLog log(host::win::Narrow(path), nullptr, false, true);
    log.Event("node 1 caller \"Ann\x0d\x0a\": start");
    log.Warning("a warning");
  }
  {
    host::win::WinCallLog log(host::win::Narrow(path), nullptr, false, true);
    log.Event("node 1: end: 0");
  }
  std::string text = ReadAll(path);
  // Three lines, each a stamp and the text; a line end in a name forges no line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
  EXPECT_NE(text.find(" node 1 caller \"Ann??\": start\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" node 1: end: 0\n"), std::string::npos) << text;
  EXPECT_EQ(text[4], '-');
  EXPECT_EQ(text[10], 'T');
  DeleteFileW(path.c_str());
}

TEST(WinCallLog, AFolderIsNoLogAndTheCallGoesOn) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::string folder = host::win::Narrow(temp);
  std::FILE* err = std::tmpfile();
  ASSERT_NE(err, nullptr);
  {
    host::win::WinCallLog log(folder, err, false, false);
    log.Event("not logged");
  }
  std::rewind(err);
  char buf[512] = {};
  std::fread(buf, 1, sizeof buf - 1, err);
  std::fclose(err);
  EXPECT_NE(std::string(buf).find("KOVARI_LOG: "), std::string::npos) << buf;
  EXPECT_NE(std::string(buf).find("the call is not logged"), std::string::npos) << buf;
}

TEST(WinRunner, ArgumentsReachTheProgramAsTyped) {
  struct {
    std::wstring arg, quoted;
  } cases[] = {
      {L"plain", L"plain"},
      {L"two words", L"\"two words\""},
      {L"", L"\"\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"C:\\BBS\\", L"C:\\BBS\\"},
      {L"C:\\My BBS\\", L"\"C:\\My BBS\\\\\""},
  };
  for (const auto& c : cases) EXPECT_EQ(host::win::QuoteArgument(c.arg), c.quoted);
}

std::string Comspec() {
  const char* c = std::getenv("COMSPEC");
  return c ? c : "C:\\Windows\\System32\\cmd.exe";
}

TEST(WinRunner, TheProgramsExitCodeComesBack) {
  host::win::WinRunner runner(nullptr);
  ASSERT_TRUE(runner.Start(Comspec(), {"/c", "exit", "3"}, ""));
  for (int i = 0; i < 500 && !runner.Finished(); ++i) Sleep(10);
  ASSERT_TRUE(runner.Finished());
  EXPECT_EQ(runner.ExitCode(), 3);
  EXPECT_EQ(runner.PollFd(), -1);
  EXPECT_FALSE(runner.Start("C:\\no\\such\\program.exe", {}, ""));
}

int Running(const wchar_t* name) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  int n = 0;
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
    if (_wcsicmp(e.szExeFile, name) == 0) ++n;
  CloseHandle(snap);
  return n;
}

TEST(WinRunner, StopEndsTheWholeJob) {
  int before = Running(L"ping.exe");
  host::win::WinRunner runner(nullptr);
  // A shell that starts a second program and waits for it: both are the job's.
  ASSERT_TRUE(runner.Start(Comspec(), {"/c", "ping", "-n", "60", "127.0.0.1"}, ""));
  for (int i = 0; i < 200 && Running(L"ping.exe") == before; ++i) Sleep(10);
  EXPECT_EQ(Running(L"ping.exe"), before + 1);
  EXPECT_FALSE(runner.Finished());
  EXPECT_GE(runner.PollFd(), 0);
  runner.Stop();
  EXPECT_TRUE(runner.Finished());
  for (int i = 0; i < 200 && Running(L"ping.exe") > before; ++i) Sleep(10);
  EXPECT_EQ(Running(L"ping.exe"), before);  // the shell's own child went with it
}

}  // namespace
