// Helpers for the door set-up tests: files built line by line, and a run of one
// piece of the start-up that reports how it ended.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "door/base/LocalConsole.h"
#include "pc/Machine.h"
#include "support/Harness.h"

namespace doortest {

// Lines 1..count, each "L<n>" (text that is no number, so a miscounted number
// read fails) unless `set` gives it, joined with `eol` after every line.
inline std::string Lines(int count, const std::map<int, std::string>& set,
                         const std::string& eol = "\r\n") {
  std::string out;
  for (int n = 1; n <= count; ++n) {
    auto it = set.find(n);
    out += (it != set.end() ? it->second : "L" + std::to_string(n)) + eol;
  }
  return out;
}

struct Outcome {
  bool ended = false;  // the program ended (ProgramExit)
  int code = -1;
  std::string screen;  // rows 1..25 joined, each 80 characters
};

inline std::string WholeScreen(const testsupport::TestPc& pc) {
  std::string s;
  for (int r = 1; r <= 25; ++r) s += pc.Row(r);
  return s;
}

// Runs `step` on a freshly initialised console.
inline Outcome RunStep(testsupport::TestPc& pc, const std::function<void()>& step) {
  door::ConsoleInit();
  Outcome o;
  try {
    step();
  } catch (const pc::ProgramExit& e) {
    o.ended = true;
    o.code = e.code;
  }
  o.screen = WholeScreen(pc);
  return o;
}

// The screen, from row 1, holds exactly these lines (each padded to 80 columns,
// a longer one wrapping onto the next row), and blanks after them.
inline std::string Screenful(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) {
    std::string row = l;
    size_t width = row.empty() ? 80 : (row.size() + 79) / 80 * 80;
    row.resize(width, ' ');
    s += row;
  }
  s.resize(25 * 80, ' ');
  return s;
}

}  // namespace doortest
