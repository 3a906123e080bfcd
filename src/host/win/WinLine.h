// The caller's line on Windows: a Winsock socket (DOOR32.SYS comm type 2, listen:,
// connect:) or a serial port (comm type 1, tty:COMn). The same telnet, ENTER folding,
// UTF-8 and pace as on POSIX, and at a hang-up the same modem that lost carrier.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "host/line/LineParse.h"
#include "pc/HostInterfaces.h"

namespace host::win {

// Winsock up for the whole run; false with *why when it cannot be.
bool StartWinsock(std::string* why);

// Opens the far end named by a KOVARI_COMn value: listen:, connect: and tty:COMn (or
// tty:\\.\COMn) as on POSIX; stdio, fd: and rawfd: are refused (WindowsLineProblem). `listen:`
// prints "Waiting for a caller on ADDR:PORT" to `info`. Returns nullptr with *error set to one line
// naming the value.
std::unique_ptr<pc::LineBackend> OpenWinLine(const std::string& value, pc::Clock& clock,
                                             std::FILE* info, std::string* error);

// What a KOVARI_COMn value will be, without opening it (kovari --check): one line saying
// so, and false with the reason instead when it cannot work.
bool DescribeWinLine(const std::string& value, std::string* text);

// From the console's control handler: a listen: line still waiting, or a connect:
// line still connecting, gives up.
void CancelWinLineWait();

// The door ends without waiting for its peers: what is still held for them is dropped.
void WinLineDropUnsent();

// The serial ports' settings put back as the door found them; idempotent.
void RestoreWinLines();

// The line a DOOR32.SYS hands over by its inherited handle: a connected stream socket
// for telnet (type 2), a serial port for type 1.
class WinHandedLines : public pc::HandedLines {
 public:
  explicit WinHandedLines(pc::Clock& clock) : clock_(clock) {}
  pc::LineBackend* Open(Kind kind, int32_t handle, std::string* why) override;
  // The handle's number once it is the caller's line.
  std::function<void(int32_t)> on_handed;

 private:
  pc::Clock& clock_;
  std::unique_ptr<pc::LineBackend> line_;
};

// Why `handle` cannot be the caller's line of `kind`, as the words after "handle N";
// empty when it can.
std::string HandedLineProblem(pc::HandedLines::Kind kind, int32_t handle);

// What a usable handle is, as a message names it: "a socket", "a serial port".
std::string HandleKind(pc::HandedLines::Kind kind);

}  // namespace host::win
