// The one row that a terminal of fewer than 25 rows shows for the door's two status
// rows: what of them must stay in sight, made to fit.
#pragma once

#include <cstdint>

#include "host/terminal/FrameEncoder.h"

namespace host {

// The door's status rows as it describes them in one row of `cols` cells, their texts
// set apart by a bar: those it wants whole (the counts, the time left, the hot keys)
// kept, the shorter forms it gives used when all do not fit, the others made to fit.
StatusRowCells OneStatusRow(const pc::StatusRows& rows, int cols);

// Rows 24 and 25 of `text` in one row the same way, when the door describes none (its
// start-up messages, the end): texts set apart by four blanks or more, the bottom row's
// and every count kept whole.
StatusRowCells OneStatusRow(const uint8_t* text, int cols);

}  // namespace host
