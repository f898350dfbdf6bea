/*
 * Holds the names of the agent exception values in a table that is built once, on first use, and
 * then shared by every caller. Each key is zero or a single bit, so a value with several bits set
 * has no entry and must be split into its bits before lookup.
 */
#include "message/pelorin/exception_name.h"

namespace ombrix::pelorin {

const std::unordered_map<int32_t, std::string_view>& Exception_name() {
  // 2048 has no name in the schema.
  static const std::unordered_map<int32_t, std::string_view> names = {
      {0, "NORMAL"},
      {1, "DISK_NOT_ENOUGH"},
      {2, "MEM_NOT_ENOUGH"},
      {4, "COREFILE_TOO_MANY"},
      {8, "NPB_FUSE"},
      {16, "NPB_BPS_THRESHOLD_EXCEEDED"},
      {32, "NPB_NO_GW_ARP"},
      {64, "RX_PPS_THRESHOLD_EXCEEDED"},
      {128, "ANALYZER_NO_GW_ARP"},
      {256, "INVALID_CONFIGURATION"},
      {512, "THREAD_THRESHOLD_EXCEEDED"},
      {1024, "PROCESS_THRESHOLD_EXCEEDED"},
      {4096, "TOO_MANY_POLICIES"},
      {8192, "FREE_MEM_EXCEEDED"},
      {16384, "LOG_FILE_EXCEEDED"},
      {32768, "CONTROLLER_SOCKET_ERROR"},
      {65536, "ANALYZER_SOCKET_ERROR"},
      {131072, "NPB_SOCKET_ERROR"},
      {262144, "INTEGRATION_SOCKET_ERROR"},
      {524288, "CGROUPS_CONFIG_ERROR"},
      {1048576, "SYSTEM_LOAD_CIRCUIT_BREAKER"},
  };
  return names;
}

}  // namespace ombrix::pelorin
