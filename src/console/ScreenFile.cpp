#include <algorithm>
#include <string>
#include <vector>

#include "console/DoorOutput.h"
#include "console/KeyInput.h"
#include "door/CallerRecord.h"
#include "pc/Machine.h"

namespace door {

namespace {

constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;
constexpr uint8_t kCtrlZ = 26;
constexpr int kLinesPerPage = 24;
constexpr size_t kBlockSize = 16 * 1024;

const char kMorePrompt[] = "<S>top, <N>onstop, <ENTER> to continue";
constexpr int kMorePromptLength = sizeof(kMorePrompt) - 1;

// A screen file read as a text file, a block at a time, so that a file of any
// size streams through. A read error counts as the end: the display just stops.
class ScreenReader {
 public:
  explicit ScreenReader(int handle) : handle_(handle), buf_(kBlockSize) {}
  ~ScreenReader() { pc::M().dos.Close(handle_); }
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;

  // Ctrl-Z ends the data as the physical end does.
  bool AtEnd() {
    int c = Peek();
    return c < 0 || c == kCtrlZ;
  }

  // Up to 255 characters up to the CR; the rest of a longer line is skipped.
  void ReadLine(std::string& line) {
    line.clear();
    for (;;) {
      int c = Peek();
      if (c < 0 || c == kCtrlZ) return;
      if (c == kCr) {
        ++pos_;
        if (Peek() == kLf) ++pos_;
        return;
      }
      // The run of text up to the next CR or Ctrl-Z in the block, in one go.
      size_t end = pos_;
      while (end < len_ && buf_[end] != kCr && buf_[end] != kCtrlZ) ++end;
      size_t keep = std::min(end - pos_, kMaxText - line.size());  // never past kMaxText
      line.append(reinterpret_cast<const char*>(buf_.data() + pos_), keep);
      pos_ = end;
    }
  }

 private:
  int Peek() {
    if (pos_ == len_) {
      if (ended_) return -1;
      int err = 0;
      long n = pc::M().dos.Read(handle_, buf_.data(), buf_.size(), &err);
      if (n <= 0) {
        ended_ = true;
        return -1;
      }
      pos_ = 0;
      len_ = static_cast<size_t>(n);
    }
    return buf_[pos_];
  }

  int handle_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0, len_ = 0;
  bool ended_ = false;
};

enum class MoreAnswer { Stop, NonStop, Continue };

uint8_t Upper(uint8_t c) {
  return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

MoreAnswer MorePrompt() {
  int fg = DoorGetForeground();
  int bg = DoorGetBackground();
  DoorSetColor(15, 0);
  DoorWrite(kMorePrompt);
  DoorSetColor(fg, bg);
  uint8_t key;
  do {
    key = Upper(DoorReadKey());
  } while (key != 'S' && key != 'N' && key != kCr);
  if (key == 'S') return MoreAnswer::Stop;
  std::string rubout;
  for (int i = 0; i < kMorePromptLength; ++i) rubout += "\b \b";
  DoorWrite(rubout);
  return key == 'N' ? MoreAnswer::NonStop : MoreAnswer::Continue;
}

}  // namespace

void ShowScreenFile(const std::string& name, bool paged) {
  int err = 0;
  int handle = pc::M().dos.Open(name, pc::dos::kRead, &err);
  if (handle < 0) return;
  ScreenReader file(handle);
  int lines = 0;
  bool NonStop = false;
  std::string line;
  for (;;) {
    file.ReadLine(line);
    DoorWriteLn(line);
    ++lines;
    if (paged && lines == kLinesPerPage && !NonStop) {
      lines = 0;
      MoreAnswer answer = MorePrompt();
      if (answer == MoreAnswer::Stop) return;
      if (answer == MoreAnswer::NonStop) NonStop = true;
    }
    if (file.AtEnd()) return;
  }
}

}  // namespace door
