#include "door/sysop/StatusLine.h"

#include <string>

#include "door/base/CallerRecord.h"
#include "door/base/LocalConsole.h"
#include "door/base/Module.h"
#include "pc/Machine.h"

namespace door {

namespace {
struct StatusState {
  bool StatusHelp = false;
  uint16_t SavedCursorShape = 0xFFFF;
};
StatusState state;
}  // namespace

bool& StatusHelp = state.StatusHelp;
uint16_t& SavedCursorShape = state.SavedCursorShape;

namespace {

constexpr uint8_t kStatusAttr = 0x70;
constexpr uint16_t kNoCursor = 0x2000;
constexpr int kStatusCells = 2 * pc::kTextColumns;  // the status window's two rows

void ReadCursorShapeOnce() {
  if (SavedCursorShape != 0xFFFF) return;
  pc::Regs r;
  r.set_ah(0x03);
  r.set_bh(0);
  pc::M().cpu.Int(0x10, r);
  SavedCursorShape = r.cx;
}

void SetShape(uint16_t shape) {
  pc::Regs r;
  r.set_ah(0x01);
  r.cx = shape;
  pc::M().cpu.Int(0x10, r);
}

// Cells left before the window's last one: writing that cell would advance past
// the end of the window and scroll the status rows up.
int RoomLeft() {
  return kStatusCells - 1 - ((WhereY() - 1) * pc::kTextColumns + (WhereX() - 1));
}

void Put(const std::string& text) {
  int room = RoomLeft();
  if (room <= 0) return;
  ConWrite(static_cast<int>(text.size()) > room ? text.substr(0, static_cast<size_t>(room)) : text);
}

void PutAt(int column, int row, const std::string& text) {
  GotoXY(column, row);
  Put(text);
}

// Three columns for the minute counts; a refresh writes over the last value,
// so a count that would not fit is held at the widest value that does.
long Fitting(long value) {
  return value > 999 ? 999 : value < -99 ? -99 : value;
}

void PutMinutes(long value) {
  ConWriteNumber(Fitting(value), 3);
}

// The rows as texts too, for a display that shows them in one row; told before they
// are drawn, so that such a display never shows the cells of one and the texts of another.
void Describe(pc::StatusRows& rows, const std::string& text, bool whole,
              const std::string& brief = "") {
  if (!text.empty()) rows.fields.push_back({text, brief, whole});
}

std::string LinkText() {
  if (Caller.BaudRate == 0) return "(LOCAL)";
  return "(" + std::to_string(Caller.BaudRate) + ")";
}

void DrawCallerLayout() {
  int16_t online = MinutesOnline();
  long left = static_cast<long>(Caller.TimeLimit) - online;
  std::string link = LinkText();
  pc::StatusRows rows;
  rows.attr = kStatusAttr;
  Describe(rows, Caller.UserName, false);
  Describe(rows, Caller.DoorTitle, false);
  Describe(rows, "Time On : " + std::to_string(Fitting(online)), true);
  Describe(rows, "Security Level: " + std::to_string(Caller.SecurityLevel), true);
  Describe(rows, "[HOME] For Help", true);
  Describe(rows, link, true);
  Describe(rows, "Time Left : " + std::to_string(Fitting(left)), true);
  pc::M().SetStatusRows(rows);
  PutAt(2, 1, Caller.UserName + " ");
  PutAt(40 - static_cast<int>(Caller.DoorTitle.size() / 2), 1, Caller.DoorTitle);
  PutAt(66, 1, "Time On  : ");
  PutMinutes(online);
  PutAt(2, 2, "Security Level: " + std::to_string(Caller.SecurityLevel));
  PutAt(33, 2, "[HOME] For Help");
  PutAt(55 - static_cast<int>(link.size() / 2), 2, link);
  PutAt(66, 2, "Time Left :");
  PutMinutes(left);
}

// Each key stays whole with its label where the row is short, some labels shorter.
void DrawHelpLayout() {
  pc::StatusRows rows;
  rows.attr = kStatusAttr;
  Describe(rows, "[F6] Take 5 Minutes", true, "[F6] Take 5 Min");
  Describe(rows, "[ALT]+[D] Drop To DOS", true);
  Describe(rows, "[F9] Quit Door", true, "[F9] Quit");
  Describe(rows, "[F7] Give 5 Minutes", true, "[F7] Give 5 Min");
  Describe(rows, "[F10] Chat Mode", true, "[F10] Chat");
  pc::M().SetStatusRows(rows);
  PutAt(2, 1, "[F6] Take 5 Minutes");
  PutAt(30, 1, "[ALT]+[D] Drop To DOS");
  PutAt(65, 1, "[F9] Quit Door");
  PutAt(2, 2, "[F7] Give 5 Minutes");
  PutAt(30, 2, "[F10] Chat Mode");
}

}  // namespace

void ResetStatusState() {
  state = StatusState{};
}
const ModuleReset kReset(&ResetStatusState);

void HideCursor() {
  ReadCursorShapeOnce();
  SetShape(kNoCursor);
}

void ShowCursor() {
  ReadCursorShapeOnce();
  SetShape(SavedCursorShape);
}

void DrawStatusLine(bool clear) {
  // The host counts the minutes left as the rows do.
  pc::Machine& m = pc::M();
  int left = Caller.TimeLimit - MinutesOnline();
  if (m.call_facts().minutes_left != left) {
    m.call_facts().minutes_left = left;
    m.ReportCallFacts();
  }
  HideCursor();
  int x = WhereX();
  int y = WhereY();
  uint8_t attr = CurrentAttr;
  Window(1, 24, 80, 25);
  CurrentAttr = kStatusAttr;
  if (clear) ClrScr();
  if (StatusHelp)
    DrawHelpLayout();
  else
    DrawCallerLayout();
  Window(1, 1, 80, 23);
  GotoXY(x, y);
  CurrentAttr = attr;
  ShowCursor();
}

}  // namespace door
