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

// From the door's description: each text with its runs of blanks made one blank.
std::vector<Field> DescribedFields(const pc::StatusRows& rows, bool brief) {
  std::vector<Field> out;
  for (const pc::StatusField& d : rows.fields) {
    const std::string& text = brief && !d.brief.empty() ? d.brief : d.text;
    Field f;
    f.keep = d.whole;
    for (unsigned char ch : text) {
      bool blank = IsBlank(ch);
      if (blank && (f.cells.empty() || f.cells.back()[0] == ' ')) continue;
      f.cells.push_back({blank ? uint8_t{' '} : ch, rows.attr});
    }
    while (!f.cells.empty() && f.cells.back()[0] == ' ') f.cells.pop_back();
    if (!f.cells.empty()) out.push_back(std::move(f));
  }
  return out;
}

size_t Width(const std::vector<Field>& fields) {
  size_t w = fields.empty() ? 0 : fields.size() - 1;
  for (const Field& f : fields) w += f.cells.size();
  return w;
}

// The longest text gives way first: shortened when eight characters of it remain, else
// left out (on the caller layout that is the door's title, then the name). Then the
// texts side by side, a bar between two.
StatusRowCells Fit(std::vector<Field> fields, int cols, uint8_t attr) {
  while (Width(fields) > static_cast<size_t>(cols)) {
    Field* longest = nullptr;
    for (Field& f : fields)
      if (!f.keep && (!longest || f.cells.size() > longest->cells.size())) longest = &f;
    if (!longest) break;
    size_t excess = Width(fields) - static_cast<size_t>(cols);
    if (longest->cells.size() >= excess + 8) {
      longest->cells.resize(longest->cells.size() - excess);
      while (longest->cells.back()[0] == ' ') longest->cells.pop_back();
    } else {
      fields.erase(fields.begin() + (longest - fields.data()));
    }
  }
  StatusRowCells row{};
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

}  // namespace

StatusRowCells OneStatusRow(const pc::StatusRows& rows, int cols) {
  std::vector<Field> fields = DescribedFields(rows, false);
  if (Width(fields) > static_cast<size_t>(cols)) fields = DescribedFields(rows, true);
  return Fit(std::move(fields), cols, rows.attr);
}

StatusRowCells OneStatusRow(const uint8_t* text, int cols) {
  const uint8_t* top = text + 23 * kRowBytes;
  const uint8_t* bottom = text + 24 * kRowBytes;
  std::vector<Field> fields = StatusFields(top, false);
  for (Field& f : StatusFields(bottom, true)) fields.push_back(std::move(f));
  return Fit(std::move(fields), cols, bottom[1]);
}

}  // namespace host
