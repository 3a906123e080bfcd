// The run-time's message for an exception nobody caught names the exception's type
// through the demangler, whose tables are 3 kB of relocated data: a written page in
// every door. The door is linked with this in its place (--wrap), and that message names
// the type as the compiler spells it.
#include <cstddef>

// NOLINTNEXTLINE(bugprone-reserved-identifier,readability-identifier-naming)
extern "C" char* __wrap___cxa_demangle(const char*, char*, std::size_t*, int* status) {
  if (status) *status = -2;  // not a name it knows: the caller prints it as it is
  return nullptr;
}
