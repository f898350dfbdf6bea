#include "server/libs/datatype/init.h"

#include <mutex>

#include "server/libs/datatype/app_proto_logs.h"
#include "server/libs/datatype/endpoint.h"
#include "server/libs/datatype/flow.h"
#include "server/libs/datatype/meta_packet.h"
#include "server/libs/datatype/policy.h"
#include "server/libs/datatype/tagged_flow.h"
#include "server/libs/utils/logger.h"

namespace ombrix::datatype {

namespace {
std::shared_ptr<spdlog::logger>* logger = nullptr;
std::array<uint8_t, 16>* _ip6Max = nullptr;

// The package start-up, in this order: invalid endpoint records, endpoint
// pools, protocol name map, statistics pool, logger, packet-block pool,
// Kafka/MQTT pools, invalid policy data, the other log pools, tagged-flow
// pool, the address constants.
void initPackage() {
  detail::InitInvalidEndpoint();
  detail::InitEndpointPools();
  detail::InitL7ProtocolStringMap();
  detail::InitFlowPerfStatsPool();
  logger = new std::shared_ptr<spdlog::logger>(utils::NamedLogger("datatype"));
  detail::InitMetaPacketBlockPool();
  detail::InitKafkaMqttPools();
  detail::InitInvalidPolicyData();
  detail::InitAppProtoLogPools();
  detail::InitTaggedFlowPool();
  _ip6Max = new std::array<uint8_t, 16>();
  _ip6Max->fill(0xFF);
}
}  // namespace

void Init() {
  static std::once_flag once;
  std::call_once(once, initPackage);
}

spdlog::logger& Log() {
  Init();
  return **logger;
}

const std::array<uint8_t, 16>& ip6Max() {
  Init();
  return *_ip6Max;
}

}  // namespace ombrix::datatype
