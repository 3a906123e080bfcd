/*
 * Keeps the chat flag and two byte buffers, and hands ModuleReset the function that puts all three
 * back to their starting values.
 */
#include "sysop/Chat.h"

#include "door/Module.h"

namespace door {

bool InChat = false;
uint8_t ChatSnapshot[4000] = {};
uint8_t ChatRowBuffer[640] = {};

void ResetChatState() {
  InChat = false;
  for (uint8_t& b : ChatSnapshot) b = 0;
  for (uint8_t& b : ChatRowBuffer) b = 0;
}
const ModuleReset kReset(&ResetChatState);

void ChatMode() {}

}  // namespace door
