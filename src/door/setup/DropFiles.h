// The drop-file readers, one per BBS kind.
#pragma once

namespace door {

void ReadDoorSys();
void ReadDorinfo();
void ReadChainTxt();
void ReadTribbsSys();
void ReadCallinfo();
void ReadSfdoors();
void ReadPcboardSys();
void ReadDoor32Sys();

}  // namespace door
