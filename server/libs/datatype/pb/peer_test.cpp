// Debian's python3-protobuf as a peer of "flow_log.proto" for all 17
// messages: its encodings of random records decode with ours and encode
// again to the same bytes, and what we write parses in it with every field
// known and comes back byte for byte.
#include <gtest/gtest.h>

#include "server/libs/datatype/pb/flow_log.h"
#include "tests/fixtures/protobuf_peer/protobuf_peer.h"

namespace ombrix::datatype::pb {
namespace {

TEST(PythonPeer, RandomRecordsOfEveryMessageBothWays) {
  if (!fixture::PythonAvailable()) GTEST_SKIP() << "no python3";
  InitPb();
  // What the peer may not produce at random: negative codes, empty list elements.
  ExtendedInfo ext;
  ext.AttributeNames = {"", "a"};
  ext.MetricsValues = {1.5, -0.0};
  L7Response resp;
  resp.Code = -32768;
  Flow flow;
  flow.AclGids = {0, 1, 300, 0xFFFFFFFF};
  flow.FlowKey_.ensure();
  // TaggedFlow nests four deep.
  const auto r = fixture::CheckBothWays({OMBRIX_PEER_PY_DIR, "flow_log_pb2", "flow_log"},
                                        {.seed = 20261215, .count = 30, .depth = 6}, {&ext, &resp, &flow});
  EXPECT_EQ(r.records, 17u * 30u);
  EXPECT_EQ(r.nonempty.size(), 17u);
}

}  // namespace
}  // namespace ombrix::datatype::pb
