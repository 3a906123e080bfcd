// System calls that a signal may cut short, and writes that go on until all is written.
#pragma once

#include <cerrno>
#include <string_view>

namespace host {

// Makes `call` again for as long as it fails with EINTR: a signal the door catches
// cut it short, and nothing went wrong.
template <class Call>
auto RetryInterrupted(Call call) {
  for (;;) {
    auto r = call();
    if (!(r < 0 && errno == EINTR)) return r;
  }
}

// Writes all of `bytes` to `fd`; false when it takes no more (an error, or EAGAIN on a
// descriptor that does not block).
bool WriteAll(int fd, std::string_view bytes);
// The same on a socket, where a peer that went away raises no SIGPIPE.
bool SendAll(int fd, std::string_view bytes);

}  // namespace host
