/*
 * Runs the manual as a loop over four menus: Present shows a menu, a key is read, and the key
 * either changes the menu, shows an entry's screen or ends the loop. The tables above the
 * functions hold the keys and files, and both RunMenus and ManualScreens work from them, so a new
 * entry reaches the display and the list of screens together.
 */
#include "door/app/Manual.h"

#include <cctype>

#include "door/base/CallEvents.h"
#include "door/base/CallerRecord.h"
#include "door/base/LocalConsole.h"
#include "door/console/DoorOutput.h"
#include "door/console/KeyInput.h"
#include "door/sysop/StatusLine.h"
#include "pc/Machine.h"

namespace door {

namespace {

enum class Menu { Top, Main, File, Message };

struct MenuDescription {
  const char* screen;
  bool cleared;
  bool paged;
  int empty_lines;
  const char* prompt;
};

constexpr const char* kTopPrompt = "Please enter your selection or [ENTER] to exit: ";
constexpr const char* kSubPrompt = "Enter your selection [\"!\" Return to Main or ENTER to exit] ";

// Indexed by the value of Menu, so the rows must stay in the order of that enum.
constexpr MenuDescription kMenus[] = {
    {"KOVARI.ANS", false, true, 1, kTopPrompt},
    {"main.ans", false, true, 1, kSubPrompt},
    {"file.ans", true, false, 1, kSubPrompt},
    {"message.ans", false, false, 2, kSubPrompt},
};

struct MenuEntry {
  char key;
  const char* screen;
  // When set, ShowEntry clears with ClrScr instead of DoorClearScreen, and ManualScreens reports
  // the screen as not cleared before.
  bool local_clear_only = false;
};

// A, B and C are missing here because RunMenus takes them for the submenus before it looks in this
// table.
constexpr MenuEntry kTopEntries[] = {{'D', "fpinfo.ans"}};

constexpr MenuEntry kMainEntries[] = {
    {'M', "mainm.ans"}, {'T', "maint.ans"}, {'B', "mainb.ans"}, {'I', "maini.ans"},
    {'Q', "mainq.ans"}, {'W', "mainw.ans"}, {'U', "mainu.ans"}, {'C', "mainc.ans"},
    {'Y', "mainy.ans"}, {'A', "maina.ans"}, {'X', "mainx.ans"}, {'S', "mains.ans"},
    {'R', "mainr.ans"}, {'G', "maing.ans"}, {'N', "mainn.ans"}, {'F', "mainf.ans", true},
};

constexpr MenuEntry kFileEntries[] = {
    {'C', "filec.ans"}, {'P', "filep.ans"}, {'N', "filen.ans"}, {'X', "mainx.ans"},
    {'U', "fileu.ans"}, {'L', "filel.ans"}, {'D', "filed.ans"}, {'T', "filet.ans"},
    {'V', "filev.ans"}, {'E', "filee.ans"}, {'O', "fileo.ans"}, {'M', "filem.ans"},
    {'R', "filer.ans"}, {'G', "maing.ans"},
};

constexpr MenuEntry kMessageEntries[] = {
    {'C', "messc.ans"}, {'Y', "messy.ans"}, {'E', "messe.ans"}, {'R', "messr.ans"},
    {'G', "maing.ans"}, {'M', "messm.ans"}, {'P', "filep.ans"}, {'S', "messs.ans"},
    {'Q', "messq.ans"}, {'X', "messx.ans"},
};

template <size_t N>
const MenuEntry* Find(const MenuEntry (&table)[N], uint8_t key) {
  // Only the pressed key is upper-cased, so the keys in the tables must be capitals to be found.
  for (const MenuEntry& e : table)
    if (std::toupper(key) == e.key) return &e;
  return nullptr;
}

const MenuEntry* EntryFor(Menu m, uint8_t key) {
  switch (m) {
    case Menu::Top:
      return Find(kTopEntries, key);
    case Menu::Main:
      return Find(kMainEntries, key);
    case Menu::File:
      return Find(kFileEntries, key);
    case Menu::Message:
      return Find(kMessageEntries, key);
  }
  return nullptr;
}

void Present(Menu m) {
  const MenuDescription& d = kMenus[static_cast<int>(m)];
  if (d.cleared) DoorClearScreen();
  ShowScreenFile(d.screen, d.paged);
  DrawStatusLine(true);
  WriteMenuTail(static_cast<int>(m));
}

// Lists a file once however many menus share it: maing.ans stands in three tables, and the first
// one met decides its flags. That leaves 4 menus + 1 + 16 + 12 + 8 = 41 screens. Entries are
// marked paged because ShowEntry pages them all.
template <size_t N>
void AddEntries(const MenuEntry (&table)[N], std::vector<ScreenUse>& out) {
  for (const MenuEntry& e : table) {
    bool seen = false;
    for (const ScreenUse& u : out) seen = seen || u.name == e.screen;
    if (!seen) out.push_back({e.screen, -1, true, !e.local_clear_only});
  }
}

void ShowEntry(const MenuEntry& e) {
  if (e.local_clear_only)
    ClrScr();
  else
    DoorClearScreen();
  ShowScreenFile(e.screen, true);
}

}  // namespace

void DrawBanner() {
  DoorSetColor(12, 0);
  DoorWrite("        \xAE ");
  DoorSetColor(13, 0);
  DoorWrite("Kovari ");
  DoorSetColor(14, 0);
  DoorWrite("3.0");
  DoorSetColor(11, 0);
  DoorWrite(" - the online BBS manual, by the Kovari developers");
  DoorSetColor(12, 0);
  DoorWriteLn(" \xAF");
}

// The number is an index into kMenus, 0 to 3, and is not checked here.
void WriteMenuTail(int menu) {
  const MenuDescription& d = kMenus[menu];
  DrawBanner();
  DoorSetColor(12, 0);
  for (int i = 0; i < d.empty_lines; ++i) DoorWriteLn();
  DoorWrite(d.prompt);
}

std::vector<ScreenUse> ManualScreens() {
  std::vector<ScreenUse> out;
  for (int m = 0; m < 4; ++m)
    out.push_back({kMenus[m].screen, m, kMenus[m].paged, kMenus[m].cleared});
  AddEntries(kTopEntries, out);
  AddEntries(kMainEntries, out);
  AddEntries(kFileEntries, out);
  AddEntries(kMessageEntries, out);
  return out;
}

// After an entry's screen the loop presents the same menu again. It returns only on a key that has
// no meaning in the present menu, which is how ENTER leaves.
void RunMenus() {
  Menu current = Menu::Top;
  for (;;) {
    Present(current);
    uint8_t key = DoorReadKey();
    // At the top menu "!" is not caught here; it has no entry there, so it ends the manual like
    // other unknown keys.
    if (current != Menu::Top && key == '!') {
      current = Menu::Top;
      continue;
    }
    if (current == Menu::Top) {
      uint8_t up = static_cast<uint8_t>(std::toupper(key));
      if (up == 'A') {
        current = Menu::Main;
        continue;
      }
      if (up == 'B') {
        current = Menu::File;
        continue;
      }
      if (up == 'C') {
        current = Menu::Message;
        continue;
      }
    }
    const MenuEntry* e = EntryFor(current, key);
    if (!e) return;
    ShowEntry(*e);
  }
}

void MainSequence() {
  Caller.DoorTitle = "Kovari Online Manual";
  RunMenus();
  DoorSetColor(7, 0);
  DoorWriteLn();
  DoorWriteLn();
  Delay(1000);
  // The reason must be noted before Halt, since nothing after Halt runs.
  NoteEndReason(kCallerLeft);
  pc::M().rt.Halt(0);
}

}  // namespace door
