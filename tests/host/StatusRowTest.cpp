// The one row a terminal of 24 rows shows for the door's two status rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/terminal/StatusRow.h"

namespace {

std::string Text(const host::StatusRowCells& row) {
  std::string s;
  for (size_t i = 0; i < row.size(); i += 2) s += row[i] == 0xB3 ? '|' : static_cast<char>(row[i]);
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

pc::StatusRows Caller(const std::string& name, const std::string& title) {
  pc::StatusRows rows;
  rows.fields = {{name, "", false},
                 {title, "", false},
                 {"Time On : 7", "", true},
                 {"Security Level: 20", "", true},
                 {"[HOME] For Help", "", true},
                 {"(38400)", "", true},
                 {"Time Left : 53", "", true}};
  return rows;
}

// Built from what the door says the rows hold, not from where their texts stand: a
// text the door words otherwise is laid out the same, and its shorter forms are the
// door's own.
TEST(StatusRow, FromTheDoorsDescription) {
  pc::StatusRows help;
  help.fields = {{"[F6] Take 5 Minutes", "[F6] Take 5 Min", true},
                 {"[ALT]+[D] Drop To DOS", "", true},
                 {"[F9] Quit Door", "[F9] Quit", true},
                 {"[F7] Give 5 Minutes", "[F7] Give 5 Min", true},
                 {"[F10] Chat Mode", "[F10] Chat", true}};
  pc::StatusRows worded;
  worded.fields = {{"Ann", "", false}, {"Minutes  left:   5", "", true}, {"", "", true}};
  pc::StatusRows two_keys;
  two_keys.fields = {help.fields[0], help.fields[2]};
  const struct {
    const char* why;
    pc::StatusRows rows;
    std::string want;
  } cases[] = {
      {"the caller layout: the title gives way", Caller("Ann Smith", "Kovari Door"),
       "Ann Smith|Time On : 7|Security Level: 20|[HOME] For Help|(38400)|Time Left : 53"},
      {"a long name goes, then a long title is cut",
       Caller(std::string(40, 'N'), std::string(40, 'T')),
       "TTTTTTTTTT|Time On : 7|Security Level: 20|[HOME] For Help|(38400)|Time Left : 53"},
      {"the hot keys in their shorter forms", help,
       "[F6] Take 5 Min|[ALT]+[D] Drop To DOS|[F9] Quit|[F7] Give 5 Min|[F10] Chat"},
      {"hot keys whole where they fit", two_keys, "[F6] Take 5 Minutes|[F9] Quit Door"},
      {"other words, runs of blanks made one, an empty text left out", worded,
       "Ann|Minutes left: 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    host::StatusRowCells row = host::OneStatusRow(c.rows, 80);
    EXPECT_EQ(Text(row), c.want);
    EXPECT_EQ(row[1], 0x70);
  }
}

}  // namespace
