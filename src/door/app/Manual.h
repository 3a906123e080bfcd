// The online manual: four menus of screen files picked by single keys.
#pragma once

#include <string>
#include <vector>

namespace door {

void MainSequence();
void RunMenus();
void DrawBanner();

// How the manual shows each of its 41 screen files, menus first.
struct ScreenUse {
  std::string name;
  int menu = -1;  // for a menu screen, its number for WriteMenuTail
  bool paged = true;
  bool cleared_before = true;  // the door clears both screens before the file
};
std::vector<ScreenUse> ManualScreens();
// What follows a menu's screen file on the caller's screen: the banner, the empty
// lines and the prompt.
void WriteMenuTail(int menu);

}  // namespace door
