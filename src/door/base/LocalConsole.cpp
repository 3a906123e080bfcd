/*
 * Runs a text window over the PC's text memory, with the window, cursor, attribute and key state
 * together in con. Output goes through ConWrite, which stores runs of printable characters as
 * blocks, acts on control characters one at a time and then publishes the cursor to the BIOS data
 * area. Keys come from a waiting scan code first, then from keys put back, then from the BIOS.
 * ConsoleInit takes over the video mode and cursor found at start, and the console's reads and
 * writes also look for Ctrl-Break.
 */
#include "door/base/LocalConsole.h"

#include <algorithm>
#include <deque>

#include "door/base/Module.h"
#include "pc/Machine.h"

namespace door {

namespace {

struct ConsoleState {
  uint8_t CurrentAttr = 0x07;
  bool CheckSnow = false;
  int mode = 3;
  uint16_t seg = pc::kColourTextSegment;
  int left = 1, top = 1, right = pc::kTextColumns, bottom = pc::kTextRows;
  int x = 1, y = 1;  // screen coordinates of the cursor, from 1
  // The second half of an extended key whose 0 has been handed out; -1 when there is none.
  int pending_scan = -1;
  uint32_t scrolled = 0;
  std::deque<uint16_t> put_back;  // BIOS key words: scan code high, character low
};
ConsoleState con;

}  // namespace

// Refers into con, which resets assign in place, so the reference outlives them.
uint8_t& CurrentAttr = con.CurrentAttr;

namespace {

// Two bytes a cell, character then attribute: column 1 of row 2 is at 160, column 80 of row 25 at
// 3998.
uint16_t CellOffset(int sx, int sy) {
  return static_cast<uint16_t>((sy - 1) * pc::kTextRowBytes + (sx - 1) * 2);
}

void SyncCursor() {
  pc::Machine& m = pc::M();
  // The BIOS keeps the row in the high byte and the column in the low one, both from 0: column 10,
  // row 5 is stored as 0x0409.
  m.mem.PokeW(pc::bda::kSegment, pc::bda::kCursorPos,
              static_cast<uint16_t>((con.y - 1) << 8 | (con.x - 1)));
  m.mem.MarkVideoDirty();
}

void FillRow(int sy, int from, int to, uint8_t attr) {
  if (to < from) return;
  pc::M().mem.FillCells(con.seg, CellOffset(from, sy), ' ', attr,
                        static_cast<size_t>(to - from + 1));
}

void ScrollUp() {
  pc::Memory& mem = pc::M().mem;
  size_t width = static_cast<size_t>(con.right - con.left + 1);
  if (width == pc::kTextColumns) {  // whole rows follow each other: one move
    mem.MoveCells(con.seg, CellOffset(1, con.top), CellOffset(1, con.top + 1),
                  pc::kTextColumns * static_cast<size_t>(con.bottom - con.top));
  } else {
    // From the top down, so a row is copied up before the next pass overwrites it.
    for (int sy = con.top; sy < con.bottom; ++sy)
      mem.MoveCells(con.seg, CellOffset(con.left, sy), CellOffset(con.left, sy + 1), width);
  }
  // The freed bottom row takes the attribute in force now, not that of the text that left.
  FillRow(con.bottom, con.left, con.right, CurrentAttr);
  ++con.scrolled;
}

void LineFeed() {
  if (con.y < con.bottom)
    ++con.y;
  else
    ScrollUp();
}

void PutRaw(uint8_t c) {
  switch (c) {
    case 7: {
      pc::Regs r;
      // BIOS teletype output (AH 0Eh) of BEL sounds the speaker and stores no cell.
      r.ax = 0x0E07;
      pc::M().cpu.Int(0x10, r);
      return;
    }
    case 8:
      if (con.x > con.left) --con.x;
      return;
    case 10:
      LineFeed();
      return;
    case 13:
      con.x = con.left;
      return;
    default: {
      pc::M().mem.PokeCells(con.seg, CellOffset(con.x, con.y), &c, 1, CurrentAttr);
      // The wrap comes at once after the last column, so a character in the window's bottom right
      // corner scrolls it.
      if (++con.x > con.right) {
        con.x = con.left;
        LineFeed();
      }
    }
  }
}

bool Printable(uint8_t c) {
  return c != 7 && c != 8 && c != 10 && c != 13;
}

// Printable characters that fit before the window's right edge, stored as one block
// of cells, as a string move would; the same cells and cursor as one at a time.
void PutRun(const uint8_t* p, int n) {
  // The caller must keep n within the space left on the row, since the block is stored without a
  // wrap of its own.
  pc::M().mem.PokeCells(con.seg, CellOffset(con.x, con.y), p, static_cast<size_t>(n), CurrentAttr);
  con.x += n;
  if (con.x > con.right) {
    con.x = con.left;
    LineFeed();
  }
}

}  // namespace

uint32_t ScrolledRows() {
  return con.scrolled;
}

void ResetConsoleState() {
  con = ConsoleState{};
}

void ConsoleInit() {
  pc::Regs r;
  r.set_ah(0x0F);
  pc::M().cpu.Int(0x10, r);
  // The fresh state goes in before the mode and cursor are filled in, so the window is the whole
  // screen and no key is left over.
  con = ConsoleState{};
  con.mode = r.al();
  con.seg = con.mode == 7 ? pc::kMonoTextSegment : pc::kColourTextSegment;
  // A CGA-class colour adapter snows; the check starts on there, as it would.
  con.CheckSnow = con.mode != 7;
  r = pc::Regs{};
  r.set_ah(0x03);
  pc::M().cpu.Int(0x10, r);
  // The BIOS counts rows and columns from 0, con from 1; a position off the 80x25 screen falls
  // back to 1.
  con.x = r.dl() + 1;
  con.y = r.dh() + 1;
  if (con.x < 1 || con.x > pc::kTextColumns) con.x = 1;
  if (con.y < 1 || con.y > pc::kTextRows) con.y = 1;
  // The attribute under the cursor is the one in force, as a DOS prompt leaves it.
  uint8_t a = pc::M().mem.Peek(con.seg, static_cast<uint16_t>(CellOffset(con.x, con.y) + 1));
  // Attribute 0 would be black on black, so grey on black stands in for it.
  CurrentAttr = a ? a : 0x07;
}

int ConsoleVideoMode() {
  return con.mode;
}
int WindowLeft() {
  return con.left;
}
int WindowTop() {
  return con.top;
}
int WindowRight() {
  return con.right;
}
int WindowBottom() {
  return con.bottom;
}

void Window(int left, int top, int right, int bottom) {
  // A window that does not fit the screen or is turned inside out is ignored: the old one and its
  // cursor stay.
  if (left < 1 || top < 1 || right > pc::kTextColumns || bottom > pc::kTextRows || left > right ||
      top > bottom)
    return;
  con.left = left;
  con.top = top;
  con.right = right;
  con.bottom = bottom;
  con.x = left;
  con.y = top;
  SyncCursor();
}

int WhereX() {
  return con.x - con.left + 1;
}
int WhereY() {
  return con.y - con.top + 1;
}

void GotoXY(int x, int y) {
  // In a window whose left edge is column 10, x = 3 is screen column 12.
  int sx = con.left + x - 1;
  int sy = con.top + y - 1;
  if (x < 1 || y < 1 || sx > con.right || sy > con.bottom) return;
  con.x = sx;
  con.y = sy;
  SyncCursor();
}

void ClrScr() {
  if (con.right - con.left + 1 == pc::kTextColumns) {  // whole rows follow each other: one fill
    pc::M().mem.FillCells(con.seg, CellOffset(1, con.top), ' ', CurrentAttr,
                          pc::kTextColumns * static_cast<size_t>(con.bottom - con.top + 1));
  } else {
    for (int sy = con.top; sy <= con.bottom; ++sy) FillRow(sy, con.left, con.right, CurrentAttr);
  }
  con.x = con.left;
  con.y = con.top;
  SyncCursor();
}

void ClrEol() {
  FillRow(con.y, con.x, con.right, CurrentAttr);
  SyncCursor();
}

void ConWrite(uint8_t c) {
  CheckBreakNow();
  PutRaw(c);
  SyncCursor();
}

void ConWrite(const std::string& s) {
  ConWrite(std::string_view(s));
}

void ConWrite(std::string_view s) {
  CheckBreakNow();
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
  const int n = static_cast<int>(s.size());
  for (int i = 0; i < n;) {
    if (!Printable(p[i])) {
      PutRaw(p[i++]);
      continue;
    }
    // A run stops at the window's right edge. With the cursor in column 75 of 80 and 10 characters
    // to go, 6 are stored, PutRun wraps, and the next pass stores the other 4.
    const int most = std::min(con.right - con.x + 1, n - i);
    int run = 1;
    while (run < most && Printable(p[i + run])) ++run;
    PutRun(p + i, run);
    i += run;
  }
  SyncCursor();
}

void ConWriteLn(const std::string& s) {
  ConWrite(s);
  ConWrite(std::string("\r\n"));
}

void ConWriteNumber(long value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width)
    digits.insert(0, static_cast<size_t>(width) - digits.size(), ' ');
  ConWrite(digits);
}

