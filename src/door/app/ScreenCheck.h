// The sysop's check of a folder of screen files: for each of the manual's 41 files,
// whether it is there, its lines, where its more-prompts fall, and what in it breaks
// the rules of the door's paging and of the two screens.
#pragma once

#include <string>

namespace door {

// Checks the screen files of the current directory the way the door reads and shows
// them, on the sysop's 23-row window and on a caller's terminal of 24 rows. Returns
// the report; *problems counts the missing files and the broken rules.
std::string CheckScreens(int* problems);

}  // namespace door
