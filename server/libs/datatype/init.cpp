#include "server/libs/datatype/init.h"

#include <mutex>

#include "server/libs/datatype/endpoint.h"
#include "server/libs/datatype/meta_packet.h"
#include "server/libs/datatype/policy.h"
#include "server/libs/utils/logger.h"

namespace ombrix::datatype {

namespace {
std::shared_ptr<spdlog::logger>* logger = nullptr;
std::array<uint8_t, 16>* _ip6Max = nullptr;

void initPackage() {
  detail::InitInvalidEndpoint();
  detail::InitEndpointPools();
  logger = new std::shared_ptr<spdlog::logger>(utils::NamedLogger("datatype"));
  detail::InitMetaPacketBlockPool();
  detail::InitInvalidPolicyData();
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
