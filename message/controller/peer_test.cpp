// Debian's python3-protobuf as a peer of "controller.proto" on well-formed
// input, for all 38 messages with their required fields set: its encodings
// of random records decode with ours and encode again to the same bytes, and
// what we write parses in it with every field known and comes back byte for
// byte.
#include <gtest/gtest.h>

#include "message/controller/controller.pb.h"
#include "tests/fixtures/protobuf_peer/protobuf_peer.h"

namespace ombrix::controller {
namespace {

TEST(PythonPeer, RandomRecordsOfEveryMessageBothWays) {
  if (!fixture::PythonAvailable()) GTEST_SKIP() << "no python3";
  InitController();
  const auto r = fixture::CheckBothWays({OMBRIX_PEER_PY_DIR, "controller_pb2", "controller"},
                                        {.seed = 20261215, .count = 20, .depth = 3});
  EXPECT_EQ(r.records, 38u * 20u);
  EXPECT_EQ(r.nonempty.size(), 37u);  // ReleaseResourceIDResponse has no fields
}

}  // namespace
}  // namespace ombrix::controller
