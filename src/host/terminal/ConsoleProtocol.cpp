/*
 * Builds and reads the byte strings that a door and its viewers exchange, without doing any I/O
 * itself. On the sending side a payload is built first and AppendFrame puts the type and length
 * before it; ScreenFrame does both steps. On the receiving side FrameReader gathers bytes until a
 * frame is whole, and its payload then goes to the parser for its type, or to Interpret for what a
 * viewer sent. Only FrameReader keeps state between calls; the caller holds the earlier screen
 * that ScreenFrame compares with.
 */
#include "host/terminal/ConsoleProtocol.h"

#include <algorithm>
#include <cstring>

namespace host::console_protocol {
namespace {

// A name as a node list prints it: printable ASCII, each other byte a blank.
std::string Shown(const std::string& text) {
  std::string s;
  for (unsigned char ch : text) s += ch >= 0x20 && ch < 0x7F ? static_cast<char>(ch) : ' ';
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// Facts travel as "key=value" lines; a value never holds a line end.
std::string Clean(const std::string& v) {
  // A line end left in a value would start a new item: a name of "A\nleft=9" would be read back as
  // two facts. An equals sign may stay, since ParseHello splits at the first one.
  std::string s = v;
  std::replace(s.begin(), s.end(), '\n', ' ');
  return s;
}

}  // namespace

void AppendFrame(std::string& out, Type type, const void* payload, size_t n) {
  // A longer payload is cut, so the length fits its two bytes and the reader's limit: 8192 goes
  // out as 00 20.
  n = std::min(n, kMaxPayload);
  out += static_cast<char>(type);
  out += static_cast<char>(n & 0xFF);
  out += static_cast<char>(n >> 8);
  out.append(static_cast<const char*>(payload), n);
}

std::string HelloPayload(const Facts& f) {
  std::string p(kMagic, sizeof kMagic);
  p += static_cast<char>(kVersion);
  p += "node=" + Clean(f.node) + "\nname=" + Clean(f.name) + "\nleft=" + Clean(f.left) +
       "\nline=" + Clean(f.line) + "\n";
  return p;
}

// Unknown keys and items without an equals sign are passed over, and a key that is missing leaves
// its field in *f as it was. When a key comes twice the last one counts.
bool ParseHello(const std::string& p, int* version, Facts* f) {
  if (p.size() < sizeof kMagic + 1 || memcmp(p.data(), kMagic, sizeof kMagic) != 0) return false;
  *version = static_cast<uint8_t>(p[sizeof kMagic]);
  size_t i = sizeof kMagic + 1;
  while (i < p.size()) {
    size_t end = p.find('\n', i);
    if (end == std::string::npos) end = p.size();
    std::string item = p.substr(i, end - i);
    size_t eq = item.find('=');
    if (eq != std::string::npos) {
      std::string key = item.substr(0, eq), value = item.substr(eq + 1);
      if (key == "node") f->node = value;
      if (key == "name") f->name = value;
      if (key == "left") f->left = value;
      if (key == "line") f->line = value;
    }
    i = end + 1;
  }
  return true;
}

// The node and line fields are left alone, for the caller to fill.
void FactsFromCall(const pc::CallFacts& call, Facts* f) {
  f->name = call.known ? Shown(call.caller) : "";
  f->left = call.known ? std::to_string(call.minutes_left) : "";
}

std::string ScreenFrame(const pc::ScreenState& now, const uint8_t* old,
                        const pc::ScreenState* old_state) {
  std::string p;
  p += static_cast<char>(now.video_mode);
  p += static_cast<char>(now.blink_enabled ? 1 : 0);
  p += static_cast<char>(now.cursor_row);
  p += static_cast<char>(now.cursor_col);
  p += static_cast<char>(now.cursor_shape & 0xFF);
  p += static_cast<char>(now.cursor_shape >> 8);
  // Without old_state the head counts as changed, so a frame is made even when no row differs.
  bool same_head =
      old != nullptr && old_state != nullptr && old_state->video_mode == now.video_mode &&
      old_state->blink_enabled == now.blink_enabled && old_state->cursor_row == now.cursor_row &&
      old_state->cursor_col == now.cursor_col && old_state->cursor_shape == now.cursor_shape;
  bool any = false;
  for (int r = 0; r < kRows; ++r) {
    const uint8_t* row = now.text + static_cast<size_t>(r) * kRowBytes;
    if (old != nullptr && memcmp(row, old + static_cast<size_t>(r) * kRowBytes, kRowBytes) == 0)
      continue;
    p += static_cast<char>(r);
    p.append(reinterpret_cast<const char*>(row), kRowBytes);
    any = true;
  }
  if (!any && same_head) return "";
  std::string frame;
  AppendFrame(frame, kScreen, p);
  return frame;
}

bool ApplyScreen(const std::string& p, uint8_t* text, pc::ScreenState* s) {
  // What follows the head must be whole records of a row number and that row's cells; none at all
  // is valid and moves only the cursor or modes.
  if (p.size() < kScreenHead || (p.size() - kScreenHead) % (1 + kRowBytes) != 0) return false;
  auto at = [&](size_t i) { return static_cast<uint8_t>(p[i]); };
  if ((at(0) != 3 && at(0) != 7) || at(2) >= kRows || at(3) >= kCols) return false;
  // Row numbers are checked in a pass of their own before anything is written, so a malformed
  // update leaves both text and state untouched.
  for (size_t i = kScreenHead; i < p.size(); i += 1 + kRowBytes)
    if (at(i) >= kRows) return false;
  s->video_mode = at(0);
  s->blink_enabled = at(1) != 0;
  s->cursor_row = at(2);
  s->cursor_col = at(3);
  // Low byte first, as ScreenFrame wrote it: 07 06 gives 0x0607.
  s->cursor_shape = static_cast<uint16_t>(at(4) | at(5) << 8);
  for (size_t i = kScreenHead; i < p.size(); i += 1 + kRowBytes)
    memcpy(text + static_cast<size_t>(at(i)) * kRowBytes, p.data() + i + 1, kRowBytes);
  s->text = text;
  return true;
}

std::string StatusPayload(const pc::StatusRows* rows) {
  std::string p;
  // Empty stands for no status rows; rows without any fields still send the attribute byte, so the
  // two stay distinct.
  if (rows == nullptr) return p;
  p += static_cast<char>(rows->attr);
  auto text = [&p](const std::string& s) {
    // The length travels in one byte, so longer text is cut at 255.
    size_t n = std::min<size_t>(s.size(), 255);
    p += static_cast<char>(n);
    p.append(s, 0, n);
  };
  for (const pc::StatusField& f : rows->fields) {
    p += static_cast<char>(f.whole ? 1 : 0);
    text(f.text);
    text(f.brief);
  }
  return p;
}

bool ParseStatus(const std::string& p, pc::StatusRows* rows, bool* shown) {
  *shown = !p.empty();
  *rows = pc::StatusRows{};
  if (p.empty()) return true;
  rows->attr = static_cast<uint8_t>(p[0]);
  size_t i = 1;
  auto text = [&](std::string* out) {
    if (i >= p.size()) return false;
    size_t n = static_cast<uint8_t>(p[i++]);
    // i is at most p.size() here, so the subtraction can't wrap below zero.
    if (p.size() - i < n) return false;
    out->assign(p, i, n);
    i += n;
    return true;
  };
  while (i < p.size()) {
    pc::StatusField f;
    f.whole = p[i++] != 0;
    // A field cut short drops the fields already read too, so the caller never sees half a status.
    if (!text(&f.text) || !text(&f.brief)) {
      *rows = pc::StatusRows{};
      *shown = false;
      return false;
    }
    rows->fields.push_back(std::move(f));
  }
  return true;
}

// Once broken the reader stays so, because after a bad length there is no telling where the next
// frame starts. Call Next until it returns false after each Feed.
bool FrameReader::Feed(const uint8_t* data, size_t n) {
  if (broken_) return false;
  if (pos_ > 0 && pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  } else if (pos_ > 4096) {
    // Erasing moves the bytes that remain, so it waits until more than 4096 have been used up.
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  buf_.append(reinterpret_cast<const char*>(data), n);
  if (buf_.size() - pos_ >= kHeader) {
    size_t len = static_cast<uint8_t>(buf_[pos_ + 1]) | static_cast<uint8_t>(buf_[pos_ + 2]) << 8;
    // Checked as soon as the header is in, before the payload is collected: length bytes 01 20
    // make 8193, one over the limit. Next repeats the check for frames further along in the
    // buffer.
    if (len > kMaxPayload) broken_ = true;
  }
  return !broken_;
}

bool FrameReader::Next(Frame* f) {
  if (broken_ || buf_.size() - pos_ < kHeader) return false;
  size_t len = static_cast<uint8_t>(buf_[pos_ + 1]) | static_cast<uint8_t>(buf_[pos_ + 2]) << 8;
  if (len > kMaxPayload) {
    broken_ = true;
    return false;
  }
  // An incomplete frame stays where it is, and pos_ moves only past a whole one.
  if (buf_.size() - pos_ < kHeader + len) return false;
  f->type = static_cast<Type>(buf_[pos_]);
  f->payload.assign(buf_, pos_ + kHeader, len);
  pos_ += kHeader + len;
  return true;
}

// A known type with a payload of the wrong size breaks out of the switch to kBad, while a type not
// listed returns kNothing and can be ignored.
ViewerRequest Interpret(const FrameReader::Frame& f) {
  ViewerRequest r;
  const std::string& p = f.payload;
  switch (f.type) {
    case kAttach:
      if (p.size() != 1) break;
      r.kind = ViewerRequest::kAttachMe;
      r.version = static_cast<uint8_t>(p[0]);
      return r;
    case kKey:
      if (p.size() != 2) break;
      r.kind = ViewerRequest::kKeyEvent;
      r.key.word =
          static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8);
      return r;
    case kBreak:
      if (!p.empty()) break;
      r.kind = ViewerRequest::kKeyEvent;
      r.key.ctrl_break = true;
      return r;
    case kProgramInput:
      r.kind = ViewerRequest::kInput;
      r.input = p;
      return r;
    default:
      return r;  // a frame of a later kind: not for this door
  }
  r.kind = ViewerRequest::kBad;
  return r;
}

}  // namespace host::console_protocol
