// The text-file and number reader on any file and any order of reads: texts keep
// 255 characters, and once a read has failed every later read gives "" or 0.
#include <fuzzer/FuzzedDataProvider.h>

#include <fstream>

#include "FuzzSupport.h"
#include "door/base/TextFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::string script = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<size_t>(0, 32));
  std::string file = in.ConsumeRemainingBytesAsString();

  auto pc = fuzzsupport::FreshPc();
  pc->WriteFile("FUZZ.TXT", file);

  // The helpers see the same bytes as words and texts.
  int32_t v = 0;
  (void)door::ParseNumberWord(file, door::TextFile::NumberForm::kInteger, &v);
  (void)door::ParseNumberWord(file, door::TextFile::NumberForm::kIntegerPart, &v);
  (void)door::ParseInteger(file, &v);
  (void)door::TextToInteger(file);
  std::string t = file;
  door::TrimBlanks(t);
  FUZZ_CHECK(door::UpperCase(file).size() == file.size());

  door::TextFile f;
  FUZZ_CHECK(f.Open("fuzz.txt"));
  bool failed = false;
  for (char op : script) {
    switch (static_cast<uint8_t>(op) % 7) {
      case 0: {
        std::string line = f.ReadText();
        FUZZ_CHECK(line.size() <= 255);
        if (failed) FUZZ_CHECK(line.empty());
        break;
      }
      case 1: {
        int32_t n = f.ReadNumber();
        if (failed) FUZZ_CHECK(n == 0);
        break;
      }
      case 2: {
        int32_t n = f.ReadNumber(door::TextFile::NumberForm::kIntegerPart);
        if (failed) FUZZ_CHECK(n == 0);
        break;
      }
      case 3: {
        int16_t n = f.ReadNumber16();
        if (failed) FUZZ_CHECK(n == 0);
        break;
      }
      case 4:
        f.SkipLine();
        break;
      case 5:
        f.SkipLines(static_cast<uint8_t>(op) >> 5);
        break;
      case 6:
        (void)f.AtEnd();
        break;
    }
    if (failed) FUZZ_CHECK(f.Failed());
    failed = f.Failed();
  }
  f.Close();
  FUZZ_CHECK(!f.IsOpen());
  return 0;
}
