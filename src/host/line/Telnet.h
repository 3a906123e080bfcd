// The telnet protocol of a caller's line, without any I/O: bytes from the peer go in,
// data for the UART and answers for the peer come out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct telnet_t;
union telnet_event_t;

namespace host {

class TelnetCodec {
 public:
  TelnetCodec();
  ~TelnetCodec();
  TelnetCodec(const TelnetCodec&) = delete;
  TelnetCodec& operator=(const TelnetCodec&) = delete;

  // Appends our opening offers: WILL BINARY, DO BINARY, WILL ECHO, WILL SGA, DO SGA.
  void Start(std::vector<uint8_t>& to_peer);

  // Takes bytes received from the peer. Data bytes are appended to `data` as they came
  // (the line folds the NVT line ends), answers to the peer's negotiation to `to_peer`.
  // `data` grows by at most `n` bytes, `to_peer` by at most n + 2 (a command split over
  // two reads is answered in the second).
  void Receive(const uint8_t* in, size_t n, std::vector<uint8_t>& data,
               std::vector<uint8_t>& to_peer);

  // Appends `n` data bytes in their telnet form (FFh doubled).
  void Encode(const uint8_t* in, size_t n, std::vector<uint8_t>& to_peer);

 private:
  static void OnEvent(telnet_t* t, telnet_event_t* ev, void* self);
  void StripSubnegotiation(const uint8_t* in, size_t n);
  void TakeData(const uint8_t* p, size_t n);

  // Where subnegotiation is, as seen before libtelnet: we support none, so it never
  // reaches libtelnet, whose buffer would spill overlong ones into the data and whose
  // COMPRESS2 would inflate whatever follows.
  enum class Sb : uint8_t { kData, kIac, kOption, kNegotiation, kBody, kBodyIac };

  telnet_t* telnet_ = nullptr;
  Sb sb_ = Sb::kData;
  std::vector<uint8_t> filtered_;
  std::vector<uint8_t>* data_ = nullptr;
  std::vector<uint8_t>* to_peer_ = nullptr;
  size_t data_budget_ = 0;
  size_t reply_budget_ = 0;
};

}  // namespace host
