// clang-format off
// Read, never compiled, by the walls test of escaping includes, which names them by line.
#include "../../door/base/Module.h"
#include "Line.h"
#include <door/base/../sysop/StatusLine.h>
// Each include reaches past the include roots, and tools/include-graph must name all three.
