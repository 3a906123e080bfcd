#include "host/line/Telnet.h"

#include <libtelnet.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace host {
namespace {

constexpr uint8_t kIac = TELNET_IAC;

// What we agree to. ECHO only from our side: a peer that echoes too would loop.
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

bool IsNegotiation(uint8_t cmd) {
  return cmd == TELNET_WILL || cmd == TELNET_WONT || cmd == TELNET_DO || cmd == TELNET_DONT;
}

constexpr size_t kUnlimited = std::numeric_limits<size_t>::max();

}  // namespace

TelnetCodec::TelnetCodec() : telnet_(telnet_init(kOptions, &TelnetCodec::OnEvent, 0, this)) {}

TelnetCodec::~TelnetCodec() {
  if (telnet_) telnet_free(telnet_);
}

void TelnetCodec::Start(std::vector<uint8_t>& to_peer) {
  if (!telnet_) return;
  to_peer_ = &to_peer;
  reply_budget_ = kUnlimited;
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
  to_peer_ = nullptr;
}

void TelnetCodec::Receive(const uint8_t* in, size_t n, std::vector<uint8_t>& data,
                          std::vector<uint8_t>& to_peer) {
  if (!telnet_ || n == 0) return;
  StripSubnegotiation(in, n);
  if (filtered_.empty()) return;
  data_ = &data;
  to_peer_ = &to_peer;
  data_budget_ = n;
  // An answer is owed for a three-byte command, whose first two bytes may have come in
  // the read before.
  reply_budget_ = n + 2;
  telnet_recv(telnet_, reinterpret_cast<const char*>(filtered_.data()), filtered_.size());
  data_ = nullptr;
  to_peer_ = nullptr;
}

void TelnetCodec::Encode(const uint8_t* in, size_t n, std::vector<uint8_t>& to_peer) {
  if (!telnet_ || n == 0) return;
  // Data in its telnet form is the data with each IAC doubled: the runs between them
  // are copied whole, not looked at byte by byte.
  const uint8_t* end = in + n;
  while (in < end) {
    const void* hit = std::memchr(in, kIac, static_cast<size_t>(end - in));
    const uint8_t* stop = hit ? static_cast<const uint8_t*>(hit) + 1 : end;
    to_peer.insert(to_peer.end(), in, stop);
    if (hit) to_peer.push_back(kIac);
    in = stop;
  }
}

void TelnetCodec::StripSubnegotiation(const uint8_t* in, size_t n) {
  filtered_.clear();
  size_t i = 0;
  while (i < n) {
    if (sb_ == Sb::kData) {
      // Most reads hold no IAC at all: copy the run up to the next one in one go.
      const void* hit = std::memchr(in + i, kIac, n - i);
      size_t end = hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - in) : n;
      filtered_.insert(filtered_.end(), in + i, in + end);
      i = end;
      if (i == n) break;
      sb_ = Sb::kIac;
      ++i;
      continue;
    }
    uint8_t b = in[i++];
    switch (sb_) {
      case Sb::kData:
        break;
      case Sb::kIac:
        if (b == TELNET_SB) {
          sb_ = Sb::kOption;
        } else {
          filtered_.push_back(kIac);
          filtered_.push_back(b);
          sb_ = IsNegotiation(b) ? Sb::kNegotiation : Sb::kData;
        }
        break;
      case Sb::kNegotiation:
        filtered_.push_back(b);
        sb_ = Sb::kData;
        break;
      case Sb::kOption:
        sb_ = Sb::kBody;
        break;
      case Sb::kBody:
        if (b == kIac) sb_ = Sb::kBodyIac;
        break;
      case Sb::kBodyIac:
        if (b == TELNET_SE) {
          sb_ = Sb::kData;
        } else if (b == kIac) {
          sb_ = Sb::kBody;
        } else {
          // A command inside the subnegotiation ends it, and counts as that command.
          filtered_.push_back(kIac);
          filtered_.push_back(b);
          sb_ = IsNegotiation(b) ? Sb::kNegotiation : Sb::kData;
        }
        break;
    }
  }
}

void TelnetCodec::TakeData(const uint8_t* p, size_t n) {
  std::vector<uint8_t>& out = *data_;
  size_t take = std::min(n, data_budget_);
  out.insert(out.end(), p, p + take);
  data_budget_ -= take;
}

void TelnetCodec::OnEvent(telnet_t*, telnet_event_t* ev, void* user) {
  auto* self = static_cast<TelnetCodec*>(user);
  switch (ev->type) {
    case TELNET_EV_DATA:
      if (self->data_) {
        self->TakeData(reinterpret_cast<const uint8_t*>(ev->data.buffer), ev->data.size);
      }
      break;
    case TELNET_EV_SEND:
      // An answer that does not fit is left out whole, never cut in the middle.
      if (self->to_peer_ && ev->data.size <= self->reply_budget_) {
        const auto* p = reinterpret_cast<const uint8_t*>(ev->data.buffer);
        self->to_peer_->insert(self->to_peer_->end(), p, p + ev->data.size);
        if (self->reply_budget_ != kUnlimited) self->reply_budget_ -= ev->data.size;
      }
      break;
    default:
      // Commands, option changes and protocol warnings change nothing for the door,
      // and nothing the peer sends is logged.
      break;
  }
}

}  // namespace host
