// The local ANSI interpreter on any bytes: the cursor never leaves the caller's
// window, the status rows below it are never touched, and a string gives the
// same screen as its characters one at a time.
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "door/base/LocalConsole.h"
#include "door/console/Ansi.h"
#include "pc/Machine.h"

namespace {

std::vector<uint8_t> Screen() {
  pc::Machine& m = pc::M();
  const uint8_t* t = m.mem.Text(m.bios.text_segment());
  return std::vector<uint8_t>(t, t + 80 * 25 * 2);
}

void DoorLayout() {
  door::ConsoleInit();
  door::Window(1, 1, 80, 25);
  door::CurrentAttr = 0x07;
  door::ClrScr();
  door::GotoXY(1, 24);
  door::ConWrite(std::string(80, 'S'));
  door::ConWrite(std::string(79, 's'));
  door::Window(1, 1, 80, 23);
  door::ResetAnsiState();
}

void CheckInside(const std::vector<uint8_t>& status) {
  FUZZ_CHECK(door::WindowLeft() == 1 && door::WindowTop() == 1);
  FUZZ_CHECK(door::WindowRight() == 80 && door::WindowBottom() == 23);
  FUZZ_CHECK(door::WhereX() >= 1 && door::WhereX() <= 80);
  FUZZ_CHECK(door::WhereY() >= 1 && door::WhereY() <= 23);
  pc::Machine& m = pc::M();
  const uint8_t* now = m.mem.Text(m.bios.text_segment());
  FUZZ_CHECK(std::memcmp(now + 23 * 160, status.data(), status.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> by_char, by_string;
  int x = 0, y = 0;
  uint8_t attr = 0;
  {
    auto pc = fuzzsupport::FreshPc();
    DoorLayout();
    std::vector<uint8_t> s = Screen();
    std::vector<uint8_t> status(s.begin() + 23 * 160, s.end());
    for (size_t i = 0; i < size; ++i) {
      door::AnsiPutChar(data[i]);
      CheckInside(status);
    }
    by_char = Screen();
    x = door::WhereX();
    y = door::WhereY();
    attr = door::CurrentAttr;
  }
  {
    auto pc = fuzzsupport::FreshPc();
    DoorLayout();
    // Split where the input says, so that sequences cross string boundaries.
    size_t i = 0;
    while (i < size) {
      size_t n = 1 + data[i] % 32;
      if (n > size - i) n = size - i;
      door::AnsiPutString(fuzzsupport::Bytes(data + i, n));
      i += n;
    }
    by_string = Screen();
    FUZZ_CHECK(by_string == by_char);
    FUZZ_CHECK(door::WhereX() == x && door::WhereY() == y);
    FUZZ_CHECK(door::CurrentAttr == attr);
  }
  return 0;
}
