/*
 * Builds the controller's display and lookup tables as function-local statics, each filled on its
 * first call and handed out by const reference, so every later call sees the same map. The
 * language initializes each static once, even when first calls race. Init only calls every
 * accessor in turn, so the tables exist from start-up, and then asks for the "common" logger.
 */
#include "server/controller/common/common.h"

#include "server/libs/utils/logger.h"

namespace ombrix::controller::common {

const std::map<int, std::string_view>& VTapStateToChinese() {
  static const std::map<int, std::string_view> m = {
      {VTAP_STATE_NOT_CONNECTED, "失联"},
      {VTAP_STATE_NORMAL, "运行"},
      {VTAP_STATE_DISABLE, "禁用"},
      {VTAP_STATE_PENDING, "未注册"},
  };
  return m;
}

const std::map<int, int>& DomainTypeToIconID() {
  // Only KUBERNETES has an icon here; through Lookup any other domain type reads as 0.
  static const std::map<int, int> m = {{KUBERNETES, 14}};
  return m;
}

const std::map<std::string_view, int>& ProtocolMap() {
  // Keys match exactly and are upper-case, so "tcp" has no entry.
  static const std::map<std::string_view, int> m = {{"TCP", TCP}, {"UDP", UDP}};
  return m;
}

const std::map<int, std::string_view>& VtapTapModeName() {
  static const std::map<int, std::string_view> m = {
      {TAPMODE_LOCAL, "本地"},
      {TAPMODE_MIRROR, "镜像"},
      {TAPMODE_ANALYZER, "专属"},
      {TAPMODE_DECAP, "隧道解封装"},
  };
  return m;
}

const std::map<int, std::string_view>& PluginTypeName() {
  // PLUGIN_TYPE_LUA has no name, so Lookup gives an empty view for it.
  static const std::map<int, std::string_view> m = {{PLUGIN_TYPE_WASM, "wasm"},
                                                     {PLUGIN_TYPE_SO, "so"}};
  return m;
}

const std::optional<json::Value>& errResponse() {
  // Parses "{}" once; if parsing fails the value stays nullopt for the life of the process, so
  // callers must test has_value before use.
  static const std::optional<json::Value> v = []() -> std::optional<json::Value> {
    auto parsed = json::ParseValue("{}");
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  }();
  return v;
}

const std::map<std::string_view, int>& archDict() {
  // Several spellings share one architecture value, and matching is exact: "arm64" or "x86_64" are
  // misses. The keys view string literals, so they never dangle.
  static const std::map<std::string_view, int> m = {
      {"x86", ARCH_X86},   {"amd64", ARCH_X86}, {"i686", ARCH_X86},
      {"i386", ARCH_X86},  {"aarch", ARCH_ARM}, {"arm", ARCH_ARM},
  };
  return m;
}

// The order of the calls only decides which table is built first; each accessor would build its
// table on first use anyway.
void Init() {
  VTapStateToChinese();
  DomainTypeToIconID();
  ProtocolMap();
  VtapTapModeName();
  PluginTypeName();
  errResponse();
  archDict();
  // The returned logger handle is dropped.
  utils::NamedLogger("common");
}

}  // namespace ombrix::controller::common
