// The online manual: four menus of screen files picked by single keys.
#pragma once

namespace door {

void MainSequence();
void RunMenus();
void DrawBanner();

}  // namespace door
