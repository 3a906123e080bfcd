// The sysop's 80x25 text screen and keyboard: a current window, cursor and
// attribute, written straight into text memory, with the BIOS keeping the
// hardware cursor and the keyboard buffer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace door {

// The attribute in which characters are written and areas cleared:
// bits 0-3 foreground, 4-6 background, 7 blink.
extern uint8_t& CurrentAttr;

// Reads the video mode and the cursor from the BIOS; the window becomes the screen.
void ConsoleInit();
void ResetConsoleState();

// The text mode in force at start (7: monochrome).
int ConsoleVideoMode();
// Segment of the text memory the console writes.

// Window in screen coordinates from 1; the cursor goes to its top-left corner.
void Window(int left, int top, int right, int bottom);
int WindowLeft();
int WindowTop();
int WindowRight();
int WindowBottom();
// The cursor inside the current window, from 1.
int WhereX();
int WhereY();
// A target outside the window leaves the cursor where it is.
void GotoXY(int x, int y);
// Rows the window has scrolled up since start: where a row's text went.
uint32_t ScrolledRows();
void ClrScr();
void ClrEol();

// Character output with BEL, BS, CR and LF acting; every other byte shows its glyph.
void ConWrite(uint8_t c);
void ConWrite(const std::string& s);
void ConWrite(std::string_view s);
void ConWriteLn(const std::string& s = std::string());
// Decimal, right-aligned in `width` columns; a wider number takes what it needs.
void ConWriteNumber(long value, int width);

// A typed line: characters echoed, Backspace edits, Enter ends. Up to 255 characters.
std::string ConReadLine();
// A key waiting; not taken.
bool KeyPressed();
// Takes one byte; an extended key gives 0, then its scan code.
uint8_t ReadKey();
// A key typed at the keyboard since, past any put back; false when none waits.
bool TakeTypedKey(uint8_t* c, uint8_t* scan);
// A key taken while the door could not act on it: KeyPressed and ReadKey give it again,
// in order, before anything typed after it.
void PutBackKey(uint8_t c, uint8_t scan);
// True while somebody can type at the local keyboard.
bool LocalKeyboardPresent();
// A local console the sysop has or may attach to (a socket console without a viewer
// yet); false when the door runs with none at all.
bool LocalConsoleExists();

void Delay(unsigned ms);

// Wait for the CGA retrace before touching text memory: on for a colour adapter at start,
// and start-up turns it off. This PC's text memory never snows, so nothing waits on it.
void SetSnowCheck(bool on);
bool SnowCheck();

// Ctrl-Break pressed: the program ends with 255. Checked by console input and output.
void CheckBreakNow();

}  // namespace door
