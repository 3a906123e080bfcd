/*
 * Reads the local keyboard for the door, carrying out the sysop's hot keys on the way so that
 * callers receive only ordinary characters, or 0 when there is nothing to type.
 */
#include "door/sysop/LocalKeys.h"

#include "door/base/CallEvents.h"
#include "door/base/CallerRecord.h"
#include "door/base/LocalConsole.h"
#include "door/sysop/Chat.h"
#include "door/sysop/StatusLine.h"
#include "pc/Machine.h"

namespace door {

namespace {
namespace scan {
constexpr uint8_t kAltD = 0x20;
constexpr uint8_t kF6 = 0x40;
constexpr uint8_t kF7 = 0x41;
constexpr uint8_t kF9 = 0x43;
constexpr uint8_t kF10 = 0x44;
constexpr uint8_t kHome = 0x47;
}  // namespace scan
constexpr int16_t kTimeStep = 5;
}  // namespace

bool ActOnLocalHotKey(uint8_t code) {
  switch (code) {
    case scan::kF6:
      Caller.TimeLimit = static_cast<int16_t>(Caller.TimeLimit - kTimeStep);
      DrawStatusLine(false);
      return true;
    case scan::kF7:
      Caller.TimeLimit = static_cast<int16_t>(Caller.TimeLimit + kTimeStep);
      DrawStatusLine(false);
      return true;
    case scan::kF9:
      NoteEndReason("the sysop ended the call (F9)");
      // Halt does not return, so control never runs on into the HOME case.
      pc::M().rt.Halt(0);
    case scan::kHome:
      StatusHelp = !StatusHelp;
      // The help and caller layouts fill different columns, so a switch must clear the rows first.
      DrawStatusLine(true);
      return true;
    default:
      return false;
  }
}

uint8_t ReadLocalKey() {
  uint8_t c = ReadKey();
  if (c != 0) return c;
  // A first 0 announces an extended key, whose scan code must be fetched at once or it would be
  // taken for a typed character.
  uint8_t code = ReadKey();
  if (ActOnLocalHotKey(code)) return 0;
  switch (code) {
    case scan::kAltD:
      DosShell();
      break;
    case scan::kF10:
      if (!InChat) ChatMode();
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace door
