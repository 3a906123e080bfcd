// Compiled, never linked, by the layer-wall tests: a file of one layer that includes one
// of its own headers and then one of a layer it must not see. The build must stop at the
// second include.
#include KOVARI_WALL_OWN
#include KOVARI_WALL_FOREIGN
