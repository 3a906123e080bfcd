/*
 * Lets the sysop and the caller type to each other, then puts the interrupted screen back.
 * ChatMode notes the cursor, colours and all 25 rows, then picks the split screen if ANSI is set
 * or detected, else line chat. Either loop polls both ends until the sysop presses Esc, and halts
 * the door if a remote caller's carrier drops. CloseChat repaints from the snapshot, so the
 * snapshot and the saved cursor must stay untouched during the chat.
 */
#include "door/sysop/Chat.h"

#include "door/base/CallerRecord.h"
#include "door/base/LocalConsole.h"
#include "door/base/Module.h"
#include "door/console/DoorOutput.h"
#include "door/console/KeyInput.h"
#include "door/console/Snapshot.h"
#include "door/serial/Serial.h"
#include "door/sysop/LocalKeys.h"
#include "door/sysop/StatusLine.h"
#include "pc/Machine.h"

namespace door {

namespace {

constexpr uint8_t kBs = 8;
constexpr uint8_t kFormFeed = 12;
constexpr uint8_t kCr = 13;
constexpr uint8_t kEsc = 27;
constexpr uint8_t kBlank = 32;
constexpr int kSysopColour = 15;
constexpr int kCallerColour = 11;
constexpr int kStatusRefreshSeconds = 60;

// What one chat remembers of the screen it interrupted.
struct ChatEntry {
  int x = 1, y = 1;
  int fg = 7, bg = 0;
  int32_t reference = 0;  // line chat's last status refresh, seconds since midnight
};
// All zero at the start, and pages of its own that only a chat writes.
struct alignas(4096) ChatState {
  bool InChat = false;
  uint8_t ChatSnapshot[pc::kTextBytes] = {};
  uint8_t ChatRowBuffer[4 * pc::kTextRowBytes] = {};  // the rows a half keeps
};
ChatState state;
ChatEntry entry;
uint8_t (&ChatSnapshot)[pc::kTextBytes] = state.ChatSnapshot;
uint8_t (&ChatRowBuffer)[4 * pc::kTextRowBytes] = state.ChatRowBuffer;

// One side's typing position, kept here because both sides share a single real cursor. `col` is
// the next free column, so 80 means that 79 characters stand on the row.
struct Half {
  int colour;
  int scroll_row;  // reaching it scrolls the half
  int resume_row;  // where typing goes on after a scroll
  int col;
  int row;
};

void Write(uint8_t c) {
  DoorWrite(std::string(1, static_cast<char>(c)));
}

void RubOut(int times) {
  for (int i = 0; i < times; ++i) DoorWrite("\b \b");
}

// The sysop types on rows 1 to 10: on reaching 11, rows 7 to 10 move up to 1 to 4 and typing
// resumes on 5. The real cursor is not placed here, so the caller of this must move it.
void NewRow(Half& h) {
  ++h.row;
  h.col = 1;
  if (h.row == h.scroll_row) {
    ScrollChatHalf(h.colour);
    h.row = h.resume_row;
  }
}

void HandleKey(Half& h, uint8_t key) {
  if (key == kCr || (key == kBlank && h.col == 79)) {
    NewRow(h);
    DoorMoveCursor(h.col, h.row);
  } else if (key == kBs) {
    if (h.col != 1) {
      RubOut(1);
      --h.col;
    }
  } else if (h.col != 80) {
    Write(key);
    ++h.col;
  } else {
    // The text is copied out of ChatRowBuffer before NewRow, whose scroll reuses that buffer. With
    // the last blank in column 71, eight letters and the new key move down, and `col` becomes 10.
    SaveScreenRect(1, static_cast<int16_t>(h.row), 80, static_cast<int16_t>(h.row), ChatRowBuffer);
    std::string line;
    for (int i = 0; i < 79; ++i) line += static_cast<char>(ChatRowBuffer[i * 2]);
    std::string carry;
    WrapWord(line, carry, key);
    NewRow(h);
    DoorMoveCursor(1, h.row);
    DoorWrite(carry);
    h.col = static_cast<int>(carry.size()) + 1;
  }
}

void CloseChat(bool announce) {
  InChat = false;
  if (announce) {
    DoorSetColor(13, 0);
    DoorWriteLn();
    DoorWriteLn("Chat mode ended..........");
    Delay(1000);
  }
  DoorSetColor(entry.fg, entry.bg);
  DoorClearScreen();
  RepaintCallerScreen(ChatSnapshot);
  // The repaint may end in the colour of its last cells, so the saved pair is set again.
  DoorSetColor(entry.fg, entry.bg);
  DoorWrite(" \b");
  DoorMoveCursor(entry.x, entry.y);
}

// The probe found an ANSI terminal although the drop file said otherwise: the
// split screen is only usable with its positioning and colours, so they are
// sent for the length of the chat, and the setting is put back afterwards.
class AnsiForChat {
 public:
  AnsiForChat() : saved_(Caller.AnsiGraphics) { Caller.AnsiGraphics = true; }
  ~AnsiForChat() { Caller.AnsiGraphics = saved_; }
  AnsiForChat(const AnsiForChat&) = delete;
  AnsiForChat& operator=(const AnsiForChat&) = delete;

