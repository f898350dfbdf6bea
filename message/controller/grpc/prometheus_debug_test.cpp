// DebugPrometheusCache against a PrometheusDebug server on loopback: the
// method path and request bytes that arrive, the reply, and each way the
// call fails.
#include <gtest/gtest.h>

#include "message/controller/grpc/prometheus_debug.h"
#include "message/runtime/testing.h"
#include "tests/fixtures/grpc/prometheus_debug_fixture.h"

namespace ombrix::controller {
namespace {

using proto::testing::Hex;

// One fixture and one client serve both cases, so received() holds the two requests in call order.
TEST(DebugPrometheusCache, SendsTheTypeAndReturnsTheContent) {
  fixtures::PrometheusDebugFixture f;
  ASSERT_TRUE(f.ok());
  f.cache.reply.SetContent("abc");
  auto client = NewPrometheusDebugClient(pelorin::Dial("127.0.0.1", static_cast<uint16_t>(f.port())));
  struct Case {
    PrometheusCacheType type;
    const char* hex;
  } cases[] = {{PrometheusCacheType::ALL, "08 00"}, {PrometheusCacheType::METRIC_TARGET, "08 08"}};
  for (const auto& c : cases) {
    PrometheusCacheRequest req;
    req.SetType(c.type);
    auto r = client.DebugPrometheusCache(req);
    ASSERT_TRUE(r.has_value()) << r.error().text();
    // The reply content is set once before the loop, so every call must return it.
    EXPECT_EQ(std::string(r->GetContent().value_or("")), "abc");
  }
  auto got = f.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].method, "DebugPrometheusCache");
  // A zero enum value that was set is still sent: key 08 with value 00.
  EXPECT_EQ(Hex(got[0].request), "08 00");
  EXPECT_EQ(Hex(got[1].request), "08 08");
}

TEST(DebugPrometheusCache, FailuresGiveNoReply) {
  fixtures::PrometheusDebugFixture f;
  ASSERT_TRUE(f.ok());
  auto client = NewPrometheusDebugClient(pelorin::Dial("127.0.0.1", static_cast<uint16_t>(f.port())));
  PrometheusCacheRequest req;
  req.SetType(PrometheusCacheType::LABEL);

  // A non-OK status from the server comes back as text with the code's name and its description.
  f.cache.status = grpc::Status(grpc::StatusCode::NOT_FOUND, "no cache");
  auto status = client.DebugPrometheusCache(req);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().text(), "rpc error: code = NotFound desc = no cache");

  // A reply that does not decode: field 1 as a varint.
  f.cache.status = grpc::Status::OK;
  // Key 08 puts a varint where Content is length-delimited, so decoding the reply fails.
  f.raw_reply = std::string("\x08\x01", 2);
  auto bad = client.DebugPrometheusCache(req);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "proto: wrong wireType = 0 for field Content");

  // Nobody listening: the caller's deadline ends the wait.
  int port;
  {
    // Closing this fixture at the end of the scope leaves its port with no listener.
    fixtures::PrometheusDebugFixture gone;
    port = gone.port();
  }
  auto lost = NewPrometheusDebugClient(pelorin::Dial("127.0.0.1", static_cast<uint16_t>(port)));
  grpc::ClientContext ctx;
  // The deadline is half a second from now; the check below only needs some non-OK status,
  // whatever code the transport reports.
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(500));
  auto down = lost.DebugPrometheusCache(req, &ctx);
  ASSERT_FALSE(down.has_value());
  EXPECT_FALSE(down.error().status.ok());
}

}  // namespace
}  // namespace ombrix::controller
