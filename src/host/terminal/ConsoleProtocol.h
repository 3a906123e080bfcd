// What a door's console socket and a viewer (`kovari --attach`) say to each other.
// Frames of one type byte, a 16-bit little-endian length and that many bytes.
//
// door -> viewer: kHello first (magic, version, facts of the call), then after the
// viewer's kAttach the whole screen and every change as kScreen, kBeep, kStatus (what
// the status rows say, before the screen that shows it), and around a
// program that the sysop runs kProgramStart, kProgramOutput..., kProgramEnd; kRefused
// or kBye last. viewer -> door: kAttach (its version), kKey, kBreak, kProgramInput.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/HostInterfaces.h"
#include "pc/Memory.h"

namespace host::console_protocol {

constexpr uint8_t kVersion = 1;
constexpr char kMagic[4] = {'K', 'V', 'C', 'S'};
constexpr size_t kHeader = 3;
constexpr size_t kMaxPayload = 8192;
constexpr int kCols = pc::kTextColumns;
constexpr int kRows = pc::kTextRows;
constexpr size_t kRowBytes = pc::kTextRowBytes;
// Mode, blink, cursor row and column, cursor shape (2 bytes).
constexpr size_t kScreenHead = 6;
// One screen update with every row: more than this never waits for a viewer.
constexpr size_t kFullScreenFrame = kHeader + kScreenHead + kRows * (1 + kRowBytes);

enum Type : uint8_t {
  kHello = 'H',
  kRefused = 'R',
  kScreen = 'S',
  kBeep = 'B',
  kStatus = 'T',
  kProgramStart = 'P',
  kProgramOutput = 'O',
  kProgramEnd = 'E',
  kBye = 'X',
  kAttach = 'A',
  kKey = 'K',
  kBreak = 'C',
  kProgramInput = 'I',
};

void AppendFrame(std::string& out, Type type, const void* payload, size_t n);
inline void AppendFrame(std::string& out, Type type, const std::string& payload) {
  AppendFrame(out, type, payload.data(), payload.size());
}

// The facts a node list shows, read from the door's greeting.
struct Facts {
  std::string node;
  std::string name;
  std::string left;  // minutes left
  std::string line;
};
std::string HelloPayload(const Facts& f);
// False when the payload is no greeting; *version is set whenever the magic is there.
bool ParseHello(const std::string& payload, int* version, Facts* f);

// The caller's name and minutes left from the facts the door told; empty until
// start-up has read the drop file.
void FactsFromCall(const pc::CallFacts& call, Facts* f);

// A screen update: the rows that differ from `old` (every row when old is null).
// Empty when nothing differs and the cursor, shape and modes are the same.
std::string ScreenFrame(const pc::ScreenState& now, const uint8_t* old,
                        const pc::ScreenState* old_state);
// Applies a screen update to an 80x25 text and the state; false when it is malformed.
bool ApplyScreen(const std::string& payload, uint8_t* text, pc::ScreenState* s);

// What the door's status rows say (pc::StatusRows), for a viewer's terminal with no
// room for both rows; null: the door has none drawn. A viewer that knows no such frame
// passes it by.
std::string StatusPayload(const pc::StatusRows* rows);
// False when the payload is malformed; *shown false when the door has no status rows.
bool ParseStatus(const std::string& payload, pc::StatusRows* rows, bool* shown);

// Splits a byte stream into frames, whatever the pieces it arrives in.
class FrameReader {
 public:
  struct Frame {
    Type type;
    std::string payload;
  };
  // Takes bytes in; false once the stream is broken (a frame longer than the limit).
  bool Feed(const uint8_t* data, size_t n);
  // The next whole frame, if there is one.
  bool Next(Frame* f);
  bool broken() const { return broken_; }
  size_t buffered() const { return buf_.size() - pos_; }

 private:
  std::string buf_;
  size_t pos_ = 0;
  bool broken_ = false;
};

// What a viewer's frame asks of the door.
struct ViewerRequest {
  enum Kind : uint8_t { kNothing, kAttachMe, kKeyEvent, kInput, kBad } kind = kNothing;
  int version = 0;    // kAttachMe
  pc::KeyEvent key;   // kKeyEvent
  std::string input;  // kInput: bytes for the running program
};
ViewerRequest Interpret(const FrameReader::Frame& f);

}  // namespace host::console_protocol
