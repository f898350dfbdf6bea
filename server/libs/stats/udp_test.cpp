// Stats frames packed into datagrams, received on a loopback socket.
#include <gtest/gtest.h>

#include "message/runtime/testing.h"
#include "server/libs/stats/udp.h"
#include "server/libs/stats/udp_receiver_test.h"

namespace ombrix::stats {
namespace {

using proto::testing::Hex;

// What OBStatsHeader must return and every received datagram must start with, in Hex's spaced
// form.
const std::string kHeader = "00 00 00 13 02 00 80 00 00 00 00 00 00 00 00 00 00 00 00";

// A frame of n fill bytes whose first four hold n - 4, low byte first; for example, 460 gives a
// body of 456. Callers pass n of at least 4.
std::vector<uint8_t> frame(size_t n, uint8_t fill) {
  std::vector<uint8_t> f(n, fill);
  const uint32_t body = static_cast<uint32_t>(n - 4);
  for (int i = 0; i < 4; ++i) f[static_cast<size_t>(i)] = static_cast<uint8_t>(body >> (8 * i));
  return f;
}

TEST(UDPClient, HeaderBytes) {
  auto h = OBStatsHeader();
  EXPECT_EQ(Hex(std::string(h.begin(), h.end())), kHeader);
}

TEST(UDPClient, PacksFramesUpToThePayload) {
  testing::UDPReceiver rx;
  auto c = NewUDPClient({rx.Addr(), 1400});
  ASSERT_TRUE(c) << c.error();
  // 19 + 3 * 460 = 1399, then +1: 1400 still fits; the next frame would make 1401.
  ASSERT_TRUE((*c)->Write(frame(460, 1)));
  EXPECT_FALSE(rx.Next(std::chrono::milliseconds(50))) << "a frame that fits is only buffered";
  ASSERT_TRUE((*c)->Write(frame(460, 2)));
  ASSERT_TRUE((*c)->Write(frame(461, 3)));
  EXPECT_EQ((*c)->Buffered().size(), 1400u);
  // 1400 + 5 exceeds 1400, so the full buffer leaves as one datagram, and the new one holds the
  // header and these 5 bytes.
  ASSERT_TRUE((*c)->Write(frame(5, 4)));
  auto d = rx.Next();
  ASSERT_TRUE(d);
  ASSERT_EQ(d->size(), 1400u);
  EXPECT_EQ(Hex(d->substr(0, 19)), kHeader);
  // Offset 23 is the first fill byte after the first frame's length; 1399 is the third frame's
  // last byte.
  EXPECT_EQ(static_cast<uint8_t>((*d)[19 + 4]), 1);
  EXPECT_EQ(static_cast<uint8_t>((*d)[1399]), 3);
  EXPECT_EQ((*c)->Buffered().size(), 19u + 5u);
}

TEST(UDPClient, OversizedFrameSendsAHeaderAloneThenTravelsAlone) {
  testing::UDPReceiver rx;
  auto c = NewUDPClient({rx.Addr(), 1400});
  ASSERT_TRUE(c);
  // 19 + 1390 = 1409 exceeds 1400, so the header-only buffer leaves at once and this frame later
  // travels alone.
  ASSERT_TRUE((*c)->Write(frame(1390, 7)));
  auto d = rx.Next();
  ASSERT_TRUE(d);
  EXPECT_EQ(Hex(*d), kHeader);
  ASSERT_TRUE((*c)->Write(frame(10, 8)));
  d = rx.Next();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->size(), 19u + 1390u);
  EXPECT_EQ(Hex(d->substr(0, 7)), "00 00 00 13 02 00 80");
}

TEST(UDPClient, DefaultPayloadAndBadAddresses) {
  testing::UDPReceiver rx;
  auto c = NewUDPClient({rx.Addr(), 0});
  ASSERT_TRUE(c);
  ASSERT_TRUE((*c)->Write(frame(1000, 1)));
  ASSERT_TRUE((*c)->Write(frame(6, 1)));  // 19 + 1000 + 6 > 1024
  auto d = rx.Next();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->size(), 1019u);
  // In order: no port, a host under the reserved .invalid name, an unclosed bracket, and an empty
  // port.
  for (const char* bad : {"127.0.0.1", "no-such-host.invalid:1", "[::1", "127.0.0.1:"}) {
    EXPECT_FALSE(NewUDPClient({bad, 1400})) << bad;
  }
}

}  // namespace
}  // namespace ombrix::stats
