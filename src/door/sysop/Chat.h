// Chat between the sysop and the caller: split screen or line by line.
#pragma once

#include <cstdint>
#include <string>

namespace door {

extern bool& InChat;

void ChatMode();
void SplitScreenChat();
void LineChat();
void ScrollChatHalf(int colour);
void WrapWord(std::string& line, std::string& carry, uint8_t key);
void WrapAtEdge(uint8_t key);

void ResetChatState();

}  // namespace door
