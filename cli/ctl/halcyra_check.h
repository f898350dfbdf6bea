// halcyra.check: what the controller's agent-synchronisation service would
// hand to an agent, over gRPC.
//
// Interface
//   ParamData, paramData   the group's flags and the connection's address,
//                          filled by flag parsing and getConn.
//   Conn, getConn          one plaintext connection to --ip:--rpc-port with
//                          the root --timeout as every call's deadline.
//   JsonFormat             one numbered item line.
//   formatString, formatEntries, formatGlobalEntry, formatRealEntry,
//   formatRVEntry          the text items of the reply records.
//   MacText, IPv4Text, LocalTimeText
//                          the value texts those items use.
// The group itself is RegisterHalcyraCommand (groups.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

#include "base/command/command.h"
#include "message/pelorin/pelorin.pb.h"

namespace ombrix::ctl {

struct ParamData {
  std::string CtrlIP;
  std::string CtrlMac;
  std::string GroupID;
  std::string ClusterID;
  std::string TeamID;
  std::string RpcIP;
  std::string RpcPort;
  std::string Type;
  std::string PluginType;
  std::string PluginName;
  uint32_t OrgID = 0;

  // "{CtrlIP:... CtrlMac:... ... OrgID:1}": every field in declaration
  // order, texts unquoted.
  std::string Text() const;
};

// The one process-wide instance.
ParamData& paramData();

// One connection of a leaf run; closed when dropped.
struct Conn {
  std::shared_ptr<grpc::Channel> cc;
  std::string target;                  // "host:port" or "[v6]:port"
  std::chrono::nanoseconds timeout{};  // 0: calls wait without limit

  // A fresh context for one call (or one whole stream) with the deadline.
  std::unique_ptr<grpc::ClientContext> Context() const;
};

// Reads --ip, --rpc-port and --org-id into paramData and dials. Prints why
// and gives none when no connection can be made.
std::optional<Conn> getConn(command::Command& cmd);

// "\t<index>: <json>\n".
std::string JsonFormat(size_t index, std::string_view json);

std::string formatString(const pelorin::Interface& i);
std::string formatEntries(const pelorin::GPIDSyncEntry& e);
std::string formatGlobalEntry(const pelorin::GlobalGPIDEntry& e);
std::string formatRealEntry(const pelorin::RealClientToRealServer& e);
std::string formatRVEntry(const pelorin::RipToVip& e);

// "00:16:3e:11:22:33" from the low 48 bits.
std::string MacText(uint64_t mac);
// Dotted decimal, the first byte in the most significant bits.
std::string IPv4Text(uint32_t ip);
// "2006-01-02 15:04:05" of seconds since 1970 UTC, in the local time zone.
std::string LocalTimeText(int64_t seconds);

}  // namespace ombrix::ctl
