// Opening the far end of a COM port, as named by KOVARI_COM1 .. KOVARI_COM4.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/line/LineParse.h"
#include "pc/HostInterfaces.h"

namespace host {

// Reads a KOVARI_COMn value without opening anything: false, with *error set as
// OpenLine sets it, when it is malformed.
bool ParseLine(const std::string& value, LineRequest* request, std::string* error);

// Opens the far end named by a KOVARI_COMn value: "listen:[ADDR:]PORT",
// "connect:[ADDR:]PORT", "fd:N", "rawfd:N", "stdio", "tty:PATH", each optionally
// followed by options: ",clocal", ",telnet", ",utf8", ",vt", ",pace", ",nofold", ",quiet",
// ",irq=N". An IPv6 ADDR goes in brackets. `listen:` prints "Waiting for a caller on
// ADDR:PORT" to `info` (may be null) and blocks until one caller connects;
// `connect:` connects out to a BBS that listens for its door (raw unless ",telnet").
// Returns nullptr and sets *error to a one-line message naming the value on failure.
//
// Lines other than tty: act as a modem at the caller's hang-up (end of input, a
// reset, SIGHUP): carrier drops, CR LF "NO CARRIER" CR LF reaches the receive side
// once (not with `quiet`), CTS stays on and what the door sends goes nowhere.
//
// `inherited`, when given, holds the descriptors open when the program started
// (InheritedDescriptors): fd:N and rawfd:N take no other number.
std::unique_ptr<pc::LineBackend> OpenLine(const std::string& value, pc::Clock& clock,
                                          std::FILE* info, std::string* error,
                                          const std::vector<int>* inherited = nullptr);
// The same for a request that ParseLine made of `value`, which messages name.
std::unique_ptr<pc::LineBackend> OpenLine(const LineRequest& request, const std::string& value,
                                          pc::Clock& clock, std::FILE* info, std::string* error,
                                          const std::vector<int>* inherited = nullptr);

// Why descriptor `fd` cannot be an fd: or rawfd: line ("is not open", "is a file, not
// a line", ...), empty when it can; `inherited` as for OpenLine.
std::string FdLineProblem(int fd, const std::vector<int>* inherited);

// What a KOVARI_COMn value will be, without opening it (kovari --check): one line
// saying so, and false with the reason instead when it cannot work. `inherited` as
// for OpenLine.
bool DescribeLine(const std::string& value, const std::vector<int>& inherited, std::string* text);

// Makes ready what LineCancelListen needs, before any signal could want it.
void PrepareLineCancel();

// From a SIGHUP handler: async-signal-safe; every line but a tty loses carrier.
void LineHangupSignal();

// From a SIGTERM handler: async-signal-safe; a `listen:` line still waiting for its
// caller, or a `connect:` line still connecting, gives up, and OpenLine returns nullptr.
void LineCancelListen();

// While a `listen:` line waits for its caller, `fd` is watched too and `serve` called
// whenever it is readable: the console socket answers its viewers meanwhile.
void ServeWhileWaiting(int fd, std::function<void()> serve);

// The door ends without waiting for its peers: output still held for them is dropped
// at the end instead of drained. Async-signal-safe.
void LineDropUnsent();

// Puts back every tty's modes (serial ttys and a stdio terminal) and the descriptor
// flags the lines changed; safe to call more than once, also from atexit.
void RestoreLines();

}  // namespace host
