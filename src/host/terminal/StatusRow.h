// The one row that a terminal of fewer than 25 rows shows for the door's two status
// rows: what of them must stay in sight, made to fit.
#pragma once

#include <cstdint>

#include "host/terminal/FrameEncoder.h"

namespace host {

// Both status rows of `text` (rows 24 and 25) in one row of `cols` cells, set apart by a
// bar: the bottom row's texts (the time left, the hot keys) and every count whole, the
// other texts of the top row made to fit.
StatusRowCells OneStatusRow(const uint8_t* text, int cols);

}  // namespace host
