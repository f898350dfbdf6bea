#include "cli/ctl/common/common.h"

namespace ombrix::common {
// Interface stub; the implementation follows.
Server GetServerInfo(command::Command&) { return {}; }
std::chrono::nanoseconds GetTimeout(command::Command&) { return {}; }
int GetORGID(command::Command&) { return 0; }
HTTPOption WithTimeout(std::chrono::nanoseconds t) {
  return [t](HTTPConf& c) { c.Timeout = t; };
}
HTTPOption WithORGID(int id) {
  return [id](HTTPConf& c) { c.ORGID = id; };
}
RESTResult CURLPerform(std::string_view, std::string_view, const Value*, std::string_view,
                       const HTTPOptions&) { return {}; }
RESTResult CURLPostFormData(std::string_view, std::string_view, std::string_view,
                            const HTTPOptions&) { return {}; }
RESTResult CURLResponseRawJson(std::string_view, std::string_view, const HTTPOptions&) { return {}; }
RESTResult GetByFilter(std::string_view, const Value*, const Filter&, const HTTPOptions&) { return {}; }
std::expected<std::string, std::string> ConvertControllerAddrToPodIP(std::string_view, uint32_t,
                                                                     std::chrono::nanoseconds) {
  return std::unexpected("todo");
}
command::Status GetURLInfo(command::Command&, std::string_view, const HTTPOptions&) {
  return command::Status::failed;
}
void PrettyPrint(const Value&) {}
std::expected<std::string, std::string> JsonFormat(std::string_view) { return std::unexpected("todo"); }
std::string ServerURL(std::string_view, uint32_t) { return {}; }
std::string URLHost(std::string_view h) { return std::string(h); }
std::string QueryEscape(std::string_view t) { return std::string(t); }
std::string PathEscape(std::string_view t) { return std::string(t); }
bool IsIPLiteral(std::string_view) { return false; }
}  // namespace ombrix::common
