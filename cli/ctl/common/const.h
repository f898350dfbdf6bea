// Name tables of the controller's small integer kinds, the selectable value
// lists, the cloud resource type names and the default time limit.
//
// String of a value outside its table is the type name and the number:
// "DomainType(3)", "VtapState(-1)".
#pragma once

#include <array>
#include <chrono>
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
// String of a value read from a reply number's text (`value` being what
// the text reads as): a whole number beyond 64 bits keeps the digits
// received, "VtapState(18446744073709551616)". Defined for the eight kinds.
template <class E>
std::string NumberString(std::string_view text, int64_t value);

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
