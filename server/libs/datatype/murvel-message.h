// Kinds of message on an ingester's receive port, and the layout of the
// headers in front of them.
//
// Interface
//   MessageType         the 8-bit kind; String gives its name ("unknown
//                       message" above 18), HeaderType its header kind
//                       (HEADER_TYPE_UNKNOWN above 18).
//   MessageTypeString   the 19 names; MessageHeaderTypes the 19 header kinds.
//   MESSAGE_* / *_OFFSET / *_LEN   byte offsets and lengths of the message
//                       header and of the flow header that follows it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace ombrix::datatype {

enum MessageType : uint8_t {
  MESSAGE_TYPE_COMPRESS = 0,
  MESSAGE_TYPE_SYSLOG = 1,
  MESSAGE_TYPE_SERVER_OBSTATS = 2,
  MESSAGE_TYPE_METRICS = 3,
  MESSAGE_TYPE_TAGGEDFLOW = 4,
  MESSAGE_TYPE_PROTOCOLLOG = 5,
  MESSAGE_TYPE_OPENTELEMETRY = 6,
  MESSAGE_TYPE_PROMETHEUS = 7,
  MESSAGE_TYPE_TELEGRAF = 8,
  MESSAGE_TYPE_PACKETSEQUENCE = 9,
  MESSAGE_TYPE_OBSTATS = 10,
  MESSAGE_TYPE_OPENTELEMETRY_COMPRESSED = 11,
  MESSAGE_TYPE_RAW_PCAP = 12,
  MESSAGE_TYPE_PROFILE = 13,
  MESSAGE_TYPE_PROC_EVENT = 14,
  MESSAGE_TYPE_ALERT_EVENT = 15,
  MESSAGE_TYPE_K8S_EVENT = 16,
  MESSAGE_TYPE_APPLICATION_LOG = 17,
  MESSAGE_TYPE_AGENT_LOG = 18,
  MESSAGE_TYPE_MAX = 19,
};

enum MessageHeaderType : uint8_t {
  HEADER_TYPE_LT = 0,
  HEADER_TYPE_LT_NOCHECK = 1,
  HEADER_TYPE_LT_VTAP = 2,
  HEADER_TYPE_UNKNOWN = 3,
};

inline constexpr std::array<std::string_view, MESSAGE_TYPE_MAX> MessageTypeString = {
    "compressed_pcap", "syslog",       "ombrix_server_stats", "metrics",
    "l4_log",          "l7_log",       "open_telemetry",      "prometheus",
    "telegraf",        "l4_packet",    "ombrix_stats",        "open_telemetry_compressed",
    "raw_pcap",        "profile",      "proc_event",          "alert_event",
    "k8s_event",       "application_log", "agent_log",
};

inline constexpr std::array<MessageHeaderType, MESSAGE_TYPE_MAX> MessageHeaderTypes = {
    HEADER_TYPE_LT,      HEADER_TYPE_LT_NOCHECK, HEADER_TYPE_LT_VTAP, HEADER_TYPE_LT_VTAP,
    HEADER_TYPE_LT_VTAP, HEADER_TYPE_LT_VTAP,    HEADER_TYPE_LT_VTAP, HEADER_TYPE_LT_VTAP,
    HEADER_TYPE_LT_VTAP, HEADER_TYPE_LT_VTAP,    HEADER_TYPE_LT_VTAP, HEADER_TYPE_LT_VTAP,
    HEADER_TYPE_LT_VTAP, HEADER_TYPE_LT_VTAP,    HEADER_TYPE_LT_VTAP, HEADER_TYPE_LT_VTAP,
    HEADER_TYPE_LT_VTAP, HEADER_TYPE_LT_VTAP,    HEADER_TYPE_LT_VTAP,
};

std::string_view String(MessageType t);
MessageHeaderType HeaderType(MessageType t);

// Message header (BaseHeader).
inline constexpr int MESSAGE_FRAME_SIZE_OFFSET = 0;
inline constexpr int MESSAGE_TYPE_OFFSET = 4;
inline constexpr int MESSAGE_VALUE_OFFSET = 5;
inline constexpr int MESSAGE_HEADER_LEN = 5;
inline constexpr int MESSAGE_FRAME_SIZE_MAX = 512000;

// Flow header (FlowHeader) of HEADER_TYPE_LT_VTAP messages, counted from
// MESSAGE_VALUE_OFFSET.
inline constexpr int VERSION_OFFSET = 0;
inline constexpr int ENCODER_OFFSET = 2;
inline constexpr int TEAMID_OFFSET = 3;
inline constexpr int ORGID_OFFSET = 7;
inline constexpr int RESERVED1_OFFSET = 9;
inline constexpr int AGENTID_OFFSET = 11;
inline constexpr int FLOW_HEADER_LEN = 14;
inline constexpr uint16_t LATEST_VERSION = 0x8000;

inline constexpr int FLOW_VERSION_OFFSET = 0;
inline constexpr int FLOW_TEAMID_OFFSET = 4;
inline constexpr int FLOW_ORGID_OFFSET = 8;
inline constexpr int FLOW_VTAPID_OFFSET = 12;

}  // namespace ombrix::datatype
