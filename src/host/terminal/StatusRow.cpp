#include "host/terminal/StatusRow.h"

#include <string>
#include <vector>

namespace host {
namespace {

constexpr int kCols = pc::kTextColumns;
constexpr int kRowBytes = pc::kTextRowBytes;

bool IsBlank(uint8_t c) {
  return c == 0 || c == ' ' || c == 0xFF;
}

// A run of cells of one status row: a fact such as "Time Left : 53".
struct Field {
  std::vector<std::array<uint8_t, 2>> cells;
  bool keep = false;  // never shortened
};

// The fields of one status row: texts set apart by four blanks or more, with every
// run of blanks inside a field made one blank.
std::vector<Field> StatusFields(const uint8_t* row, bool keep_all) {
  std::vector<Field> out;
  int c = 0;
  while (c < kCols) {
    while (c < kCols && IsBlank(row[c * 2])) ++c;
    if (c == kCols) break;
    Field f;
    int blanks = 0;
    for (; c < kCols; ++c) {
      const uint8_t* cell = row + c * 2;
      if (IsBlank(cell[0])) {
        if (++blanks == 4) break;
        continue;
      }
      if (blanks > 0) f.cells.push_back({' ', cell[1]});
      blanks = 0;
      f.cells.push_back({cell[0], cell[1]});
    }
    uint8_t last = f.cells.back()[0];
    f.keep = keep_all || (last >= '0' && last <= '9');
    out.push_back(std::move(f));
  }
  return out;
}

// The hot keys as they fit one row of 80 together: each stays whole, key and label,
// some labels in a shorter form.
constexpr struct {
  const char* full;
  const char* brief;
} kBriefHotKeys[] = {
    {"[F6] Take 5 Minutes", "[F6] Take 5 Min"},
    {"[ALT]+[D] Drop To DOS", "[ALT]+[D] Drop To DOS"},
    {"[F9] Quit Door", "[F9] Quit"},
    {"[F7] Give 5 Minutes", "[F7] Give 5 Min"},
    {"[F10] Chat Mode", "[F10] Chat"},
};

void UseBriefHotKeys(std::vector<Field>& fields) {
  for (Field& f : fields) {
    std::string text;
    for (const auto& cell : f.cells) text += static_cast<char>(cell[0]);
    for (const auto& k : kBriefHotKeys) {
      if (text != k.full) continue;
      uint8_t attr = f.cells.front()[1];
      f.cells.clear();
      for (const char* p = k.brief; *p != 0; ++p)
        f.cells.push_back({static_cast<uint8_t>(*p), attr});
      f.keep = true;
    }
  }
}

}  // namespace

StatusRowCells OneStatusRow(const uint8_t* text, int cols) {
  const uint8_t* top = text + 23 * kRowBytes;
  const uint8_t* bottom = text + 24 * kRowBytes;
  std::vector<Field> fields = StatusFields(top, false);
  for (Field& f : StatusFields(bottom, true)) fields.push_back(std::move(f));
  auto width = [&] {
    size_t w = fields.empty() ? 0 : fields.size() - 1;
    for (const Field& f : fields) w += f.cells.size();
    return w;
  };
  if (width() > static_cast<size_t>(cols)) UseBriefHotKeys(fields);
  // The longest text gives way first: shortened when eight characters of it remain,
  // else left out (on the caller layout that is the door's title, then the name).
  while (width() > static_cast<size_t>(cols)) {
    Field* longest = nullptr;
    for (Field& f : fields)
      if (!f.keep && (!longest || f.cells.size() > longest->cells.size())) longest = &f;
    if (!longest) break;
    size_t excess = width() - static_cast<size_t>(cols);
    if (longest->cells.size() >= excess + 8) {
      longest->cells.resize(longest->cells.size() - excess);
      while (longest->cells.back()[0] == ' ') longest->cells.pop_back();
    } else {
      fields.erase(fields.begin() + (longest - fields.data()));
    }
  }
  StatusRowCells row{};
  uint8_t attr = bottom[1];
  for (int c = 0; c < kCols; ++c) row[c * 2] = ' ', row[c * 2 + 1] = attr;
  int at = 0;
  for (size_t i = 0; i < fields.size() && at < kCols; ++i) {
    if (i > 0) row[at * 2] = 0xB3, row[at * 2 + 1] = attr, ++at;  // │
    for (const auto& cell : fields[i].cells) {
      if (at == kCols) break;
      row[at * 2] = cell[0];
      row[at * 2 + 1] = cell[1];
      ++at;
    }
  }
  return row;
}

}  // namespace host
