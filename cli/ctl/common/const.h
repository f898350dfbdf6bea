// Name tables of the controller's small integer kinds, the selectable value
// lists, the cloud resource type names and the default time limit.
//
// String of a value outside its table is the type name and the number:
// "DomainType(3)", "VtapState(-1)".
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ombrix::common {

enum DomainType : int64_t {
  DOMAIN_TYPE_UNKNOWN = -1,
  DOMAIN_TYPE_OPENSTACK = 1,
  DOMAIN_TYPE_VSPHERE = 2,
  DOMAIN_TYPE_TENCENT = 4,
  DOMAIN_TYPE_FILEREADER = 5,
  DOMAIN_TYPE_AWS = 6,
  DOMAIN_TYPE_ALIYUN = 9,
  DOMAIN_TYPE_HUAWEI_PRIVATE = 10,
  DOMAIN_TYPE_KUBERNETES = 11,
  DOMAIN_TYPE_SIMULATION = 12,
  DOMAIN_TYPE_HUAWEI = 13,
  DOMAIN_TYPE_QINGCLOUD = 14,
  DOMAIN_TYPE_QINGCLOUD_PRIVATE = 15,
  DOMAIN_TYPE_AZURE = 18,
  DOMAIN_TYPE_APSARA_STACK = 19,
  DOMAIN_TYPE_TENCENT_TCE = 20,
  DOMAIN_TYPE_AGENT_SYNC = 23,
  DOMAIN_TYPE_MICROSOFT_ACS = 24,
  DOMAIN_TYPE_BAIDU_BCE = 25,
  DOMAIN_TYPE_ESHORE = 26,
  DOMAIN_TYPE_CLOUD_TOWER = 27,
  DOMAIN_TYPE_NFVO = 28,
  DOMAIN_TYPE_SUGON = 29,
  DOMAIN_TYPE_VOLCENGINE = 30,
  DOMAIN_TYPE_H3C = 31,
};

enum DomainEnabled : int64_t {
  DOMAIN_ENABLED_DISABLE = 0,
  DOMAIN_ENABLED_ENABLE = 1,
};

enum DomainState : int64_t {
  DOMAIN_STATE_NORMAL = 1,
  DOMAIN_STATE_EXCEPTION = 3,
  DOMAIN_STATE_WARN = 4,
};

enum VtapState : int64_t {
  VTAP_STATE_NOT_CONNECTED = 0,
  VTAP_STATE_NORMAL = 1,
  VTAP_STATE_DISABLE = 2,
  VTAP_STATE_PENDING = 3,
};

enum VtapType : int64_t {
  VTAP_TYPE_KVM = 1,
  VTAP_TYPE_ESXI = 2,
  VTAP_TYPE_WORKLOAD_V = 3,
  VTAP_TYPE_WORKLOAD_P = 5,
  VTAP_TYPE_DEDICATED = 6,
  VTAP_TYPE_POD_HOST = 7,
  VTAP_TYPE_POD_VM = 8,
  VTAP_TYPE_TUNNEL_DECAPSULATION = 9,
  VTAP_TYPE_HYPER_V = 10,
  VTAP_TYPE_K8S_SIDECAR = 12,
};

enum VtapTapMode : int64_t {
  VTAP_TAP_MODE_LOCAL = 0,
  VTAP_TAP_MODE_MIRROR = 1,
  VTAP_TAP_MODE_DEDICATED = 2,
};

enum PluginType : int64_t {
  PLUGIN_TYPE_WASM = 1,
  PLUGIN_TYPE_SO = 2,
  PLUGIN_TYPE_LUA = 3,
};

enum PluginUser : int64_t {
  PLUGIN_USER_AGENT = 1,
  PLUGIN_USER_SERVER = 2,
};

std::string String(DomainType v);
std::string String(DomainEnabled v);
std::string String(DomainState v);
std::string String(VtapState v);
std::string String(VtapType v);
std::string String(VtapTapMode v);
std::string String(PluginType v);
std::string String(PluginUser v);

// A reply number's text read exactly, for a name lookup. `fits`: an
// integer int64_t holds, in `value` (also 0 for the empty text, which is
// what a missing member or one of another kind reads as); `beyond`: an
// integer past 64 bits, `text` its decimal digits with "-" when negative
// ("1e20" gives "100000000000000000000"); `other`: a fraction ("7.9",
// "-0.5"), an integer of more than kMaxSpelledDigits digits ("1E400") or
// text that is no JSON number, `text` as received.
struct ReplyNumber {
  enum class Kind { fits, beyond, other };
  Kind kind = Kind::fits;
  int64_t value = 0;
  std::string text;
};
// Integers are written out up to the width of the largest double
// (1.8e308): whatever a float-based writer may send. Past that the text
// is printed as received rather than expanded into a string as long as a
// hostile exponent asks for.
inline constexpr std::size_t kMaxSpelledDigits = 309;
ReplyNumber ReadReplyNumber(std::string_view text);

// String of a value given as a reply number's text: the table's name of
// an integer that fits, else the type name with the integer in decimal, or
// with the text as received (see ReadReplyNumber): "VtapType(0)" only for
// a value of 0, "VtapState(100000000000000000000)" for "1e20",
// "VtapType(7.9)". Defined for the eight kinds.
template <class E>
std::string NumberString(std::string_view text);

// The selectable domain kinds, ascending (every DomainType but UNKNOWN).
inline constexpr std::array<DomainType, 24> DomainTypes = {
    DOMAIN_TYPE_OPENSTACK,     DOMAIN_TYPE_VSPHERE,           DOMAIN_TYPE_TENCENT,
    DOMAIN_TYPE_FILEREADER,    DOMAIN_TYPE_AWS,               DOMAIN_TYPE_ALIYUN,
    DOMAIN_TYPE_HUAWEI_PRIVATE, DOMAIN_TYPE_KUBERNETES,       DOMAIN_TYPE_SIMULATION,
    DOMAIN_TYPE_HUAWEI,        DOMAIN_TYPE_QINGCLOUD,         DOMAIN_TYPE_QINGCLOUD_PRIVATE,
    DOMAIN_TYPE_AZURE,         DOMAIN_TYPE_APSARA_STACK,      DOMAIN_TYPE_TENCENT_TCE,
    DOMAIN_TYPE_AGENT_SYNC,    DOMAIN_TYPE_MICROSOFT_ACS,     DOMAIN_TYPE_BAIDU_BCE,
    DOMAIN_TYPE_ESHORE,        DOMAIN_TYPE_CLOUD_TOWER,       DOMAIN_TYPE_NFVO,
    DOMAIN_TYPE_SUGON,         DOMAIN_TYPE_VOLCENGINE,        DOMAIN_TYPE_H3C,
};

inline constexpr std::array<VtapTapMode, 3> VtapTapModes = {
    VTAP_TAP_MODE_LOCAL, VTAP_TAP_MODE_MIRROR, VTAP_TAP_MODE_DEDICATED};

// The keys of the controller's cloud resource data, in its order.
inline constexpr std::array<std::string_view, 44> RESOURCE_TYPES = {
    "SubDomains",     "Regions",           "AZs",
    "Hosts",          "VMs",               "VPCs",
    "Networks",       "Subnets",           "VRouters",
    "RoutingTables",  "DHCPPorts",         "SecurityGroups",
    "SecurityGroupRules", "VMSecurityGroups", "NATGateways",
    "NATRules",       "NATVMConnections",  "LBs",
    "LBListeners",    "LBTargetServers",   "LBVMConnections",
    "PeerConnections", "CENs",             "RedisInstances",
    "RDSInstances",   "VInterfaces",       "IPs",
    "FloatingIPs",    "PodClusters",       "PodNodes",
    "VMPodNodeConnections", "PodNamespaces", "PodGroups",
    "PodReplicaSets", "Pods",              "PodServices",
    "PodServicePorts", "PodGroupPorts",    "PodIngresses",
    "PodIngressRules", "PodIngressRuleBackends", "Processes",
    "PrometheusTargets", "VIPs",
};

// The time limit of a request where a command sets its own.
inline constexpr std::chrono::nanoseconds DefaultTimeout = std::chrono::seconds(30);

// The first of DomainTypes whose name equals `name` exactly, else
// DOMAIN_TYPE_UNKNOWN.
DomainType GetDomainTypeByName(std::string_view name);
// The first of VtapTapModes whose name equals `name` exactly, else
// VTAP_TAP_MODE_LOCAL.
VtapTapMode GetVtapTapModeByName(std::string_view name);

}  // namespace ombrix::common
