#include "server/ingester/prometheus/decoder/decoder.h"

#include "server/libs/debug/debug.h"
#include "server/libs/utils/logger.h"

namespace ombrix::ingester::prometheus::decoder {

// One array shared by every caller, built on first call with all 257 entries zero; writes through
// the returned reference are seen by every later caller.
std::array<uint32_t, 257>& AppLableValueIDsMaxBuffer() {
  static std::array<uint32_t, 257> buf{};
  return buf;
}

receiver::LazyPool<SlowItem>& SlowItemPool() {
  static auto* p = new receiver::LazyPool<SlowItem>([] { return new SlowItem; });  // lives with the process
  return *p;
}

std::unique_ptr<command::Command> RegisterClientPrometheusLabelCommand() {
  std::vector<debug::CmdHelper> ops;
  // labelCmds and cmdHelps are paired by index, so both must keep the same length and order; each
  // pair becomes one operation of the command.
  for (size_t i = 0; i < labelCmds.size(); i++) ops.push_back({std::string(labelCmds[i]), std::string(cmdHelps[i])});
  return debug::ClientRegisterSimple(PROMETHEUS_LABEL_CMD, "label", "show prometheus label info", std::move(ops));
}

spdlog::logger& Log() {
  static const std::shared_ptr<spdlog::logger> log = utils::NamedLogger("prometheus.decoder");
  return *log;
}

// Calling both at start-up builds the logger and the pool here, so later first calls only return
// what already exists.
void Init() {
  Log();
  SlowItemPool();
}

}  // namespace ombrix::ingester::prometheus::decoder
