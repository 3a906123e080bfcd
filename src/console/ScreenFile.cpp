/*
 * Puts a screen file on the door's output line by line and, when paged, waits for a key after 24
 * lines. ShowScreenFile pulls pieces from a ScreenReader, which fills a 16 KB block through DOS
 * and cuts it at line ends. Its handle is closed by the destructor, so stopping at a prompt needs
 * no clean-up.
 */
#include "console/ScreenFile.h"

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

enum class MoreAnswer { Stop, NonStop, Continue };

uint8_t Upper(uint8_t c) {
  return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

MoreAnswer MorePrompt() {
  // The prompt is drawn in its own colours, so the present ones are kept and put back for the
  // file's next lines.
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
  // One step back, a blank and another step back per character leave the cursor where the prompt
  // began. After a Stop the prompt stays on the screen.
  for (int i = 0; i < kMorePromptLength; ++i) rubout += "\b \b";
  DoorWrite(rubout);
  return key == 'N' ? MoreAnswer::NonStop : MoreAnswer::Continue;
}

}  // namespace

ScreenReader::ScreenReader(const std::string& name) {
  int err = 0;
  handle_ = pc::M().dos.Open(name, pc::dos::kRead, &err);
  if (handle_ >= 0) buf_.resize(kBlockSize);
}

ScreenReader::~ScreenReader() {
  if (handle_ >= 0) pc::M().dos.Close(handle_);
}

bool ScreenReader::AtEnd() {
  int c = Peek();
  return c < 0 || c == kCtrlZ;
}

bool ScreenReader::ReadPiece(std::string& piece) {
  piece.clear();
  for (;;) {
    int c = Peek();
    if (c < 0 || c == kCtrlZ) return true;
    if (c == kCr) {
      ++pos_;
      // This Peek may load the next block, so a CR that ends one block and an LF that starts the
      // next still make one line end.
      if (Peek() == kLf) ++pos_;
      return true;
    }
    // Tested after the line end, so a line of exactly 255 characters comes as one complete piece,
    // while 300 characters come as 255 (false) and then 45 (true).
    if (piece.size() == kMaxText) return false;
    // The run of text up to the next CR or Ctrl-Z in the block, in one go.
    size_t end = pos_;
    while (end < len_ && buf_[end] != kCr && buf_[end] != kCtrlZ) ++end;
    size_t take = std::min(end - pos_, kMaxText - piece.size());
    piece.append(reinterpret_cast<const char*>(buf_.data() + pos_), take);
    pos_ += take;
  }
}

// A read error counts as the end: the display just stops.
int ScreenReader::Peek() {
  if (pos_ == len_) {
    if (ended_ || handle_ < 0) return -1;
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

const std::string& MorePromptText() {
  static const std::string text = kMorePrompt;
  return text;
}

void ShowScreenFile(const std::string& name, bool paged) {
  ScreenReader file(name);
  if (!file.IsOpen()) return;
  int lines = 0;
  bool NonStop = false;
  std::string piece;
  for (;;) {
    // A long line goes out whole, piece by piece, and still counts as one line.
    while (!file.ReadPiece(piece)) DoorWrite(piece);
    DoorWriteLn(piece);
    ++lines;
    // The prompt comes before the test for the end, so a paged file of exactly 24 lines is still
    // held. An empty file gives one empty line.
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
