// The key decoder on any terminal bytes at any times: never more keys than bytes
// (plus Alt keys resolved by time), and nothing stays held once its time is up.
#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

#include "FuzzSupport.h"
#include "host/terminal/Keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  host::KeyDecoder d;
  std::vector<pc::KeyEvent> out;
  int64_t now = 1'000'000;
  size_t fed = 0;
  while (in.remaining_bytes() > 0) {
    now += in.ConsumeIntegralInRange<int64_t>(0, 2 * host::KeyDecoder::kHoldUs);
    if (in.ConsumeBool()) d.Expire(now, out);
    std::vector<uint8_t> chunk = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 16));
    d.Feed(chunk.data(), chunk.size(), now, out);
    fed += chunk.size();
    FUZZ_CHECK(out.size() <= fed);
    int64_t next = d.NextEventUs();
    if (next != 0)
      FUZZ_CHECK(next > now - host::KeyDecoder::kHoldUs && next <= now + host::KeyDecoder::kHoldUs);
  }
  now += host::KeyDecoder::kHoldUs;
  d.Expire(now, out);
  FUZZ_CHECK(d.NextEventUs() == 0);
  FUZZ_CHECK(out.size() <= fed);
  return 0;
}
