// Display tables of the controller's common package: filled once at start,
// read-only afterwards (safe to read from any thread). A key without an
// entry reads as the empty text or 0 through Lookup.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/document.h"
#include "base/json/value.h"

namespace ombrix::controller::common {

inline constexpr int VTAP_STATE_NOT_CONNECTED = 0;
inline constexpr int VTAP_STATE_NORMAL = 1;
inline constexpr int VTAP_STATE_DISABLE = 2;
inline constexpr int VTAP_STATE_PENDING = 3;

inline constexpr int KUBERNETES = 11;
inline constexpr int DEFAULT_DOMAIN_ICON = -3;

inline constexpr int TCP = 6;
inline constexpr int UDP = 17;

inline constexpr int TAPMODE_LOCAL = 0;
inline constexpr int TAPMODE_MIRROR = 1;
inline constexpr int TAPMODE_ANALYZER = 2;
inline constexpr int TAPMODE_DECAP = 3;

inline constexpr int PLUGIN_TYPE_WASM = 1;
inline constexpr int PLUGIN_TYPE_SO = 2;
inline constexpr int PLUGIN_TYPE_LUA = 3;

inline constexpr int ARCH_X86 = 1;
inline constexpr int ARCH_ARM = 2;

const std::map<int, std::string_view>& VTapStateToChinese();
const std::map<int, int>& DomainTypeToIconID();
const std::map<std::string_view, int>& ProtocolMap();
const std::map<int, std::string_view>& VtapTapModeName();
const std::map<int, std::string_view>& PluginTypeName();
const std::map<std::string_view, int>& archDict();
// The empty JSON object; absent when it could not be parsed.
const std::optional<json::Value>& errResponse();

// The entry of `key`, or the value type's empty value.
template <typename M, typename K>
typename M::mapped_type Lookup(const M& m, const K& key) {
  auto it = m.find(key);
  return it == m.end() ? typename M::mapped_type{} : it->second;
}

// Builds every table and the "common" logger in their order (each table is
// also built on first use).
void Init();

}  // namespace ombrix::controller::common
