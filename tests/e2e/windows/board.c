/* A stand-in for a Windows board's node, for the end-to-end tests: it takes one telnet
 * caller on a loopback port, hands the socket to the door as a Windows board does (an
 * inheritable handle named in DOOR32.SYS, comm type 2), starts the door on its own
 * console and waits for it, then hangs up and ends with the door's exit code.
 *
 *   board PORT DROPDIR RESULTFILE DOOR.EXE [DOOR ARGS...]
 *
 * RESULTFILE gets "listening" once the port is open, then "door N" with the door's exit
 * code. The caller's facts in DOOR32.SYS are fixed: "Test Caller" alias "Tester", level
 * 100, 60 minutes, ANSI, node 1. */
/* clang-format off */
#include <winsock2.h>
#include <windows.h>
/* clang-format on */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void Say(const char* path, const char* text) {
  FILE* f = fopen(path, "w");
  if (f) {
    fputs(text, f);
    fclose(f);
  }
}

/* Ctrl-C and Ctrl-Break on the console reach every program on it: they are the door's to
 * act on, and the node goes on until the door ends. A handler, unlike ignoring them, is
 * not passed on to the door. */
static BOOL WINAPI KeepNode(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

static int Fail(const char* what) {
  fprintf(stderr, "board: %s (error %lu)\n", what, (unsigned long)GetLastError());
  return 3;
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: board PORT DROPDIR RESULTFILE DOOR.EXE [ARGS...]\n");
    return 2;
  }
  SetConsoleCtrlHandler(KeepNode, TRUE);
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return Fail("no Winsock");
  SOCKET server = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (server == INVALID_SOCKET) return Fail("no socket");
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons((u_short)atoi(argv[1]));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(server, (struct sockaddr*)&addr, sizeof addr) != 0 || listen(server, 1) != 0)
    return Fail("cannot listen");
  Say(argv[3], "listening\n");
  SOCKET caller = accept(server, NULL, NULL);
  if (caller == INVALID_SOCKET) return Fail("no caller");
  closesocket(server);
  if (!SetHandleInformation((HANDLE)caller, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
    return Fail("socket not inheritable");

  char path[MAX_PATH];
  snprintf(path, sizeof path, "%s\\DOOR32.SYS", argv[2]);
  FILE* drop = fopen(path, "wb");
  if (!drop) return Fail("cannot write DOOR32.SYS");
  fprintf(drop,
          "2\r\n%llu\r\n38400\r\nKovari Test Board 1.0\r\n1\r\nTest Caller\r\nTester\r\n100\r\n"
          "60\r\n1\r\n1\r\n",
          (unsigned long long)caller);
  fclose(drop);

  /* The door's command line: its path quoted, then its arguments as given. */
  char line[4096];
  size_t used = (size_t)snprintf(line, sizeof line, "\"%s\"", argv[4]);
  for (int i = 5; i < argc && used < sizeof line; ++i)
    used += (size_t)snprintf(line + used, sizeof line - used, " %s", argv[i]);
  STARTUPINFOA si;
  PROCESS_INFORMATION pi;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  if (!CreateProcessA(NULL, line, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi))
    return Fail("cannot start the door");
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  /* The node takes the line back and hangs up. */
  closesocket(caller);
  WSACleanup();
  char result[64];
  snprintf(result, sizeof result, "door %lu\n", (unsigned long)code);
  Say(argv[3], result);
  return (int)code;
}