bool LocalKeyboardPresent() {
  return pc::M().local_keyboard();
}

bool LocalConsoleExists() {
  return pc::M().local_console();
}

bool KeyPressed() {
  CheckBreakNow();
  // A waiting scan code or a key put back counts as pressed without asking the BIOS, because
  // ReadKey will serve those first.
  if (con.pending_scan >= 0 || !con.put_back.empty()) return true;
  pc::Regs r;
  r.set_ah(0x01);
  pc::M().cpu.Int(0x16, r);
  // The BIOS sets the zero flag when its buffer is empty.
  return !r.zf;
}

uint8_t ReadKey() {
  // The scan code must come before anything else, or the caller would take another key for the
  // second half of this one.
  if (con.pending_scan >= 0) {
    uint8_t s = static_cast<uint8_t>(con.pending_scan);
    con.pending_scan = -1;
    return s;
  }
  if (!con.put_back.empty()) {
    uint16_t word = con.put_back.front();
    con.put_back.pop_front();
    // A word of 0x4800 gives 0 now and 0x48 on the next call.
    if ((word & 0xFF) == 0) con.pending_scan = word >> 8;
    return static_cast<uint8_t>(word);
  }
  pc::Regs r;
  r.set_ah(0x00);
  pc::M().cpu.Int(0x16, r);
  // Ctrl-Break can end the BIOS's wait with a zero word; the check halts the program before that
  // word passes for a key.
  CheckBreakNow();
  if (r.al() == 0) con.pending_scan = r.ah();
  return r.al();
}

