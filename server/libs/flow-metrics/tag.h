// Observation points (tap sides) of flows and spans.
//
// Interface
//   TAPSideEnum          the 8-bit point: low three bits the side (client,
//                        server, local), upper five its SideType.
//   TAPSideEnumsString   the 51 names, indexed by value (unnamed ones empty).
//   String               the name of a value; empty for unnamed values and
//                        for anything from 51 up.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace ombrix::flow_metrics {

enum class SideType : uint8_t {
  NodeSide = 8,
  HypervisorSide = 16,
  GatewayHypervisorSide = 24,
  GatewaySide = 32,
  ProcessSide = 40,
  AppSide = 48,
};

inline constexpr uint8_t CLIENT_SERVER_MASK = 7;
inline constexpr uint8_t SIDE_TYPE_MASK = 248;

enum class TAPSideEnum : uint8_t {
  Rest = 0,
  Client = 1,
  Server = 2,
  Local = 4,
  ClientNode = 9,
  ServerNode = 10,
  ClientHypervisor = 17,
  ServerHypervisor = 18,
  ClientGatewayHypervisor = 25,
  ServerGatewayHypervisor = 26,
  ClientGateway = 33,
  ServerGateway = 34,
  ClientProcess = 41,
  ServerProcess = 42,
  App = 48,
  ClientApp = 49,
  ServerApp = 50,
};

inline constexpr size_t TAP_SIDE_NAME_COUNT = 51;

inline constexpr std::array<std::string_view, TAP_SIDE_NAME_COUNT> TAPSideEnumsString = [] {
  std::array<std::string_view, TAP_SIDE_NAME_COUNT> t{};
  t[0] = "rest";
  t[1] = "c";
  t[2] = "s";
  t[4] = "local";
  t[9] = "c-nd";
  t[10] = "s-nd";
  t[17] = "c-hv";
  t[18] = "s-hv";
  t[25] = "c-gw-hv";
  t[26] = "s-gw-hv";
  t[33] = "c-gw";
  t[34] = "s-gw";
  t[41] = "c-p";
  t[42] = "s-p";
  t[48] = "app";
  t[49] = "c-app";
  t[50] = "s-app";
  return t;
}();

std::string_view String(TAPSideEnum side);

}  // namespace ombrix::flow_metrics
