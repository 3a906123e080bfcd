// The telnet layer on any bytes split into any reads: data and answers stay within
// their stated bounds, so no peer can make the line's memory grow. The UTF-8 side of
// a line too: never more PC bytes than UTF-8 bytes came in, and every PC byte goes
// out and comes back as itself. ENTER's fold gives the same bytes however the reads split.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <vector>

#include "FuzzSupport.h"
#include "host/line/LineFold.h"
#include "host/line/LineUtf8.h"
#include "host/line/Telnet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  host::TelnetCodec codec;
  std::vector<uint8_t> offers;
  codec.Start(offers);
  std::vector<uint8_t> got, reply, pc_bytes;
  host::Utf8ToCp437 from_caller;
  host::EnterFold fold;
  std::vector<uint8_t> folded, whole;
  size_t fed = 0;
  while (in.remaining_bytes() > 0) {
    size_t n = in.ConsumeIntegralInRange<size_t>(1, 64);
    std::vector<uint8_t> chunk = in.ConsumeBytes<uint8_t>(n);
    size_t d0 = got.size(), r0 = reply.size();
    codec.Receive(chunk.data(), chunk.size(), got, reply);
    FUZZ_CHECK(got.size() - d0 <= chunk.size());
    FUZZ_CHECK(reply.size() - r0 <= chunk.size() + 2);
    // What goes out has every FFh doubled and nothing else added.
    std::vector<uint8_t> out;
    codec.Encode(chunk.data(), chunk.size(), out);
    size_t iacs = static_cast<size_t>(std::count(chunk.begin(), chunk.end(), uint8_t{0xFF}));
    FUZZ_CHECK(out.size() == chunk.size() + iacs);

    from_caller.Feed(chunk.data(), chunk.size(), pc_bytes);
    fed += chunk.size();
    FUZZ_CHECK(pc_bytes.size() <= fed);
    std::vector<uint8_t> utf8, back;
    host::Cp437ToUtf8(chunk.data(), chunk.size(), utf8);
    host::Utf8ToCp437 fresh;
    fresh.Feed(utf8.data(), utf8.size(), back);
    FUZZ_CHECK(back == chunk);

    size_t from = folded.size();
    folded.insert(folded.end(), chunk.begin(), chunk.end());
    fold.Fold(folded, from);
    whole.insert(whole.end(), chunk.begin(), chunk.end());
  }
  // The fold of the whole stream at once, written the plain way.
  std::vector<uint8_t> expect;
  for (size_t i = 0; i < whole.size(); ++i) {
    expect.push_back(whole[i]);
    if (whole[i] == '\r' && i + 1 < whole.size() && (whole[i + 1] == '\n' || whole[i + 1] == 0))
      ++i;
  }
  FUZZ_CHECK(folded == expect);
  return 0;
}
