// The door's side of the console socket against any bytes from a viewer, cut into any
// pieces, between screen changes: the door never blocks or breaks, keys come only from
// an attached viewer's whole key frames, and what the viewer receives is always well
// formed.
#include <fuzzer/FuzzedDataProvider.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "host/terminal/ConsoleProtocol.h"
#include "host/terminal/SocketConsole.h"

namespace cp = host::console_protocol;

namespace {

host::SysopConsole& Console() {
  static host::SysopConsole con = [] {
    std::string err;
    host::SysopConsole c =
        host::OpenSocketConsole(fuzzsupport::WorkDir() + "/console.sock", {"1", "fuzz"}, &err);
    FUZZ_CHECK(err.empty());
    return c;
  }();
  return con;
}

int Connect() {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = fuzzsupport::WorkDir() + "/console.sock";
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  FUZZ_CHECK(connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0);
  return fd;
}

// Everything the door sent so far must be whole, valid frames.
void Receive(int fd, cp::FrameReader& in, std::array<uint8_t, 4000>& text) {
  uint8_t buf[65536];
  for (;;) {
    ssize_t r = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (r <= 0) break;
    FUZZ_CHECK(in.Feed(buf, static_cast<size_t>(r)));
  }
  cp::FrameReader::Frame f;
  while (in.Next(&f)) {
    if (f.type == cp::kScreen) {
      pc::ScreenState s;
      FUZZ_CHECK(cp::ApplyScreen(f.payload, text.data(), &s));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::SysopConsole& con = Console();
  FuzzedDataProvider in(data, size);
  int fd = Connect();
  std::array<uint8_t, 4000> screen{};
  std::array<uint8_t, 4000> seen{};
  pc::ScreenState st;
  st.text = screen.data();
  cp::FrameReader from_door;
  std::vector<pc::KeyEvent> keys;
  size_t key_frames = 0;
  std::string all;
  while (in.remaining_bytes() > 0) {
    std::vector<uint8_t> chunk = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 64));
    all.append(chunk.begin(), chunk.end());
    if (send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) break;
    con.keys->Poll(keys);
    if (in.ConsumeBool()) {
      screen[in.ConsumeIntegralInRange<size_t>(0, 3999)] = in.ConsumeIntegral<uint8_t>();
      st.cursor_row = in.ConsumeIntegralInRange<int>(0, 24);
      con.display->Render(st);
    }
    Receive(fd, from_door, seen);
  }
  con.keys->Poll(keys);
  Receive(fd, from_door, seen);
  // No more keys than whole key frames in what was sent.
  cp::FrameReader mine;
  mine.Feed(reinterpret_cast<const uint8_t*>(all.data()), all.size());
  cp::FrameReader::Frame f;
  while (mine.Next(&f)) key_frames += (f.type == cp::kKey || f.type == cp::kBreak) ? 1 : 0;
  FUZZ_CHECK(keys.size() <= key_frames);
  close(fd);
  // The door lets the viewer go: nobody is attached once it has noticed.
  for (int i = 0; i < 4 && con.keys->Present(); ++i) {
    poll(nullptr, 0, 1);
    con.keys->Poll(keys);
  }
  FUZZ_CHECK(!con.keys->Present());
  return 0;
}
