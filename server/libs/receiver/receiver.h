// What the ingester's receiver package carries into the client: its
// receive-buffer records and pools (made at start, filled on first use),
// and the "adapter" debug command.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/command/command.h"
#include "server/libs/receiver/lazy_pool.h"

namespace spdlog {
class logger;
}

namespace ombrix::receiver {

inline constexpr uint16_t PELORIN_ADAPTER_STATUS_CMD = 40;

inline constexpr size_t RECV_BUFSIZE_2K = 2048;
inline constexpr size_t RECV_BUFSIZE_8K = 8192;
inline constexpr size_t RECV_BUFSIZE_64K = 65536;
inline constexpr size_t RECV_BUFSIZE_256K = 262144;
inline constexpr size_t RECV_BUFSIZE_512K = 524288;

enum ServerType : uint8_t { UDP = 0, TCP = 1, TCP_UDP = 2 };
// "UDP", "TCP", "TCP && UDP"; "Unknown" for any other value.
const char* String(ServerType t);

struct RecvBuffer {
  int Begin = 0;
  int End = 0;
  std::vector<uint8_t> Buffer;
  std::vector<uint8_t> IP;  // 4 or 16 address bytes
  uint16_t VtapID = 0;
  uint32_t TeamID = 0;
  uint16_t OrgID = 0;
  ServerType SocketType = UDP;

  // "IP:<address> <buffer bytes as text>\n" ("<nil>" for no address).
  std::string String() const;
  // A holder releases it at once: adding does nothing, subtracting always
  // answers false.
  void AddReferenceCount() {}
  bool SubReferenceCount() { return false; }
};

// The six receive-buffer pools (2K with 16, 8K with 32, 64K, 256K, 512K
// and 0 bytes with 8 each), counter suffixes _2K ... _0K.
struct BufferPoolSpec {
  size_t size;
  int count;
};
inline constexpr std::array<BufferPoolSpec, 6> kBufferPools = {{{RECV_BUFSIZE_2K, 16},
                                                                {RECV_BUFSIZE_8K, 32},
                                                                {RECV_BUFSIZE_64K, 8},
                                                                {RECV_BUFSIZE_256K, 8},
                                                                {RECV_BUFSIZE_512K, 8},
                                                                {0, 8}}};
LazyPool<RecvBuffer>& BufferPool(size_t index);

// "adapter": module 40, one operation per message type, then "status"
// and "all".
std::unique_ptr<command::Command> RegisterPelorinStatusCommand();

spdlog::logger& Log();
// The package's start-up: its logger "receiver" and the pools' descriptions.
void Init();

}  // namespace ombrix::receiver
