/*
 * Checks the Telnet codec that stands between a line and the door: which bytes of a read are data,
 * which call for an answer, and how outgoing data is escaped. Received bytes go through Receive,
 * which adds to a data buffer and a reply buffer and keeps its parsing state between calls, so a
 * command may be cut at any point. Tests of receiving use Started, since the opening offers decide
 * which later commands are confirmations. Encode is the opposite direction and is used here
 * without Start.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "host/line/Telnet.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240,
                  NOP = 241;
constexpr uint8_t BINARY = 0, ECHO_ = 1, SGA = 3, TTYPE = 24, NAWS = 31, COMPRESS2 = 86;

// Taking ints lets character literals, numbers and the uint8_t constants stand in one list without
// narrowing errors.
Bytes B(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<uint8_t>(x));
  return b;
}
Bytes S(const std::string& s) {
  return Bytes(s.begin(), s.end());
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A codec that has made its opening offers, as every line's codec has.
struct Started {
  host::TelnetCodec codec;
  Bytes offers;
  // The offers go into their own buffer, so the replies the tests compare hold only what Receive
  // answered.
  Started() { codec.Start(offers); }

  // Feeds each read in turn; returns data and answers of all of them.
  std::pair<Bytes, Bytes> Feed(const std::vector<Bytes>& reads) {
    // Both buffers live through the whole loop, so a sequence split over several reads is judged
    // by its total result, the same as if it had come in one.
    Bytes data, reply;
    for (const Bytes& r : reads) codec.Receive(r.data(), r.size(), data, reply);
    return {data, reply};
  }
};

// Five offers of three bytes each, compared in order: binary and suppress-go-ahead are asked for
// in both directions, echo only for our side.
TEST(TelnetCodec, OffersBinaryEchoAndSuppressGoAhead) {
  Started t;
  EXPECT_EQ(t.offers, B({IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, ECHO_, IAC, WILL, SGA, IAC,
                         DO, SGA}));
}

struct ReceiveCase {
  const char* name;
  std::vector<Bytes> reads;
  Bytes data;
  Bytes reply;
};

// GoogleTest finds this overload by the argument's type and prints the case's name in a failure
// instead of a dump of the struct's bytes.
void PrintTo(const ReceiveCase& c, std::ostream* os) {
  *os << c.name;
}

class TelnetReceive : public testing::TestWithParam<ReceiveCase> {};

TEST_P(TelnetReceive, DataAndAnswers) {
  Started t;
  auto [data, reply] = t.Feed(GetParam().reads);
  EXPECT_EQ(data, GetParam().data);
  EXPECT_EQ(reply, GetParam().reply);
}

// Each case starts a new codec. Inside a subnegotiation IAC IAC is an escaped byte and only IAC SE
// closes it normally, so in SubnegotiationWithEscapedIac just the final 'z' is data. In
// CommandEndsSubnegotiation the IAC DO closes the open block and still gets its refusal. The last
// argument makes the test names, which must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, TelnetReceive,
    testing::Values(
        ReceiveCase{"PlainText", {S("hello")}, S("hello"), {}},
        ReceiveCase{"EscapedFF", {B({'a', IAC, IAC, 'b'})}, B({'a', 0xFF, 'b'}), {}},
        ReceiveCase{"EscapedFFSplit", {B({'a', IAC}), B({IAC, 'b'})}, B({'a', 0xFF, 'b'}), {}},
        ReceiveCase{"CommandDropped", {B({'a', IAC, NOP, 'b'})}, S("ab"), {}},
        ReceiveCase{
            "UnknownDoRefused", {B({'a', IAC, DO, TTYPE, 'b'})}, S("ab"), B({IAC, WONT, TTYPE})},
        ReceiveCase{"UnknownWillRefused", {B({IAC, WILL, NAWS})}, {}, B({IAC, DONT, NAWS})},
        ReceiveCase{"NegotiationSplit",
                    {B({IAC}), B({DO}), B({TTYPE, 'x'})},
                    S("x"),
                    B({IAC, WONT, TTYPE})},
        ReceiveCase{
            "OurOffersConfirmedSilently",
            {B({IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, ECHO_, IAC, DO, SGA, IAC, WILL, SGA})},
            {},
            {}},
        // A peer that echoes as well would send every key back and forth.
        ReceiveCase{"PeerEchoRefused", {B({IAC, WILL, ECHO_})}, {}, B({IAC, DONT, ECHO_})},
        ReceiveCase{"SubnegotiationStripped",
                    {Cat({S("a"), B({IAC, SB, NAWS, 0, 80, 0, 24, IAC, SE}), S("b")})},
                    S("ab"),
                    {}},
        ReceiveCase{"SubnegotiationWithEscapedIac",
                    {B({IAC, SB, TTYPE, 0, 'x', IAC, IAC, 'y', IAC, SE, 'z'})},
                    S("z"),
                    {}},
        ReceiveCase{"SubnegotiationSplitEverywhere",
                    {B({IAC}), B({SB}), B({TTYPE}), S("abc"), B({IAC}), B({SE}), S("d")},
                    S("d"),
                    {}},
        ReceiveCase{"CommandEndsSubnegotiation",
                    {B({IAC, SB, TTYPE, 'a', IAC, DO, TTYPE, 'x'})},
                    S("x"),
                    B({IAC, WONT, TTYPE})},
        // A peer cannot switch on compression of its own input to us.
        ReceiveCase{"Compress2Ignored",
                    {Cat({B({IAC, SB, COMPRESS2, IAC, SE}), S("abc")}), S("hello")},
                    S("abchello"),
                    {}},
        // The line folds these, on every kind of line alike.
        ReceiveCase{"NvtLineEndsPassedOn",
                    {Cat({S("a\r\n"), B({'\r', 0, '\r', IAC, NOP, '\n'})})},
                    Cat({S("a\r\n"), B({'\r', 0, '\r', '\n'})}),
                    {}},
        ReceiveCase{"NulWithoutCrKept", {B({'a', 0, 'b'})}, B({'a', 0, 'b'}), {}}),
    [](const auto& p) { return std::string(p.param.name); });

// libtelnet on its own spills a subnegotiation past 16 KiB into the data.
TEST(TelnetCodec, EndlessSubnegotiationLeaksNothing) {
  Started t;
  // The buffers are shared by all the reads below, so a byte leaked by any of them would still be
  // there at the check.
  Bytes data, reply;
  Bytes start = B({IAC, SB, TTYPE});
  t.codec.Receive(start.data(), start.size(), data, reply);
  Bytes junk(64 * 1024, 'x');
  // 32 reads of 64 KiB make 2 MiB inside one subnegotiation that has not been closed.
  for (int i = 0; i < 32; ++i) t.codec.Receive(junk.data(), junk.size(), data, reply);
  EXPECT_TRUE(data.empty());
  EXPECT_TRUE(reply.empty());
  // However long the block was, its IAC SE must still be recognised, and what follows is data
  // again.
  Bytes end = Cat({B({IAC, SE}), S("ok")});
  t.codec.Receive(end.data(), end.size(), data, reply);
  EXPECT_EQ(data, S("ok"));
}

// Whatever arrives, one read yields no more data and no more answers than its own size.
TEST(TelnetCodec, OutputBoundedByInputForStorms) {
  std::vector<Bytes> storms;
  Bytes doing, escapes, flipping;
  for (int i = 0; i < 20000; ++i) {
    // Runs through options 100 to 199, so the refusals are not all for one option.
    doing.insert(doing.end(), {IAC, DO, static_cast<uint8_t>(100 + i % 100)});
    escapes.insert(escapes.end(), {IAC, IAC});
    // Turns an option the codec has itself offered off and on, beginning with DONT at i = 0.
    flipping.insert(flipping.end(), {IAC, i % 2 ? DO : DONT, ECHO_});
  }
  storms = {doing, escapes, flipping};
  // A fixed seed gives the same noise in each run, so a failure can be repeated.
  std::mt19937 rng(7);
  Bytes noise(200000);
  // About three bytes in four fall in 0xF0 to 0xFF, where the Telnet commands lie; the rest can
  // take any value.
  for (auto& b : noise) b = static_cast<uint8_t>(rng() % 4 ? 0xF0 + rng() % 16 : rng());
  storms.push_back(noise);

  for (size_t s = 0; s < storms.size(); ++s) {
    Started t;
    const Bytes& in = storms[s];
    // 4096 is not a multiple of 3 (3 * 1365 + 1), so the three-byte commands are cut at the edges
    // of reads and have to be carried over.
    for (size_t off = 0; off < in.size(); off += 4096) {
      size_t n = std::min<size_t>(4096, in.size() - off);
      Bytes data, reply;
      t.codec.Receive(in.data() + off, n, data, reply);
      ASSERT_LE(data.size(), n) << "storm " << s;
      // The two extra bytes are for a command begun in the read before: if IAC DO came there, a
      // read of one byte can complete it and draw a three-byte refusal, which is n + 2.
      ASSERT_LE(reply.size(), n + 2) << "storm " << s;
    }
  }
}

TEST(TelnetCodec, StormOfEscapesIsData) {
  Started t;
  Bytes in;
  for (int i = 0; i < 1000; ++i) in.insert(in.end(), {IAC, IAC});
  auto [data, reply] = t.Feed({in});
  EXPECT_EQ(data, Bytes(1000, 0xFF));
}

TEST(TelnetCodec, EncodeDoublesFF) {
  host::TelnetCodec codec;
  Bytes out;
  Bytes in = B({'a', 0xFF, 'b', 0xFF, 0xFF});
  codec.Encode(in.data(), in.size(), out);
  // Each of the three 0xFF bytes is doubled on its own, even where two stand together, so 5 bytes
  // become 8.
  EXPECT_EQ(out, B({'a', IAC, IAC, 'b', IAC, IAC, IAC, IAC}));
}

// Every byte value comes through both ways intact.
TEST(TelnetCodec, EncodedBytesDecodeToThemselves) {
  Bytes all;
  // Three rounds make 768 bytes, and 771 on the wire with each 0xFF doubled. In reads of 7 bytes
  // the last pair, at offsets 769 and 770, falls into two different reads, so a split escape is
  // covered too.
  for (int rep = 0; rep < 3; ++rep) {
    for (int c = 0; c < 256; ++c) all.push_back(static_cast<uint8_t>(c));
  }
  host::TelnetCodec sender;
  Bytes wire;
  sender.Encode(all.data(), all.size(), wire);
  Started receiver;
  Bytes data, reply;
  for (size_t off = 0; off < wire.size(); off += 7) {
    size_t n = std::min<size_t>(7, wire.size() - off);
    receiver.codec.Receive(wire.data() + off, n, data, reply);
  }
  EXPECT_EQ(data, all);
  // Encoded data must not look like a command to the receiver, or it would have answered.
  EXPECT_TRUE(reply.empty());
}

}  // namespace
