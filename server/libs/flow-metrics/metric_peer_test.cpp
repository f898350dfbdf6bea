// The messages our writers fill, parsed by Debian's python3-protobuf on the
// same schema: every field known to it, and its encoding of them the same
// bytes as ours.
#include <gtest/gtest.h>

#include "server/libs/flow-metrics/app_meter.h"
#include "server/libs/flow-metrics/basic_meter.h"
#include "server/libs/flow-metrics/mini_tag.h"
#include "server/libs/flow-metrics/pb/metric.pb.h"
#include "tests/fixtures/protobuf_peer/protobuf_peer.h"

namespace ombrix::flow_metrics {
namespace {

TEST(PythonPeer, DocumentsOurWritersFill) {
  if (!fixture::PythonAvailable()) GTEST_SKIP() << "no python3";
  pb::InitMetric();

  // An IPv4 edge tag with a busy flow meter (every field at a distinct
  // value, the 64-bit ones past 2^32), an IPv6 tag with a usage meter and
  // negative EPC ids, and an application meter at its widest values.
  MiniTag* t = NewMiniTag();
  const uint8_t a4[4] = {10, 0, 0, 1}, b4[4] = {10, 0, 0, 2};
  t->field->SetIP(a4);
  t->field->SetIP1(b4);
  t->field->GlobalThreadID = 3;
  t->field->L3EpcID = 70;
  t->field->L3EpcID1 = -2;
  t->field->MAC = 0xaabbccddeeff;
  t->field->MAC1 = 1;
  t->field->Direction = ServerGatewayToClient;
  t->field->Protocol = 6;
  t->field->ACLGID = 9;
  t->field->ServerPort = 443;
  t->field->VTAPID = 65535;
  t->field->TAPPort = 0x3000000a0000001f;
  t->field->TAPType = 3;
  t->field->L7Protocol = 20;
  t->Code = code::IPPath | code::L3EpcIDPath | code::Direction | code::TAPPort;
  FlowMeter f;
  uint64_t n = 1;
  for (uint64_t* p : {&f.PacketTx, &f.PacketRx, &f.ByteTx, &f.ByteRx, &f.L3ByteTx, &f.L3ByteRx, &f.L4ByteTx,
                      &f.L4ByteRx, &f.NewFlow, &f.ClosedFlow, &f.RTTSum, &f.CITSum, &f.RetransTx, &f.ZeroWinRx,
                      &f.ClientRstFlow, &f.ServerEstablishReset, &f.TCPTimeout, &f.Load})
    *p = (n++) << 33;
  for (uint32_t* p : {&f.L7Request, &f.SynCount, &f.SynackCount, &f.RTTMax, &f.CITMax, &f.SRTCount, &f.CITCount,
                      &f.RetransSynack, &f.L7ClientError, &f.L7Timeout})
    *p = 0xffffff00 + static_cast<uint32_t>(n++);
  f.DirectionScore = 255;
  pb::Document flow;
  flow.SetTimestamp(1700000000);
  t->WriteToPB(flow.Tag.ensure());
  flow.Meter_.ensure().SetMeterId(FLOW_ID);
  f.WriteToPB(flow.Meter_->Flow.ensure());

  t->field->IsIPv6 = 1;
  const uint8_t a6[16] = {0x20, 1, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  t->field->SetIP(a6);
  t->field->L3EpcID = -1;
  t->field->L3EpcID1 = -3;
  t->Code = code::IP | code::L3EpcID | code::ACLGID;
  UsageMeter u;
  u.PacketTx = 1, u.PacketRx = ~0ull, u.ByteTx = 3, u.ByteRx = 4, u.L3ByteTx = 5, u.L3ByteRx = 6, u.L4ByteTx = 7,
  u.L4ByteRx = 8;
  pb::Document usage;
  t->WriteToPB(usage.Tag.ensure());
  usage.Meter_.ensure().SetMeterId(ACL_ID);
  u.WriteToPB(usage.Meter_->Usage.ensure());
  ReleaseMiniTag(t);

  AppMeter app;
  app.Request = 0xffffffff, app.Response = 2, app.DirectionScore = 200, app.RRTMax = 4, app.RRTSum = ~0ull;
  app.RRTCount = 6, app.ClientError = 7, app.ServerError = 8, app.Timeout = 9;
  pb::AppMeter appMessage;
  app.WriteToPB(appMessage);

  fixture::CheckBothWays({OMBRIX_PEER_PY_DIR, "metric_pb2", "metric"}, {.seed = 20261215, .count = 2, .depth = 3},
                         {&flow, &usage, &appMessage});
}

}  // namespace
}  // namespace ombrix::flow_metrics
