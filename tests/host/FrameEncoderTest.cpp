/*
 * Checks the exact bytes the frame encoder writes and, where libvterm is available, what a
 * terminal shows after receiving them. A test builds a PC screen, wraps it in a state and encodes
 * it against a TerminalFrame, which remembers what the terminal already shows. That memory is the
 * point of most tests: the first call with a new frame draws the whole screen, and later calls
 * must send no more than the difference. The same encoder and frame therefore have to be used in
 * order, and a result depends on the calls before it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/ConsolePty.h"
#include "host/system/Cp437.h"
#include "host/terminal/FrameEncoder.h"
#include "host/terminal/StatusRow.h"
#include "pc/Colour.h"

namespace {

using consoletest::PcScreen;

// An xterm's strings, short forms.
host::TerminalCaps Xterm() {
  host::TerminalCaps c;
  c.depth = host::TerminalCaps::Depth::k16;
  for (int i = 0; i < 16; ++i) {
    // Colours 8 to 15 use the same last digit as 0 to 7 under another prefix: foreground 9 is
    // ESC[91m and background 12 is ESC[104m.
    std::string n = std::to_string(i & 7);
    c.fg[static_cast<size_t>(i)] = (i < 8 ? "\x1b[3" : "\x1b[9") + n + "m";
    c.bg[static_cast<size_t>(i)] = (i < 8 ? "\x1b[4" : "\x1b[10") + n + "m";
  }
  c.sgr0 = "\x1b[m";
  c.bold = "\x1b[1m";
  c.blink = "\x1b[5m";
  c.underline = "\x1b[4m";
  c.reverse = "\x1b[7m";
  c.clear = "\x1b[H\x1b[2J";
  c.civis = "\x1b[?25l";
  c.cnorm = "\x1b[?25h";
  return c;
}

host::FrameEncoder Encoder(host::TerminalCaps caps = Xterm()) {
  host::FrameEncoder e(std::move(caps));
  // Says that every glyph takes one column, so the encoder can count on the cursor moving on by
  // one after each.
  e.SetGlyphs(host::Glyphs::Make([](char32_t) { return 1; }));
  return e;
}

// Points into the screen's cells, so the screen must outlive the state, and a change made to the
// screen afterwards is seen through it. The default shape is a visible cursor.
pc::ScreenState State(const PcScreen& s, int row = 0, int col = 0, uint16_t shape = 0x0607) {
  pc::ScreenState st;
  st.text = s.cells.data();
  st.cursor_row = row;
  st.cursor_col = col;
  st.cursor_shape = shape;
  return st;
}

// Returns the bytes of this one call, as out starts empty; what carries over from call to call is
// in e and f.
std::string Encode(host::FrameEncoder& e, host::TerminalFrame& f, const pc::ScreenState& s,
                   bool initialized = true, int lines = 25, int cols = 80,
                   const host::StatusRowCells* status = nullptr) {
  std::string out;
  e.Encode(initialized, f, host::FrameInput{s, lines, cols, status}, out);
  return out;
}

// A screen of letters in every colour, the cursor at row 3, column 7.
PcScreen Letters() {
  PcScreen s;
  for (int r = 0; r < 25; ++r) {
    for (int c = 0; c < 80; ++c)
      s.Put(r, c, std::string(1, static_cast<char>('A' + (r + c) % 26)),
            static_cast<uint8_t>((r * 80 + c) % 128));
  }
  return s;
}

#if KOVARI_HAVE_VTERM
TEST(FrameEncoder, FirstFrameClearsAndDrawsEveryCell) {
  host::FrameEncoder e = Encoder();
  host::TerminalFrame f;
  PcScreen s = Letters();
  s.Put(24, 79, "\xdb", 0x1E);  // a glyph beyond ASCII in the last cell
  std::string out = Encode(e, f, State(s, 3, 7));
  // rfind with position 0 can match at the very start and nowhere else, so this asks whether the
  // output begins with these bytes.
  EXPECT_EQ(out.rfind("\x1b[m\x1b[H\x1b[2J", 0), 0u) << "normal colours, then the clear";
  consoletest::Term term;
  term.Feed(out);
  for (int r = 0; r < 25; ++r) {
    for (int c = 0; c < 80; ++c) {
      if (r == 24 && c == 79) continue;
      ASSERT_EQ(term.Char(r, c), static_cast<char32_t>('A' + (r + c) % 26)) << r << "," << c;
    }
  }
  EXPECT_EQ(term.Char(24, 79), U'\u2588');
  // Attribute 0x1E is PC colour 14 on 1. The PC and the terminal number red and blue the other way
  // round, so 6 becomes 3, plus 8 for bright is 11, and the background 1 becomes 4.
  EXPECT_EQ(term.Fg(24, 79), 11);
  EXPECT_EQ(term.Bg(24, 79), 4);
  EXPECT_EQ(term.Cursor().row, 3);
  EXPECT_EQ(term.Cursor().col, 7);
  EXPECT_TRUE(term.cursor_visible());
  // Between frames the terminal is left in its normal attributes.
  EXPECT_EQ(out.substr(out.size() - 9), "\x1b[m\x1b[?25h");
  EXPECT_TRUE(f.drawn);
  EXPECT_EQ(f.cursor_shown, 1);
}
// Frame after frame of changes of every kind (rows written anew, scattered cells with
// gaps short and long, colours alone, blinking, glyphs beyond ASCII, the cursor moved
// and hidden), each fed to a terminal that must then show the PC's screen: its glyphs,
// colours, blinking and cursor. Also where the terminal is said not to move on for a
// glyph beyond ASCII (the cursor is placed again after each), and with strings longer
// than the encoder gathers at once.
TEST(FrameEncoder, EveryFrameLeavesTheTerminalShowingThePcScreen) {
  struct Case {
    const char* name;
    std::function<int(char32_t)> width;
    bool long_strings;
  };
  const Case cases[] = {
      {"narrow glyphs", [](char32_t) { return 1; }, false},
      {"ASCII alone narrow", [](char32_t g) { return g < 0x80 ? 1 : -1; }, false},
      {"strings longer than a block", [](char32_t) { return 1; }, true},
  };
  for (const Case& k : cases) {
    host::TerminalCaps caps = Xterm();
    if (k.long_strings) {
      // Padded with bytes the terminal passes by.
      std::string pad(600, '\0');
      caps.clear = pad + caps.clear;
      // Terminal colour 4 is the blue behind attribute 0x1F, which fills most of the whole-screen
      // frames, so the long strings are sent many times.
      caps.fg[4] += pad;
      caps.bg[4] += pad;
    }
    host::FrameEncoder e(caps);
    e.SetGlyphs(host::Glyphs::Make(k.width));
    host::TerminalFrame f;
    consoletest::Term term;
    PcScreen s;
    uint32_t seed = 12345;
    // A small generator with a fixed seed, started again for each case, so a failure can be
    // repeated. The unsigned product wraps by definition, and the shift drops the low bits, which
    // vary least.
    auto rnd = [&seed](uint32_t n) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 8) % n;
    };
    int row = 0, col = 0;
    uint16_t shape = 0x0607;
    for (int frame = 0; frame < 60; ++frame) {
      switch (frame % 5) {
        case 0:  // a row written anew, in runs of colours
          // The row is drawn once, in the loop's first part, and then stays. The attribute changes
          // every seven columns, so runs of one colour alternate with changes. The characters are
          // any of the 256 bytes, control codes among them, which must come out as their glyphs
          // and not act on the terminal.
          for (int c = 0, r = static_cast<int>(rnd(25)); c < 80; ++c)
            s.Put(r, c, std::string(1, static_cast<char>(rnd(256))),
                  static_cast<uint8_t>(c / 7 * 17 + frame));
          break;
        case 1:  // scattered cells, gaps of every length
          // About half are small letters and the rest CP437 bytes from 0xB0 to 0xD7, so glyphs of
          // one byte and of several in UTF-8 lie mixed in a row.
          for (int i = 0; i < 40; ++i)
            s.Put(static_cast<int>(rnd(25)), static_cast<int>(rnd(80)),
                  std::string(1, static_cast<char>(rnd(2) ? 'a' + rnd(26) : 0xB0 + rnd(40))),
                  static_cast<uint8_t>(rnd(256)));
          break;
        case 2:  // colours alone
          // Starting at column 59 at most and going on for 20 cells, the run ends by column 78 and
          // stays in its row.
          for (int c = static_cast<int>(rnd(60)), r = static_cast<int>(rnd(25)), n = 0; n < 20;
               ++n, ++c)
            s.cells[static_cast<size_t>(r * 160 + c * 2 + 1)] = static_cast<uint8_t>(rnd(256));
          break;
        case 3:  // the whole screen
          // About two cells in three share one attribute, which gives runs of equal colour with
          // breaks in them.
          for (int r = 0; r < 25; ++r)
            for (int c = 0; c < 80; ++c)
              s.Put(r, c, std::string(1, static_cast<char>(rnd(256))),
                    static_cast<uint8_t>(rnd(3) == 0 ? rnd(256) : 0x1F));
          break;
        case 4:  // the cursor alone
          row = static_cast<int>(rnd(25));
          col = static_cast<int>(rnd(80));
          // One time in four the cursor is hidden. Position and shape then hold for the next four
          // frames, so the drawing kinds run with a hidden cursor too.
          shape = rnd(4) == 0 ? 0x2000 : 0x0607;
          break;
      }
      // The terminal is never reset between frames, so an error in one update stays visible in the
      // frames after it unless it is drawn over.
      term.Feed(Encode(e, f, State(s, row, col, shape)));
      for (int r = 0; r < 25; ++r) {
        for (int c = 0; c < 80; ++c) {
          uint8_t ch = s.cells[static_cast<size_t>(r * 160 + c * 2)];
          uint8_t attr = s.cells[static_cast<size_t>(r * 160 + c * 2 + 1)];
          // Byte 0 looks blank on a PC screen, and must reach the terminal as a space.
          char32_t glyph = ch == 0 ? U' ' : host::Cp437ToUnicode(ch);
          VTermScreenCell cell = term.Cell(r, c);
          ASSERT_EQ(term.Char(r, c), glyph)
              << k.name << ", frame " << frame << " at " << r << "," << c;
          // With attribute 0x9C the foreground is 12: red, 4, becomes 1, plus 8 is 9. The
          // background is 1, which becomes 4, and the top bit is the blinking, not a bright
          // background.
          ASSERT_EQ(consoletest::Term::Index(cell.fg), pc::PcToAnsiColour(attr & 7) + (attr & 8))
              << k.name << ", frame " << frame << " at " << r << "," << c;
          ASSERT_EQ(consoletest::Term::Index(cell.bg), pc::PcToAnsiColour((attr >> 4) & 7))
              << k.name << ", frame " << frame << " at " << r << "," << c;
          ASSERT_EQ(cell.attrs.blink != 0, (attr & 0x80) != 0)
              << k.name << ", frame " << frame << " at " << r << "," << c;
        }
      }
      EXPECT_EQ(term.cursor_visible(), shape != 0x2000) << k.name << ", frame " << frame;
      // A hidden cursor may be left anywhere, so its place is compared only while it shows.
      if (shape != 0x2000) {
        EXPECT_EQ(term.Cursor().row, row) << k.name << ", frame " << frame;
        EXPECT_EQ(term.Cursor().col, col) << k.name << ", frame " << frame;
      }
    }
  }
}
#endif

// From the first frame of a grey screen with the cursor at the top left, each change
// alone and the exact bytes it takes.
TEST(FrameEncoder, EachChangeSendsOnlyWhatItTakes) {
  // The change gets both the screen and the state made from it, so a case can alter cells, the
  // cursor or both.
  struct Case {
    const char* name;
    std::function<void(PcScreen&, pc::ScreenState&)> change;
    std::string bytes;
  };
  // Positions count from 1 on the terminal, so row 10, column 40 is ESC[11;41H. Attribute 0x4E
  // gives 93, bright yellow, and 41, red. After any cell is drawn, the cursor goes back to its
  // place and the attributes back to normal, so the next update always has to set its colours
  // again.
  const Case cases[] = {
      {"nothing changed", [](PcScreen&, pc::ScreenState&) {}, ""},
      {"one cell: to it, its colours, the glyph, back to the cursor, normal attributes",
       [](PcScreen& s, pc::ScreenState&) { s.Put(10, 40, "x", 0x4E); },
       "\x1b[11;41H\x1b[93m\x1b[41mx\x1b[1;1H\x1b[m"},
      {"a colour alone", [](PcScreen& s, pc::ScreenState&) { s.Put(2, 0, " ", 0x17); },
       "\x1b[3;1H\x1b[37m\x1b[44m \x1b[1;1H\x1b[m"},
      {"blinking: the effect on, and everything off after",
       [](PcScreen& s, pc::ScreenState&) { s.Put(0, 5, "!", 0x87); },
       "\x1b[1;6H\x1b[5m\x1b[37m\x1b[40m!\x1b[1;1H\x1b[m"},
      {"a gap of three cells is written over, not jumped",
       [](PcScreen& s, pc::ScreenState&) {
         // Columns 11 to 13 lie between the two. They have the same attribute and so can be sent
         // again as plain blanks, with no colour strings and no second move.
         s.Put(4, 10, "a", 0x07);
         s.Put(4, 14, "b", 0x07);
       },
       "\x1b[5;11H\x1b[37m\x1b[40ma   b\x1b[1;1H\x1b[m"},
      {"a gap of four is jumped",
       [](PcScreen& s, pc::ScreenState&) {
         // One cell further apart, and a move takes the place of the blanks. The colours are not
         // repeated, because moving does not change them.
         s.Put(4, 10, "a", 0x07);
         s.Put(4, 15, "b", 0x07);
       },
       "\x1b[5;11H\x1b[37m\x1b[40ma\x1b[5;16Hb\x1b[1;1H\x1b[m"},
      {"the cursor moved",
       [](PcScreen&, pc::ScreenState& st) { st.cursor_row = 12, st.cursor_col = 3; }, "\x1b[13;4H"},
      {"the cursor hidden by its shape",
       [](PcScreen&, pc::ScreenState& st) { st.cursor_shape = 0x2000; }, "\x1b[?25l"},
      {"the cursor below the screen hides it",
       [](PcScreen&, pc::ScreenState& st) { st.cursor_row = 25; }, "\x1b[?25l"},
  };
  for (const Case& c : cases) {
    host::FrameEncoder e = Encoder();
    host::TerminalFrame f;
    PcScreen s;
    // The first, whole frame is not looked at; it is there to bring f to the state that the change
    // starts from.
    Encode(e, f, State(s));
    pc::ScreenState next = State(s);
    c.change(s, next);
    EXPECT_EQ(Encode(e, f, next), c.bytes) << c.name;
    // Encoding the same state again must give nothing, which shows that f was brought up to date
    // and not merely read.
    EXPECT_EQ(Encode(e, f, next), "") << c.name << ": the same again";
  }
}

TEST(FrameEncoder, CursorShownAgainWhereItWas) {
  host::FrameEncoder e = Encoder();
  host::TerminalFrame f;
  PcScreen s;
  Encode(e, f, State(s, 5, 5));
  EXPECT_EQ(Encode(e, f, State(s, 5, 5, 0x2000)), "\x1b[?25l");
  // Hiding did not move the cursor, so the string that shows it is enough.
  EXPECT_EQ(Encode(e, f, State(s, 5, 5)), "\x1b[?25h");
  // Hidden, moved, shown: it goes to its place before it shows.
  EXPECT_EQ(Encode(e, f, State(s, 5, 5, 0x2000)), "\x1b[?25l");
  // A move while hidden sends nothing yet. It is made up for on the next line, when the cursor
  // shows again.
  EXPECT_EQ(Encode(e, f, State(s, 7, 1, 0x2000)), "");
  EXPECT_EQ(Encode(e, f, State(s, 7, 1)), "\x1b[8;2H\x1b[?25h");
}

TEST(FrameEncoder, WhatForcesAWholeFrame) {
  struct Case {
    const char* name;
    std::function<std::string(host::FrameEncoder&, host::TerminalFrame&, const PcScreen&)> next;
    bool cursor_told_again;  // the terminal's state was forgotten
  };
  const Case cases[] = {
      {"the terminal used meanwhile",
       [](host::FrameEncoder& e, host::TerminalFrame& f, const PcScreen& s) {
         // False says that something else has written to the terminal, so nothing in f can be
         // relied on, the cursor's visibility included.
         return Encode(e, f, State(s), false);
       },
       true},
      {"blinking off",
       [](host::FrameEncoder& e, host::TerminalFrame& f, const PcScreen& s) {
         pc::ScreenState st = State(s);
         st.blink_enabled = false;
         return Encode(e, f, st);
       },
       false},
      {"monochrome",
       [](host::FrameEncoder& e, host::TerminalFrame& f, const PcScreen& s) {
         pc::ScreenState st = State(s);
         // The cells are the same as before, but what their attributes mean has changed, so
         // comparing cells alone would miss it.
         st.video_mode = 7;
         return Encode(e, f, st);
       },
       false},
      {"a wider terminal",
       [](host::FrameEncoder& e, host::TerminalFrame& f, const PcScreen& s) {
         return Encode(e, f, State(s), true, 25, 132);
       },
       false},
  };
  for (const Case& c : cases) {
    host::FrameEncoder e = Encoder();
    host::TerminalFrame f;
    PcScreen s = Letters();
    Encode(e, f, State(s));
    std::string out = c.next(e, f, s);
    EXPECT_EQ(out.rfind("\x1b[m\x1b[H\x1b[2J", 0), 0u) << c.name;
    // The screen has 2000 cells with a letter in each, and a letter is at least one byte, so with
    // the strings around them a full redraw must come to more than 2000 bytes.
    EXPECT_GT(out.size(), 2000u) << c.name;
    // In the other three cases the encoder still knows that the cursor is showing, and does not
    // send the string again.
    EXPECT_EQ(out.find("\x1b[?25h") != std::string::npos, c.cursor_told_again) << c.name;
  }
}

#if KOVARI_HAVE_VTERM
TEST(FrameEncoder, TwentyFourRowsShowTheWindowAndOneStatusRow) {
  host::FrameEncoder e = Encoder();
  host::TerminalFrame f;
  PcScreen s;
  s.Put(0, 0, "Welcome", 0x0F);
  s.Put(22, 0, "last window row", 0x07);
  s.Put(23, 0, "Ann Caller    Kovari Manual    Local", 0x70);
  s.Put(24, 0, "Time Left : 53    [F9] Quit Door    [F10] Chat Mode", 0x70);
  // A frame for 25 rows comes first, so the next call also has to cope with the terminal having
  // become shorter.
  Encode(e, f, State(s, 22, 15));

  // Makes one row out of the PC's rows 23 and 24, which then takes the last of the terminal's 24;
  // rows 0 to 22 keep their places.
  host::StatusRowCells status = host::OneStatusRow(s.cells.data(), 80);
  std::string out = Encode(e, f, State(s, 22, 15), true, 24, 80, &status);
  // This terminal never saw the first frame. It can show the right text only if the second output
  // draws everything anew.
  consoletest::Term term(24, 80);
  term.Feed(out);
  EXPECT_EQ(term.Row(0), "Welcome");
  EXPECT_EQ(term.Row(22), "last window row");
  std::string row23 = term.Row(23);
  // Looks for the parts and not for an exact row, since two rows of text have to share 80 columns
  // and where each part lands is not what is tested.
  EXPECT_NE(row23.find("Ann Caller"), std::string::npos) << row23;
  EXPECT_NE(row23.find("Time Left : 53"), std::string::npos) << row23;
  EXPECT_NE(row23.find("[F10] Chat"), std::string::npos) << row23;
  EXPECT_EQ(term.Cursor().row, 22);
  EXPECT_EQ(term.Cursor().col, 15);

  // The status row alone changes: only the last row is drawn again.
  s.Put(24, 0, "Time Left : 52", 0x70);
  // The combined row is a copy made at the time of the call, so it has to be built again after the
  // screen changes.
  status = host::OneStatusRow(s.cells.data(), 80);
  out = Encode(e, f, State(s, 22, 15), true, 24, 80, &status);
  EXPECT_EQ(out.rfind("\x1b[24;1H", 0), 0u) << out;
  term.Feed(out);
  EXPECT_NE(term.Row(23).find("Time Left : 52"), std::string::npos) << term.Row(23);
  EXPECT_EQ(Encode(e, f, State(s, 22, 15), true, 24, 80, &status), "");

  // The cursor in the status rows has no place on 24 rows: hidden.
  EXPECT_EQ(Encode(e, f, State(s, 23, 0), true, 24, 80, &status), "\x1b[?25l");
}
#endif

TEST(FrameEncoder, TerminalsThatScrollAtTheCornerNeverGetTheLastCell) {
  host::TerminalCaps caps = Xterm();
  // Such a terminal scrolls the whole screen up when its last cell is written, which would spoil
  // every row.
  caps.corner_scrolls = true;
  host::FrameEncoder e = Encoder(caps);
  host::TerminalFrame f;
  PcScreen s;
  // The two letters fall in columns 78 and 79. No control string used here contains a y or a z, so
  // finding the letter in the output means the cell was sent.
  s.Put(24, 78, "yz", 0x07);
  std::string out = Encode(e, f, State(s));
  EXPECT_NE(out.find('y'), std::string::npos);
  EXPECT_EQ(out.find('z'), std::string::npos);
}

TEST(FrameEncoder, DepthsWithoutSixteenColours) {
  struct Case {
    const char* name;
    host::TerminalCaps::Depth depth;
    uint8_t attr;
    std::string style;  // what goes before the glyph
  };
  // With eight colours 0x1E loses its bright bit to bold, and 14 on 1 becomes 33 on 44. Without
  // colours bold remains, and any background turns into reverse. Plain 0x07 then needs no string
  // at all.
  const Case cases[] = {
      {"8 colours: bright is bold", host::TerminalCaps::Depth::k8, 0x1E, "\x1b[1m\x1b[33m\x1b[44m"},
      {"no colours: a background is reverse", host::TerminalCaps::Depth::kNone, 0x1E,
       "\x1b[1m\x1b[7m"},
      {"no colours: plain", host::TerminalCaps::Depth::kNone, 0x07, ""},
  };
  for (const Case& c : cases) {
    host::TerminalCaps caps = Xterm();
    caps.depth = c.depth;
    host::FrameEncoder e = Encoder(caps);
    host::TerminalFrame f;
    PcScreen s;
    Encode(e, f, State(s));
    s.Put(1, 1, "Q", c.attr);
    std::string out = Encode(e, f, State(s));
    // Everything before the glyph is compared, so an extra string fails as surely as a missing
    // one. Row 1, column 1 is ESC[2;2H.
    EXPECT_EQ(out.substr(0, out.find('Q')), "\x1b[2;2H" + c.style) << c.name;
  }
}

TEST(FrameEncoder, CursorAddressingOfTheTerminalsOwn) {
  host::TerminalCaps caps = Xterm();
  // The function is given rows and columns counted from 0 and does its own formatting. It is used
  // both for going to the changed cell, <3,4>, and for bringing the cursor home, <0,0>.
  caps.cup = [](std::string& out, int row, int col) {
    out += "<" + std::to_string(row) + "," + std::to_string(col) + ">";
  };
  host::FrameEncoder e = Encoder(caps);
  host::TerminalFrame f;
  PcScreen s;
  Encode(e, f, State(s));
  s.Put(3, 4, "k", 0x07);
  EXPECT_EQ(Encode(e, f, State(s)), "<3,4>\x1b[37m\x1b[40mk<0,0>\x1b[m");
}

}  // namespace
