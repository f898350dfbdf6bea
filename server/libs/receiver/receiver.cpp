/*
 * Holds the receiver's process-wide parts: one lazily made pool of receive buffers for each
 * kBufferPools entry, the server-type names, the buffer's debug text, the status command and the
 * "receiver" logger. Init touches the logger and the pool array so both statics are built at
 * start, while the pools allocate no buffers until their first Get.
 */
#include "server/libs/receiver/receiver.h"

#include <arpa/inet.h>

#include <fmt/format.h>

#include "server/libs/datatype/murvel-message.h"
#include "server/libs/debug/debug.h"
#include "server/libs/utils/logger.h"

namespace ombrix::receiver {

const char* String(ServerType t) {
  switch (t) {
    case UDP: return "UDP";
    case TCP: return "TCP";
    case TCP_UDP: return "TCP && UDP";
  }
  return "Unknown";
}

std::string RecvBuffer::String() const {
  std::string ip = "<nil>";
  char text[INET6_ADDRSTRLEN] = {};
  // Only 4- and 16-byte addresses are printed; any other length stays "<nil>".
  if (IP.size() == 4 && inet_ntop(AF_INET, IP.data(), text, sizeof text)) ip = text;
  if (IP.size() == 16 && inet_ntop(AF_INET6, IP.data(), text, sizeof text)) ip = text;
  return fmt::format("IP:{} {}\n", ip, std::string_view(reinterpret_cast<const char*>(Buffer.data()), Buffer.size()));
}

namespace {

// Each record's Buffer is resized to size bytes. The suffix uses whole kilobytes rounded down, so
// 8192 gives "_8K" and 1500 gives "_1K".
LazyPool<RecvBuffer>* newBufferPool(size_t size, int count) {
  return new LazyPool<RecvBuffer>(
      [size] {
        auto* b = new RecvBuffer;
        b->Buffer.resize(size);
        return b;
      },
      {pool::OptionPoolSizePerCPU{count}, pool::OptionInitFullPoolSize{count},
       pool::OptionCounterNameSuffix{fmt::format("_{}K", size / 1024)}});
}

std::array<LazyPool<RecvBuffer>*, kBufferPools.size()>& pools() {
  // Pools live as long as the process.
  static std::array<LazyPool<RecvBuffer>*, kBufferPools.size()> p = [] {
    std::array<LazyPool<RecvBuffer>*, kBufferPools.size()> a{};
    for (size_t i = 0; i < a.size(); i++) a[i] = newBufferPool(kBufferPools[i].size, kBufferPools[i].count);
    return a;
  }();
  return p;
}

}  // namespace

// at() throws std::out_of_range for an index past the last pool.
LazyPool<RecvBuffer>& BufferPool(size_t index) { return *pools().at(index); }

std::unique_ptr<command::Command> RegisterPelorinStatusCommand() {
  std::vector<debug::CmdHelper> ops;
  for (std::string_view name : datatype::MessageTypeString) {
    ops.push_back({std::string(name), fmt::format("show agent '{}' status", name)});
  }
  ops.push_back({"status", "show agent 'metrics' status"});
  ops.push_back({"all", "show all status"});
  return debug::ClientRegisterSimple(PELORIN_ADAPTER_STATUS_CMD, "adapter", "show agent status", std::move(ops));
}

spdlog::logger& Log() {
  static const std::shared_ptr<spdlog::logger> log = utils::NamedLogger("receiver");
  return *log;
}

void Init() {
  Log();
  pools();
}

}  // namespace ombrix::receiver