bool TakeTypedKey(uint8_t* c, uint8_t* scan) {
  CheckBreakNow();
  pc::Regs r;
  // Asks first, since function 00h would wait for a key. Going straight to the BIOS leaves
  // pending_scan and put_back untouched.
  r.set_ah(0x01);
  pc::M().cpu.Int(0x16, r);
  if (r.zf) return false;
  r.set_ah(0x00);
  pc::M().cpu.Int(0x16, r);
  *c = r.al();
  *scan = r.ah();
  return true;
}

void PutBackKey(uint8_t c, uint8_t scan) {
  con.put_back.push_back(static_cast<uint16_t>(scan << 8 | c));
}

std::string ConReadLine() {
  std::string line;
  for (;;) {
    uint8_t c = ReadKey();
    if (c == 0) {
      ReadKey();  // an extended key does nothing here
      continue;
    }
    if (c == 13) break;
    if (c == 8) {
      // With nothing typed, Backspace must not rub out the text in front of the input.
      if (!line.empty()) {
        line.pop_back();
        ConWrite(std::string("\b \b"));
      }
      continue;
    }
    // Control characters and anything past 255 are dropped without an echo, so the screen shows
    // what the line holds.
    if (c < 32 || line.size() >= 255) continue;
    line += static_cast<char>(c);
    ConWrite(c);
  }
  ConWrite(std::string("\r\n"));
  return line;
}

void Delay(unsigned ms) {
  // INT 15h function 86h takes microseconds in CX:DX: 100 ms is 100000, or 0x186A0, so CX is 1 and
  // DX 0x86A0. The product must fit 32 bits, which allows about 4294967 ms.
  uint32_t us = ms * 1000u;
  pc::Regs r;
  r.set_ah(0x86);
  r.cx = static_cast<uint16_t>(us >> 16);
  r.dx = static_cast<uint16_t>(us);
  pc::M().cpu.Int(0x15, r);
}

void CheckBreakNow() {
  pc::Machine& m = pc::M();
  // While the program is already ending, a break starts no second halt, so exit handlers can go on
  // using the console.
  if (m.bios.TakeBreak() && !m.rt.ending()) {
    con.pending_scan = -1;
    con.put_back.clear();
    // The break flushes what was typed ahead, the BIOS's zero word with it, so
    // the report's wait for a key really waits.
    for (;;) {
      pc::Regs r;
      r.set_ah(0x01);
      m.cpu.Int(0x16, r);
      if (r.zf) break;
      r.set_ah(0x00);
      m.cpu.Int(0x16, r);
    }
    m.rt.Halt(255);
  }
}

const ModuleReset kReset(&ResetConsoleState);

void SetSnowCheck(bool on) {
  con.CheckSnow = on;
}

bool SnowCheck() {
  return con.CheckSnow;
}

}  // namespace door