 private:
  bool saved_;
};

}  // namespace

bool& InChat = state.InChat;

void ResetChatState() {
  ResetUnlessFresh(state);
  entry = ChatEntry{};
}
const ModuleReset kReset(&ResetChatState);

void ChatMode() {
  // Keeps F10 in ReadLocalKey from starting a second chat, which would overwrite the snapshot and
  // the entry.
  InChat = true;
  entry = ChatEntry{};
  entry.reference = SecondsNow();
  entry.x = WhereX();
  entry.y = WhereY();
  entry.fg = DoorGetForeground();
  entry.bg = DoorGetBackground();
  SaveScreenRect(1, 1, 80, 25, ChatSnapshot);
  if (Caller.AnsiGraphics) {
    SplitScreenChat();
  } else if (DetectAnsiTerminal()) {
    // Lives until SplitScreenChat returns, and CloseChat runs inside that call, so the closing
    // repaint still sends colours.
    AnsiForChat forced;
    SplitScreenChat();
  } else {
    LineChat();
  }
}

void SplitScreenChat() {
  Write(kFormFeed);
  DoorMoveCursor(1, 11);
  DoorSetColor(14, 0);
  DoorWrite(std::string(80, '\xCD'));
  DoorMoveCursor(33, 11);
  DoorWrite("[");
  DoorSetColor(10, 0);
  DoorWrite(" Chat Mode ");
  DoorSetColor(14, 0);
  DoorWrite("]");
  DoorMoveCursor(1, 1);
  DoorSetColor(kSysopColour, 0);

  Half sysop{kSysopColour, 11, 5, 1, 1};
  Half caller{kCallerColour, 22, 16, 1, 12};
  bool sysop_active = true;
  for (;;) {
    // Tested every pass, as line chat does: a modem that reports no hang-up sends
    // no byte that would reach the carrier test of the next key's wait.
    if (Caller.BaudRate != 0 && !SerialCarrier()) pc::M().rt.Halt(0);
    // The sysop's keys go first: the caller's byte is read only in a pass that finds no local key
    // waiting.
    if (KeyPressed()) {
      uint8_t key = DoorReadKey();
      if (key == 0 || key == kFormFeed) continue;
      if (!sysop_active) {
        sysop_active = true;
        DoorSetColor(kSysopColour, 0);
        DoorMoveCursor(sysop.col, sysop.row);
      }
      if (key == kEsc) break;
      HandleKey(sysop, key);
    } else if (Caller.BaudRate != 0 && SerialCharReady()) {
      uint8_t key = DoorReadKey();
      if (key == kFormFeed) continue;
      if (sysop_active) {
        sysop_active = false;
        DoorSetColor(kCallerColour, 0);
        DoorMoveCursor(caller.col, caller.row);
      }
      HandleKey(caller, key);
    }
  }
  CloseChat(false);
}

void LineChat() {
  DoorSetColor(13, 0);
  DoorWriteLn();
  DoorWriteLn("Chat mode entered..........");
  DoorWriteLn();
  for (;;) {
    // Gone callers end the door quietly here: nobody is left to read a message.
    if (Caller.BaudRate != 0 && !SerialCarrier()) pc::M().rt.Halt(0);
    if (SecondsSince(entry.reference, SecondsNow()) > kStatusRefreshSeconds) {
      DrawStatusLine(false);
      entry.reference = SecondsNow();
    }
    if (KeyPressed()) {
      DoorSetColor(kSysopColour, 0);
      uint8_t key = ReadLocalKey();
      if (key == kEsc) break;
      if (key == kCr) {
        DoorWriteLn();
        DoorWriteLn();
      } else if (key == kBlank || key == kBs) {
        Write(key);
      } else if (key != 0) {
        WrapAtEdge(key);
      }
    }
    if (Caller.BaudRate != 0 && SerialCharReady()) {
      DoorSetColor(kCallerColour, 0);
      uint8_t key = static_cast<uint8_t>(SerialGetByte());
      if (key == kCr) {
        DoorWriteLn();
        DoorWriteLn();
      } else if (key == kBlank || key == kBs) {
        Write(key);
      } else {
        WrapAtEdge(key);
      }
    }
  }
  CloseChat(true);
}

// The colour tells which half to scroll. After ten rows are erased, the 320 kept characters go out
// in one run that relies on the cursor wrapping after column 80. Attribute bytes are skipped, as a
// half has a single colour.
void ScrollChatHalf(int colour) {
  int top = colour == kSysopColour ? 1 : 12;
  int first_kept = colour == kSysopColour ? 7 : 18;
  SaveScreenRect(1, static_cast<int16_t>(first_kept), 80, static_cast<int16_t>(first_kept + 3),
                 ChatRowBuffer);
  DoorMoveCursor(1, top);
  for (int i = 0; i < 10; ++i) DoorWriteLn("\x1B[K");
  DoorMoveCursor(1, top);
  DoorSetColor(colour, 0);
  for (int i = 0; i < 320; ++i) Write(ChatRowBuffer[i * 2]);
}

// Rubs out the last word together with the blank before it and hands the word plus `key` back in
// `carry`; the caller writes it on the next row. A blank key leaves `carry` empty, and a row
// without blanks stays whole, so only `key` moves down.
void WrapWord(std::string& line, std::string& carry, uint8_t key) {
  carry.clear();
  if (key == kBlank) return;
  size_t blank = line.rfind(' ');
  if (blank == std::string::npos) {
    DoorWriteLn();
    carry = std::string(1, static_cast<char>(key));
    return;
  }
  RubOut(static_cast<int>(line.size() - blank));
  carry = line.substr(blank + 1) + static_cast<char>(key);
  line.erase(blank);
}

void WrapAtEdge(uint8_t key) {
  if (WhereX() != 80) {
    Write(key);
    return;
  }
  // The row is read before RubOut erases it, and WhereY counts from the window's top, hence the
  // sum. With the last blank in column 70, nine characters are rubbed out and written again on the
  // next row, followed by `key`. Without a blank in columns 2 to 79 the word is simply split.
  uint8_t row[79 * 2];
  int16_t y = static_cast<int16_t>(WhereY() + WindowTop() - 1);
  SaveScreenRect(1, y, 79, y, row);
  int b = 79;
  while (b >= 2 && row[(b - 1) * 2] != kBlank) --b;
  if (b < 2) {
    Write(key);
    return;
  }
  RubOut(79 - b);
  DoorWriteLn(" ");
  for (int col = b + 1; col <= 79; ++col) Write(row[(col - 1) * 2]);
  Write(key);
}

}  // namespace door
