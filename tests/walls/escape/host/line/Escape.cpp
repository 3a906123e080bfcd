// Read, never compiled, by the walls test of escaping includes: each include here reaches
// past the include roots, and tools/include-graph must name all three.
#include "../../door/base/Module.h"
#include "Line.h"
#include <door/base/../sysop/StatusLine.h>
