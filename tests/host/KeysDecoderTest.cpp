/*
 * Feeds the key decoder the byte sequences that terminals send and checks the BIOS key words that
 * come out. One table of cases drives two tests, once with each sequence whole and once a byte at
 * a time, and both expire the decoder before comparing. The later tests pass their own times in
 * microseconds, so no real clock is involved and a held ESC resolves at an exact instant. The last
 * one feeds seeded random bytes and then requires a plain Enter to decode.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "host/terminal/Keys.h"

namespace {

// Stands for Ctrl-Break in the expected lists; it is one above the largest 16-bit value, so no
// BIOS key word can be mistaken for it.
constexpr uint32_t kBreak = 0x10000;

std::vector<uint32_t> Words(const std::vector<pc::KeyEvent>& events) {
  std::vector<uint32_t> w;
  // The flag is looked at first: for a break event the word is ignored, whatever it holds.
  for (const pc::KeyEvent& e : events) w.push_back(e.ctrl_break ? kBreak : e.word);
  return w;
}

void Feed(host::KeyDecoder& d, const std::string& bytes, int64_t now,
          std::vector<pc::KeyEvent>& out) {
  // The cast makes bytes from 80h up arrive as 128 to 255 even where char is signed.
  d.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), now, out);
}

// Everything a sequence gives once the terminal has gone quiet.
std::vector<uint32_t> Decode(const std::string& bytes, bool byte_by_byte) {
  host::KeyDecoder d;
  std::vector<pc::KeyEvent> out;
  if (byte_by_byte) {
    // All bytes carry time 0, so no hold can run out between them; only the splitting is under
    // test.
    for (char c : bytes) Feed(d, std::string(1, c), 0, out);
  } else {
    Feed(d, bytes, 0, out);
  }
  // One second is far past the hold, so a sequence still waiting for more, such as a final lone
  // ESC, is resolved or dropped here.
  d.Expire(1'000'000, out);
  return Words(out);
}

// A word has the scan code in its high byte and the character in its low byte: "a" is 1E61h, scan
// code 1Eh and character 61h. Keys without a character have 0 below, as F1 does with 3B00h;
// characters that came as UTF-8 have 0 above, as in 0082h.
struct Case {
  const char* name;
  std::string bytes;
  std::vector<uint32_t> words;
};

// Many rows end in "x" and expect just 2D78h: the sequence before it must vanish whole, and the
// decoder must be ready for the next key. Literals are broken up where a letter or digit after an
// escape would be read as part of it: "\x1b" followed directly by "d" would be one hex number. A
// NUL inside a literal would cut the row short, as the strings are built from C strings.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"F1-F4 SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {0x3B00, 0x3C00, 0x3D00, 0x3E00}},
      {"F1-F5 vt220",
       "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~",
       {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00}},
      {"F6-F10",
       "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
       {0x4000, 0x4100, 0x4200, 0x4300, 0x4400}},
      {"F1-F5 linux console",
       "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
       {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00}},
      {"F11 F12", "\x1b[23~\x1b[24~", {0x8500, 0x8600}},
      {"Home every form", "\x1b[H\x1b[1~\x1b[7~\x1bOH", {0x4700, 0x4700, 0x4700, 0x4700}},
      {"End every form", "\x1b[F\x1b[4~\x1b[8~\x1bOF", {0x4F00, 0x4F00, 0x4F00, 0x4F00}},
      {"cursor keys", "\x1b[A\x1b[B\x1b[D\x1b[C", {0x4800, 0x5000, 0x4B00, 0x4D00}},
      {"cursor keys application mode",
       "\x1bOA\x1bOB\x1bOD\x1bOC",
       {0x4800, 0x5000, 0x4B00, 0x4D00}},
      {"PgUp PgDn Ins Del", "\x1b[5~\x1b[6~\x1b[2~\x1b[3~", {0x4900, 0x5100, 0x5200, 0x5300}},
      // A modifier must never fall back to the plain key: Ctrl-F9 is not the quit key.
      {"Ctrl-F9 is not F9", "\x1b[20;5~", {0x6600}},
      {"Shift Ctrl Alt F1", "\x1b[1;2P\x1b[1;5P\x1b[1;3P", {0x5400, 0x5E00, 0x6800}},
      {"old xterm Ctrl-F1", "\x1bO5P", {0x5E00}},
      {"Shift-F10 Alt-F10", "\x1b[21;2~\x1b[21;3~", {0x5D00, 0x7100}},
      {"Ctrl and Alt cursor keys",
       "\x1b[1;5C\x1b[1;5D\x1b[1;3A\x1b[5;5~",
       {0x7400, 0x7300, 0x9800, 0x8400}},
      {"Shift-Tab", "\x1b[Z", {0x0F00}},
      {"Alt-D either case",
       "\x1b"
       "d\x1b"
       "D",
       {0x2000, 0x2000}},
      {"Alt letters by keyboard row",
       "\x1bq\x1bp\x1b"
       "a\x1bl\x1bz\x1bm",
       {0x1000, 0x1900, 0x1E00, 0x2600, 0x2C00, 0x3200}},
      {"Alt digits",
       "\x1b"
       "1\x1b"
       "9\x1b"
       "0\x1b-\x1b=",
       {0x7800, 0x8000, 0x8100, 0x8200, 0x8300}},
      {"Alt-Enter Alt-Backspace", "\x1b\r\x1b\x7f", {0x1C00, 0x0E00}},
      {"Enter as CR, LF, CR LF", "\r\n\r\n\n", {0x1C0D, 0x1C0D, 0x1C0D}},
      {"Backspace both codes", "\x7f\x08", {0x0E08, 0x0E08}},
      {"Tab", "\t", {0x0F09}},
      {"Esc twice", "\x1b\x1b", {0x011B, 0x011B}},
      {"Ctrl-C is Ctrl-Break", "\x03", {kBreak}},
      {"Esc then Ctrl-C keeps both", "\x1b\x03", {0x011B, kBreak}},
      {"Ctrl-C breaks a sequence off", "\x1b[1\x03", {kBreak}},
      {"Ctrl letters", "\x01\x1a", {0x1E01, 0x2C1A}},
      {"printable with scan codes", "aA1 ~", {0x1E61, 0x1E41, 0x0231, 0x3920, 0x297E}},
      {"UTF-8 to CP437", "\xc3\xa9\xe2\x95\x94\xe2\x96\x91", {0x0082, 0x00C9, 0x00B0}},
      {"UTF-8 without a PC glyph",
       "\xe2\x82\xac"
       "a",
       {0x1E61}},
      {"broken UTF-8 keeps the next key",
       "\xc3"
       "A",
       {0x1E41}},
      {"stray and overlong UTF-8",
       "\x80\xc0\xaf\xe0\x80\xaf\xed\xa0\x80\xf8"
       "b",
       {0x3062}},
      // Bytes from 80h up are never controls nor sequence bytes, whatever the sign of char.
      {"Alt with a UTF-8 character keeps the character", "\x1b\xc3\xa9", {0x0082}},
      {"a UTF-8 character breaks a sequence off", "\x1b[1\xc3\xa9", {0x0082}},
      {"X10 mouse coordinates above 7Fh", "\x1b[M \xa0\xffx", {0x2D78}},
      {"unknown tilde key", "\x1b[99~x", {0x2D78}},
      {"terminal replies", "\x1b[?1;2c\x1b[12;40Rx", {0x2D78}},
      {"SGR mouse", "\x1b[<0;10;5Mx", {0x2D78}},
      {"X10 mouse with raw bytes", "\x1b[M !!x", {0x2D78}},
      {"bracketed paste marker", "\x1b[200~ab\x1b[201~", {0x1E61, 0x3062}},
      {"three parameters", "\x1b[27;5;13~x", {0x2D78}},
      {"overlong sequence", "\x1b[" + std::string(200, '1') + "~x", {0x2D78}},
      {"unknown SS3 and linux keys", "\x1bOz\x1b[[Zx", {0x2D78}},
      {"keypad application mode", "\x1bOp\x1bOM\x1bOk", {0x5230, 0x1C0D, 0x4E2B}},
  };
  return cases;
}

TEST(KeyDecoder, SequencesGiveBiosWords) {
  for (const Case& c : Cases()) {
    EXPECT_EQ(Decode(c.bytes, false), c.words) << c.name;
  }
}

// Reads from a terminal may end anywhere, so the decoder has to carry its state from one call to
// the next, inside UTF-8 characters and mouse reports too.
TEST(KeyDecoder, SequencesSplitAtEveryByteGiveTheSameWords) {
  for (const Case& c : Cases()) {
    EXPECT_EQ(Decode(c.bytes, true), c.words) << c.name;
  }
}

TEST(KeyDecoder, LoneEscResolvesWhenItsTimeIsUp) {
  host::KeyDecoder d;
  std::vector<pc::KeyEvent> out;
  // Zero means that nothing is held and no wake-up is needed.
  EXPECT_EQ(d.NextEventUs(), 0);
  Feed(d, "\x1b", 1000, out);
  EXPECT_TRUE(out.empty());
  ASSERT_EQ(d.NextEventUs(), 1000 + host::KeyDecoder::kHoldUs);
  // One microsecond before the deadline the ESC must still wait, since it could yet become an Alt
  // key or a sequence.
  d.Expire(d.NextEventUs() - 1, out);
  EXPECT_TRUE(out.empty());
  d.Expire(d.NextEventUs(), out);
  EXPECT_EQ(Words(out), std::vector<uint32_t>{0x011B});
  EXPECT_EQ(d.NextEventUs(), 0);
}

// Expire is not called here: Feed itself must settle an ESC whose time is up before it takes the
// new byte. With a gap of 10,000 us the two bytes join to 2000h; with 50,000 us they stay apart as
// 011Bh and 2064h.
TEST(KeyDecoder, TimingSeparatesEscFromAlt) {
  struct Timed {
    const char* name;
    int64_t gap_us;
    std::vector<uint32_t> words;
  };
  const Timed cases[] = {
      {"d soon after ESC is Alt-D", 10'000, {0x2000}},
      {"d after the hold is Esc, then d", 50'000, {0x011B, 0x2064}},
  };
  for (const Timed& t : cases) {
    host::KeyDecoder d;
    std::vector<pc::KeyEvent> out;
    Feed(d, "\x1b", 0, out);
    Feed(d, "d", t.gap_us, out);
    EXPECT_EQ(Words(out), t.words) << t.name;
  }
}

TEST(KeyDecoder, HoldCountsFromTheLastByteOfASequence) {
  host::KeyDecoder d;
  std::vector<pc::KeyEvent> out;
  Feed(d, "\x1b[", 0, out);
  Feed(d, "2", 25'000, out);
  // Each byte starts the hold anew. Counted from the ESC at 0, it would be over by 50,000 us, as
  // the timing test above shows, and "0~" would come out as separate keys instead of completing
  // F9.
  EXPECT_EQ(d.NextEventUs(), 25'000 + host::KeyDecoder::kHoldUs);
  Feed(d, "0~", 50'000, out);
  EXPECT_EQ(Words(out), std::vector<uint32_t>{0x4300});
}

// A prefix that is also an Alt key gives that key when time runs out; one that can only be an
// unfinished sequence or character gives nothing. Either way no deadline may be left behind.
TEST(KeyDecoder, HeldPrefixesResolveByWhatTheyCanBe) {
  const Case cases[] = {
      {"ESC [ alone is Alt-[", "\x1b[", {0x1A00}},
      {"ESC O alone is Alt-Shift-O", "\x1bO", {0x1800}},
      {"part of a sequence is dropped", "\x1b[1;", {}},
      {"part of a UTF-8 character is dropped", "\xe2\x95", {}},
  };
  for (const Case& c : cases) {
    host::KeyDecoder d;
    std::vector<pc::KeyEvent> out;
    Feed(d, c.bytes, 0, out);
    EXPECT_TRUE(out.empty()) << c.name;
    EXPECT_NE(d.NextEventUs(), 0) << c.name;
    d.Expire(host::KeyDecoder::kHoldUs, out);
    EXPECT_EQ(Words(out), c.words) << c.name;
    EXPECT_EQ(d.NextEventUs(), 0) << c.name;
  }
}

TEST(KeyDecoder, RecoversFromAnyGarbage) {
  // The fixed seed gives the same 200 inputs on every run, so a failing round can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    host::KeyDecoder d;
    std::vector<pc::KeyEvent> out;
    std::string junk(1 + rng() % 300, '\0');
    for (char& c : junk) {
      // Weighted towards the bytes that open and shape sequences.
      static const char kMeaningful[] = "\x1b[O;0123~<M\xc3\xe2\x80";
      // About half the bytes come from the list; the "- 1" keeps its closing NUL from being
      // picked.
      c = rng() % 2 ? kMeaningful[rng() % (sizeof kMeaningful - 1)] : static_cast<char>(rng());
    }
    Feed(d, junk, 0, out);
    // Garbage may not multiply: the keys are bounded by the bytes fed, plus one.
    EXPECT_LE(out.size(), junk.size() + 1);
    out.clear();
    // Whatever the junk left held must be settled before the Enter. A trailing ESC would otherwise
    // join the CR and give Alt-Enter, 1C00h, instead of 1C0Dh.
    d.Expire(host::KeyDecoder::kHoldUs, out);
    out.clear();
    Feed(d, "\r", host::KeyDecoder::kHoldUs, out);
    EXPECT_EQ(Words(out), std::vector<uint32_t>{0x1C0D}) << "round " << round;
  }
}

}  // namespace
