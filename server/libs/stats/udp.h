// Stats frames over UDP: datagrams that begin with the 19-byte header of
// the ingester's statistics messages, followed by length-prefixed frames.
//
// Interface
//   DialUDP        a UDP socket connected to "host:port" ("[v6]:port").
//   UDPConfig      address and payload size (0: UDPPayloadSize).
//   UDPClient      packs frames into datagrams; NewUDPClient makes one.
//   OBStatsHeader  the 19 header bytes.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::stats {

// ---- interface -------------------------------------------------------------

inline constexpr int UDPPayloadSize = 1024;
inline constexpr size_t kOBStatsHeaderLen = 19;

// A socket connected to addr from an ephemeral local port, or the
// resolution or connection error's text. A send time-out of 0 means none.
std::expected<int, std::string> DialUDP(std::string_view addr,
                                        std::chrono::milliseconds sendTimeout = std::chrono::milliseconds(0));
// Sends one datagram on a connected socket; the error's text on failure.
std::expected<void, std::string> SendDatagram(int fd, std::span<const uint8_t> bytes);

// FrameSize 19 (big-endian), type MESSAGE_TYPE_SERVER_OBSTATS, version
// LATEST_VERSION, everything else 0.
std::array<uint8_t, kOBStatsHeaderLen> OBStatsHeader();

struct UDPConfig {
  std::string Addr;
  int PayloadSize = 0;
};

// Not safe for concurrent use: one task writes.
class UDPClient {
 public:
  UDPClient(int fd, int payloadSize);
  ~UDPClient();
  UDPClient(const UDPClient&) = delete;
  UDPClient& operator=(const UDPClient&) = delete;

  // Buffers one frame behind the header. When the frame does not fit behind
  // what is buffered, the buffer leaves first as one datagram and the frame
  // starts the next; the error is that send's (its frames are lost, the
  // buffer starts afresh all the same). A frame longer than the payload
  // less the header travels alone, in a datagram above the payload size.
  std::expected<void, std::string> Write(std::span<const uint8_t> frame);
  void Close();

  // The datagram under construction.
  std::span<const uint8_t> Buffered() const { return buffer_; }

 private:
  int fd_;
  size_t payloadSize_;
  std::vector<uint8_t> buffer_;
  std::array<uint8_t, kOBStatsHeaderLen> header_;
};

std::expected<std::unique_ptr<UDPClient>, std::string> NewUDPClient(const UDPConfig& config);

}  // namespace ombrix::stats
