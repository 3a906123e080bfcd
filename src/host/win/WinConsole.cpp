#include "host/win/WinConsole.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "host/system/Cp437.h"
#include "host/win/ConsoleCells.h"
#include "host/win/ConsoleKeys.h"
#include "host/win/WinClock.h"

namespace host::win {
namespace {

constexpr int kCols = 80;
constexpr int kRows = 25;

// What the door found and changed, for RestoreWinConsole from any thread.
struct Saved {
  std::mutex lock;
  bool armed = false;
  HANDLE in = INVALID_HANDLE_VALUE;
  HANDLE out = INVALID_HANDLE_VALUE;     // the buffer that was active at the start
  HANDLE screen = INVALID_HANDLE_VALUE;  // the door's own buffer
  DWORD in_mode = 0;
  DWORD out_mode = 0;
  CONSOLE_CURSOR_INFO cursor{};
  std::vector<wchar_t> title;
  bool titled = false;  // the door set its own title
};

Saved& State() {
  static Saved s;
  return s;
}

std::atomic<bool> g_lent{false};
std::atomic<int> g_breaks{0};

bool IsConsole(HANDLE h) {
  DWORD mode;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

// The door's input modes: Ctrl-C reaches it as a key, as on a PC; window-size events
// come; QuickEdit is off, since a selection would stop the door at its next write.
constexpr DWORD kInputMode = ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS;

// The screen's lines as text, blank rows at the end left out: what stays in the
// console's own buffer after the door's screen is gone.
std::wstring ScreenLines(const pc::ScreenState& s, int cells) {
  std::wstring out;
  int last_row = -1;
  for (int i = 0; i < cells; ++i)
    if (s.text[i * 2] != ' ' && s.text[i * 2] != 0) last_row = i / kCols;
  int end = std::min(cells, (last_row + 1) * kCols);
  std::wstring line;
  for (int i = 0; i < end; ++i) {
    uint8_t c = s.text[i * 2];
    if (c != 7) line += c == 0 ? L' ' : static_cast<wchar_t>(Cp437ToUnicode(c));
    if ((i + 1) % kCols == 0 || i + 1 == end) {
      if ((i + 1) % kCols == 0) {
        while (!line.empty() && line.back() == L' ') line.pop_back();
        line += L"\r\n";
      }
      out += line;
      line.clear();
    }
  }
  return out;
}

// The door's buffer stays the PC's 80 by 25: a console that wraps its text when the window
// is resized would resize the buffer with it and fold the door's rows.
void KeepScreenSize(HANDLE screen) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(screen, &info) && info.dwSize.X == kCols && info.dwSize.Y == kRows)
    return;
  // The window never exceeds the buffer: shrunk first, then grown to the whole buffer.
  SMALL_RECT one = {0, 0, 0, 0};
  SetConsoleWindowInfo(screen, TRUE, &one);
  SetConsoleScreenBufferSize(screen, COORD{kCols, kRows});
  SMALL_RECT full = {0, 0, kCols - 1, kRows - 1};
  SetConsoleWindowInfo(screen, TRUE, &full);
}

void WriteText(HANDLE h, const std::wstring& text) {
  DWORD written = 0;
  if (!text.empty())
    WriteConsoleW(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

class ConsoleDisplay : public pc::Display {
 public:
  ConsoleDisplay() { frame_.fill(0); }

  void Render(const pc::ScreenState& s) override {
    if (closed_ || suspended_) return;
    Draw(s, false);
  }

  void Beep() override {
    if (closed_ || suspended_) return;
    // Processed output sounds BEL without moving the cursor.
    WriteText(State().screen, L"\a");
  }

  void Suspend() override {
    Saved& st = State();
    if (closed_ || suspended_) return;
    suspended_ = true;
    std::lock_guard<std::mutex> hold(st.lock);
    // The program runs in the console's own buffer, below the door's screen as text.
    SetConsoleActiveScreenBuffer(st.out);
    SetConsoleMode(st.in, st.in_mode);
    if (have_frame_) {
      pc::ScreenState last = Last();
      int row = std::clamp(last_.cursor_row, 0, kRows - 1);
      int col = std::clamp(last_.cursor_col, 0, kCols - 1);
      WriteText(st.out, ScreenLines(last, row * kCols + col));
    }
  }

  void Resume() override {
    Saved& st = State();
    if (closed_ || !suspended_) return;
    suspended_ = false;
    {
      std::lock_guard<std::mutex> hold(st.lock);
      SetConsoleMode(st.in, kInputMode);
      SetConsoleActiveScreenBuffer(st.screen);
    }
    if (have_frame_) Draw(Last(), true);
  }

  void Redraw() override {
    if (closed_ || suspended_ || !have_frame_) return;
    Draw(Last(), true);
  }

  void Close(const pc::ScreenState& s) override {
    if (closed_) return;
    closed_ = true;
    pc::ScreenState last = s.text != nullptr ? s : Last();
    RestoreWinConsole();
    // Back in the console's own buffer; start-up errors and the report must stay.
    if (last.text != nullptr) WriteText(State().out, ScreenLines(last, kRows * kCols));
  }

 private:
  pc::ScreenState Last() const {
    pc::ScreenState s = last_;
    s.text = frame_.data();
    return s;
  }

  void Draw(const pc::ScreenState& s, bool full) {
    HANDLE screen = State().screen;
    bool attrs_changed = s.video_mode != last_.video_mode || s.blink_enabled != last_.blink_enabled;
    if (!have_frame_ || attrs_changed) full = true;
    // Only the band of rows that changed goes to the console.
    int first = kRows, last = -1;
    for (int r = 0; r < kRows; ++r) {
      if (full ||
          std::memcmp(s.text + r * kCols * 2, frame_.data() + r * kCols * 2, kCols * 2) != 0) {
        first = std::min(first, r);
        last = r;
      }
    }
    if (last >= 0) {
      ConsoleCell cells[kRows * kCols];
      ToConsoleCells(s, kRows, cells);
      CHAR_INFO info[kRows * kCols];
      for (int i = 0; i < kRows * kCols; ++i) {
        info[i].Char.UnicodeChar = static_cast<wchar_t>(cells[i].ch);
        info[i].Attributes = cells[i].attr;
      }
      SMALL_RECT area = {0, static_cast<SHORT>(first), kCols - 1, static_cast<SHORT>(last)};
      WriteConsoleOutputW(screen, info, COORD{kCols, kRows}, COORD{0, static_cast<SHORT>(first)},
                          &area);
      std::memcpy(frame_.data(), s.text, frame_.size());
    }
    bool show = (s.cursor_shape & 0x2000) == 0 && s.cursor_row >= 0 && s.cursor_row < kRows &&
                s.cursor_col >= 0 && s.cursor_col < kCols;
    if (show && (full || s.cursor_row != last_.cursor_row || s.cursor_col != last_.cursor_col ||
                 !cursor_shown_))
      SetConsoleCursorPosition(
          screen, COORD{static_cast<SHORT>(s.cursor_col), static_cast<SHORT>(s.cursor_row)});
    if (full || show != cursor_shown_ || s.cursor_shape != last_.cursor_shape) {
      // The cursor's scan lines, start to end of eight, as a share of the cell.
      int start = (s.cursor_shape >> 8) & 0x1F, end = s.cursor_shape & 0x1F;
      DWORD size = end >= start ? static_cast<DWORD>((end - start + 1) * 100 / 8) : 100;
      CONSOLE_CURSOR_INFO ci{std::clamp<DWORD>(size, 1, 100), show ? TRUE : FALSE};
      SetConsoleCursorInfo(screen, &ci);
      cursor_shown_ = show;
    }
    const uint8_t* text = last_.text;
    last_ = s;
    last_.text = text;
    have_frame_ = true;
  }

  std::array<uint8_t, kRows * kCols * 2> frame_;
  pc::ScreenState last_;
  bool have_frame_ = false;
  bool cursor_shown_ = false;
  bool suspended_ = false;
  bool closed_ = false;
};

class ConsoleKeys : public pc::KeySource {
 public:
  ConsoleKeys(HANDLE in, pc::Display* display) : in_(in), display_(display) {
    wait_ = AddWaitHandle(in_);
  }
  ~ConsoleKeys() override { RemoveWaitHandle(wait_); }

  void Poll(std::vector<pc::KeyEvent>& out) override {
    if (g_lent.load()) return;
    for (int n = g_breaks.exchange(0); n > 0; --n) out.push_back(pc::KeyEvent{0, true});
    for (;;) {
      DWORD pending = 0;
      if (!GetNumberOfConsoleInputEvents(in_, &pending) || pending == 0) return;
      INPUT_RECORD records[32];
      DWORD got = 0;
      if (!ReadConsoleInputW(in_, records, 32, &got) || got == 0) return;
      for (DWORD i = 0; i < got; ++i) Take(records[i], out);
    }
  }
  int PollFd() const override { return g_lent.load() ? -1 : wait_; }
  bool OnlyWhenReadable() const override { return true; }

 private:
  void Take(const INPUT_RECORD& r, std::vector<pc::KeyEvent>& out) {
    if (r.EventType == WINDOW_BUFFER_SIZE_EVENT) {
      if (g_lent.load()) return;  // the shell's buffer, not the door's
      KeepScreenSize(State().screen);
      if (display_) display_->Redraw();
      return;
    }
    if (r.EventType != KEY_EVENT) return;  // the mouse, focus and menus are not the door's
    const KEY_EVENT_RECORD& k = r.Event.KeyEvent;
    ConsoleKey key;
    key.down = k.bKeyDown != FALSE;
    key.repeat = std::max<WORD>(k.wRepeatCount, 1);
    key.vk = k.wVirtualKeyCode;
    key.ch = static_cast<char16_t>(k.uChar.UnicodeChar);
    key.state = k.dwControlKeyState;
    mapper_.Map(key, out);
  }

  HANDLE in_;
  pc::Display* display_;
  int wait_ = -1;
  ConsoleKeyMapper mapper_;
};

class NoDisplay : public pc::Display {
 public:
  void Render(const pc::ScreenState&) override {}
  bool Present() const override { return false; }
};

class NoKeys : public pc::KeySource {
 public:
  void Poll(std::vector<pc::KeyEvent>&) override {}
  bool Present() const override { return false; }
};

WinConsole None() {
  return {std::make_unique<NoDisplay>(), std::make_unique<NoKeys>()};
}

}  // namespace

void PushConsoleBreak() {
  g_breaks.fetch_add(1);
}

void SetConsoleLent(bool lent) {
  g_lent.store(lent);
}

bool HasConsole() {
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  bool has = IsConsole(in) && IsConsole(out);
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
  return has;
}

WinConsole OpenWinConsole(const std::string& setting, std::string* error) {
  if (setting == "none") return None();
  if (!setting.empty() && setting != "auto") {
    if (error)
      *error =
          "\"" + setting + "\": on Windows the console is auto (the door's console window) or none";
    return None();
  }
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  // Started detached: nobody sits at a console.
  if (!IsConsole(in) || !IsConsole(out)) {
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    return None();
  }
  HANDLE screen =
      CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
  if (screen == INVALID_HANDLE_VALUE) {
    if (error) *error = "cannot make a screen buffer on the console";
    CloseHandle(in);
    CloseHandle(out);
    return None();
  }
  Saved& st = State();
  {
    std::lock_guard<std::mutex> hold(st.lock);
    st.in = in;
    st.out = out;
    st.screen = screen;
    GetConsoleMode(in, &st.in_mode);
    GetConsoleMode(out, &st.out_mode);
    GetConsoleCursorInfo(out, &st.cursor);
    st.title.assign(1024, L'\0');
    DWORD n = GetConsoleTitleW(st.title.data(), static_cast<DWORD>(st.title.size()));
    st.title.resize(n);
    st.title.push_back(L'\0');
    st.armed = true;
    // The door's own buffer of 80 by 25, as the PC's screen: the console's own, with what
    // the sysop had there, comes back whole at the end.
    KeepScreenSize(screen);
    SetConsoleMode(screen, ENABLE_PROCESSED_OUTPUT);
    SetConsoleMode(in, kInputMode);
    SetConsoleActiveScreenBuffer(screen);
    // A console with no title of its own (Wine's on a terminal, which cannot read the
    // terminal's) keeps none: the terminal's title could not be given back.
    st.titled = n > 0;
    if (st.titled) SetConsoleTitleW(L"Kovari");
  }
  auto display = std::make_unique<ConsoleDisplay>();
  auto keys = std::make_unique<ConsoleKeys>(in, display.get());
  return {std::move(display), std::move(keys)};
}

void RestoreWinConsole() {
  Saved& st = State();
  std::lock_guard<std::mutex> hold(st.lock);
  if (!st.armed) return;
  st.armed = false;
  SetConsoleActiveScreenBuffer(st.out);
  SetConsoleMode(st.in, st.in_mode);
  SetConsoleMode(st.out, st.out_mode);
  SetConsoleCursorInfo(st.out, &st.cursor);
  if (st.titled) SetConsoleTitleW(st.title.data());
}

}  // namespace host::win
