// A terminal of today clears and homes as the door expects of a BBS terminal, with its
// character set changed only on a UTF-8 line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/line/LineUtf8.h"

namespace {

std::string Out(const std::vector<std::string>& writes, bool utf8 = true) {
  host::VtTerminalOut enc(utf8);
  std::vector<uint8_t> out;
  for (const std::string& w : writes)
    enc.Encode(reinterpret_cast<const uint8_t*>(w.data()), w.size(), out);
  return std::string(out.begin(), out.end());
}

TEST(VtTerminalOut, ClearsHomeTheCursor) {
  struct Case {
    std::vector<std::string> writes;
    std::string expected;
  } cases[] = {
      {{"\x1b[2J"}, "\x1b[2J\x1b[H"},
      {{"\x1b", "[", "2", "J", "x"},
       "\x1b[2J\x1b[Hx"},           // one byte at a time, as the UART hands them
      {{"\x0c"}, "\x1b[2J\x1b[H"},  // a form feed clears, not a line feed
      {{"\x1b[22J"}, "\x1b[22J"},
      {{"\x1b[0;1;32mA\x1b[1;2H"}, "\x1b[0;1;32mA\x1b[1;2H"},
      {{"\x1b\x1b[2J"}, "\x1b\x1b[2J\x1b[H"},
      {{"\xcd"}, "\xe2\x95\x90"},  // the PC's double line still becomes UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(Out(c.writes), c.expected);
}

TEST(VtTerminalOut, WithoutUtf8ThePcCharactersPassAsTheyAre) {
  EXPECT_EQ(Out({"\xcd\x0c\xb0", "\x1b[2", "J\xff"}, false),
            "\xcd\x1b[2J\x1b[H\xb0\x1b[2J\x1b[H\xff");
}

}  // namespace
