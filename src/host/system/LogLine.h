// The call log's line on any host: its time stamp and its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "pc/HostInterfaces.h"

namespace host {

// Who, where and on what: the same opening on every line of one call. The sysop's
// node name comes before the drop file's number, for boards whose drop files name none.
std::string CallLogFacts(const pc::CallFacts& facts, const std::string& sysop_node);

// Appends `text` as a log line shows it: control characters as "?" (a drop file's name
// with a line end in it must not forge a second entry), CP437 as UTF-8.
void AppendLogText(std::string& line, const std::string& text);

// The time stamp alone, `utc_offset` seconds east: 25 characters, no terminator
// (`out` holds 32). Safe in a signal handler.
size_t FormatLogStamp(char* out, int64_t unix_s, long utc_offset);

}  // namespace host
