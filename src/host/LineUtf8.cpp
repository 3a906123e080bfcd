/*
 * Translates between the PC's CP437 bytes and a caller's UTF-8 in both directions, appending to
 * the caller's vector. Outgoing bytes go through a table of ready-made sequences; a further
 * encoder also rewrites screen clears and applies the table only when utf8_ is set. Incoming bytes
 * run through a decoder. Encoder and decoder keep their progress in members, so a sequence may be
 * split between calls.
 */
#include "host/LineUtf8.h"

#include <array>

#include "host/Cp437.h"

namespace host {
namespace {

struct Utf8Form {
  uint8_t len;
  uint8_t bytes[3];
};

// Every CP437 glyph lies below U+10000, so three bytes always suffice.
const std::array<Utf8Form, 256>& Utf8Forms() {
  static const std::array<Utf8Form, 256> forms = [] {
    std::array<Utf8Form, 256> t{};
    for (int c = 0; c < 256; ++c) {
      char32_t u = c < 0x80 ? static_cast<char32_t>(c) : Cp437ToUnicode(static_cast<uint8_t>(c));
      Utf8Form& f = t[c];
      if (u < 0x80) {
        f = {1, {static_cast<uint8_t>(u), 0, 0}};
      } else if (u < 0x800) {
        // 0x82 is U+00E9: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
        f = {2,
             {static_cast<uint8_t>(0xC0 | (u >> 6)), static_cast<uint8_t>(0x80 | (u & 0x3F)), 0}};
      } else {
        f = {
            3,
            {static_cast<uint8_t>(0xE0 | (u >> 12)), static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F)),
             static_cast<uint8_t>(0x80 | (u & 0x3F))}};
      }
    }
    return t;
  }();
  return forms;
}

uint8_t ToCp437(char32_t u) {
  if (u < 0x80) return static_cast<uint8_t>(u);
  int c = UnicodeToCp437(u);
  // The glyphs of the control codes would arrive as control codes: keep them out.
  return c >= 0x80 ? static_cast<uint8_t>(c) : '?';
}

}  // namespace

void Cp437ToUtf8(const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
  const auto& forms = Utf8Forms();
  for (size_t i = 0; i < n; ++i) {
    const Utf8Form& f = forms[in[i]];
    out.insert(out.end(), f.bytes, f.bytes + f.len);
  }
}

// seen_ counts how much of ESC [ 2 has gone out. A J at 3 completes the clear, and ESC [ H follows
// to home the cursor too; any other mismatch resets the count, while ESC restarts it at 1.
void VtTerminalOut::Encode(const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
  static constexpr uint8_t kHome[] = {0x1B, '[', 'H'};
  static constexpr uint8_t kClear[] = {0x1B, '[', '2', 'J', 0x1B, '[', 'H'};
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = in[i];
    if (b == 0x0C) {
      out.insert(out.end(), kClear, kClear + sizeof kClear);
      seen_ = 0;
      continue;
    }
    if (utf8_)
      Cp437ToUtf8(&b, 1, out);
    else
      out.push_back(b);
    if (b == 0x1B) {
      seen_ = 1;
    } else if ((seen_ == 1 && b == '[') || (seen_ == 2 && b == '2')) {
      ++seen_;
    } else {
      if (seen_ == 3 && b == 'J') out.insert(out.end(), kHome, kHome + sizeof kHome);
      seen_ = 0;
    }
  }
}

void Utf8ToCp437::Feed(const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = in[i];
    if ((b & 0xC0) == 0x80) {
      if (need_ == 0) {
        out.push_back('?');
        continue;
      }
      code_ = (code_ << 6) | (b & 0x3F);
      if (--need_ == 0) {
        // Judged only once complete, so a bad sequence yields one '?': E0 80 80 decodes to 0,
        // below min_ 0x800.
        bool bad = code_ < min_ || code_ > 0x10FFFF || (code_ >= 0xD800 && code_ <= 0xDFFF);
        out.push_back(bad ? '?' : ToCp437(code_));
      }
      continue;
    }
    if (need_ > 0) {  // the sequence broke off: it counts once, the new byte starts afresh
      out.push_back('?');
      need_ = 0;
    }
    if (b < 0x80) {
      out.push_back(b);
    } else if (b >= 0xC2 && b <= 0xDF) {
      code_ = b & 0x1F, min_ = 0x80, need_ = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      code_ = b & 0x0F, min_ = 0x800, need_ = 2;
    } else if (b >= 0xF0 && b <= 0xF4) {
      code_ = b & 0x07, min_ = 0x10000, need_ = 3;
    } else {
      // C0, C1 and F5 up can start no valid sequence. need_ stays 0, so continuation bytes after
      // them each add another '?'.
      out.push_back('?');
    }
  }
}

}  // namespace host
