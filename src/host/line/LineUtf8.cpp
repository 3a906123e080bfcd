/*
 * Translates a caller's line between CP437 and UTF-8, one direction per class. Outgoing bytes pass
 * through a small state machine that spots screen clears, then through a 256-entry table of
 * ready-made UTF-8 forms. Incoming bytes go through a stateful decoder, and each finished
 * character is mapped back to one byte. Both directions append to the caller's vector and never
 * clear it.
 */
#include "host/line/LineUtf8.h"

#include <array>

#include "host/system/Cp437.h"

namespace host {
namespace {

struct Utf8Form {
  uint8_t len;
  uint8_t bytes[3];
};

// Every CP437 glyph lies below U+10000, so three bytes always suffice.
const std::array<Utf8Form, 256>& Utf8Forms() {
  // Built on the first call only; later calls just index it.
  static const std::array<Utf8Form, 256> forms = [] {
    std::array<Utf8Form, 256> t{};
    for (int c = 0; c < 256; ++c) {
      char32_t u = c < 0x80 ? static_cast<char32_t>(c) : Cp437ToUnicode(static_cast<uint8_t>(c));
      Utf8Form& f = t[c];
      if (u < 0x80) {
        f = {1, {static_cast<uint8_t>(u), 0, 0}};
      } else if (u < 0x800) {
        // CP437 82h is U+00E9: C0h | 3 gives C3h and 80h | 29h gives A9h.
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

void VtTerminalOut::Encode(const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
  static constexpr uint8_t kHome[] = {0x1B, '[', 'H'};
  static constexpr uint8_t kClear[] = {0x1B, '[', '2', 'J', 0x1B, '[', 'H'};
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = in[i];
    if (b == 0x0C) {
      // These bytes bypass the matcher below, so their own ESC[2J does not add a second home.
      out.insert(out.end(), kClear, kClear + sizeof kClear);
      seen_ = 0;
      continue;
    }
    if (utf8_)
      Cp437ToUtf8(&b, 1, out);
    else
      out.push_back(b);
    if (b == 0x1B) {
      // An ESC restarts the match from any state, so ESC [ ESC [ 2 J still counts.
      seen_ = 1;
    } else if ((seen_ == 1 && b == '[') || (seen_ == 2 && b == '2')) {
      ++seen_;
    } else {
      // The J is already in the output, so the home follows the complete clear.
      if (seen_ == 3 && b == 'J') out.insert(out.end(), kHome, kHome + sizeof kHome);
      seen_ = 0;
    }
  }
}

void Utf8ToCp437::Feed(const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = in[i];
    // A sequence that broke off counts once; the new byte starts afresh.
    if (decoder_.Pending() && !Utf8Decoder::IsContinuation(b)) out.push_back('?');
    int32_t u = decoder_.Feed(b);
    // A sequence cut off by the end of a read yields nothing yet; decoder_ holds it for the next
    // call.
    if (u == Utf8Decoder::kMore) continue;
    out.push_back(u == Utf8Decoder::kInvalid ? '?' : ToCp437(static_cast<char32_t>(u)));
  }
}

}  // namespace host
