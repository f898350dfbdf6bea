// The controller REST client and the root-flag access every command uses.
//
// Interface
//   Server, GetServerInfo, GetTimeout, GetORGID   the root flags of a leaf
//   HTTPConf, HTTPOption, WithTimeout, WithORGID  per-request settings
//   CURLPerform, CURLPostFormData, CURLResponseRawJson, GetByFilter
//                                                 one REST exchange each
//   ConvertControllerAddrToPodIP, GetURLInfo, PrettyPrint, JsonFormat
//   ServerURL, URLHost, QueryEscape, PathEscape, IsIPLiteral
//                                                 the one URL builder
//
// Every request sends "Accept: application/json, text/plain",
// "X-User-Id: 1", "X-User-Type: 1", and "X-Org-Id" only with a non-zero
// WithORGID option. GET and DELETE carry their body like any other method.
// Nothing here prints except GetURLInfo and PrettyPrint.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/command/command.h"
#include "base/json/write.h"
#include "cli/ctl/common/const.h"

namespace ombrix::common {

using json::Document;
using json::Node;
using json::Value;

// The controller address from the root flags.
struct Server {
  std::string IP;        // --ip
  uint32_t Port = 0;     // --api-port, the REST API
  uint32_t RpcPort = 0;  // --rpc-port, gRPC
  uint32_t SvcPort = 0;  // --svc-port, a controller pod's HTTP port
};

// The name of the enumerated value a reply holds at `n` (see NumberString).
template <class E>
std::string EnumName(Node n) {
  return NumberString<E>(n.NumberTextOf());
}

// Reads --ip, --api-port, --rpc-port and --svc-port as `cmd` sees them.
Server GetServerInfo(command::Command& cmd);
// --timeout of `cmd` (a leaf's own timeout flag wins over the root's).
std::chrono::nanoseconds GetTimeout(command::Command& cmd);
// --org-id of `cmd`.
int GetORGID(command::Command& cmd);

struct HTTPConf {
  std::chrono::nanoseconds Timeout{0};  // 0: no time limit
  int ORGID = 0;                        // 0: no "X-Org-Id" header
};
using HTTPOption = std::function<void(HTTPConf&)>;
using HTTPOptions = std::vector<HTTPOption>;
HTTPOption WithTimeout(std::chrono::nanoseconds timeout);
HTTPOption WithORGID(int orgID);

// What a request function hands back: the reply and the error. `reply` is
// the parsed body, or the empty object where the failure falls back to it,
// or null with hasReply false where there is no reply at all. Nodes read
// from it live as long as the result.
struct RESTResult {
  Document reply;
  bool hasReply = false;
  std::optional<std::string> error;  // the text the command prints

  bool ok() const { return !error.has_value(); }
};

// One request with a JSON or pre-encoded body. A non-empty `textBody` goes
// out unchanged as "application/x-www-form-urlencoded" and `body` is
// ignored; otherwise `body` is sent as sorted-key JSON ("null" when
// nullptr) as "application/json". Errors: "curl (%s) failed, (%v)" (the
// exchange failed, a status other than 200 with the raw body, or an
// OPT_STATUS other than "SUCCESS"/empty with DESCRIPTION), "read (%s) body
// failed, (%v)", "parse (%s) body failed, (%v)".
RESTResult CURLPerform(std::string_view method, std::string_view url, const Value* body,
                       std::string_view textBody, const HTTPOptions& options = {});

// One POST of ready-made bytes (a multipart body) under the caller's content
// type, asking for "Connection: close"; reply rules as CURLPerform.
RESTResult CURLPostFormData(std::string_view url, std::string_view contentType,
                            std::string_view body, const HTTPOptions& options = {});

// One request without a body whose reply is plain JSON: OPT_STATUS is not
// looked at. A status other than 200 gives "curl (%s) failed, (%v %v)" with
// the status and DESCRIPTION. A 200 reply that is not JSON gives
// "parse (%s) body failed, (%v)" and the empty object.
RESTResult CURLResponseRawJson(std::string_view method, std::string_view url,
                               const HTTPOptions& options = {});

// Query pairs of GetByFilter; each value is the plain text to send.
using Filter = std::map<std::string, std::string>;

// A GET of `url` with "/" (when missing), "?" and the escaped filter pairs
// appended, through CURLPerform with `body` and no text body.
RESTResult GetByFilter(std::string_view url, const Value* body, const Filter& filter,
                       const HTTPOptions& options = {});

// The pod address of the controller reached at `addr`:`port`, from
// GET /v1/controllers/ (no organisation header) within `timeout` (0: none).
// The controller whose POD_IP, else whose IP, equals `addr` decides; its
// POD_IP must be non-empty and an IP literal. Errors: the request's error,
// "request (%s) get pod ip failed", "request (%s) get pod ip failed, pod ip
// (%s) is not an ip address".
std::expected<std::string, std::string> ConvertControllerAddrToPodIP(
    std::string_view addr, uint32_t port, std::chrono::nanoseconds timeout);

// GET of `path` on the --ip host and --api-port; prints the whole reply as
// sorted-key JSON indented by four, or the error on standard error.
command::Status GetURLInfo(command::Command& cmd, std::string_view path,
                           const HTTPOptions& options = {});

// Prints `v` as sorted-key JSON indented by four and a line feed.
void PrettyPrint(const Value& v);
void PrettyPrint(Node v);

// Re-indents JSON text by four per level; tokens keep their text.
std::expected<std::string, std::string> JsonFormat(std::string_view json);

// The LCUUID of the first record a lookup found, for the path of a change.
// An empty optional when DATA holds no record (anything but a list reads as
// an empty list); the error "<what> (<name>) has no lcuuid" when the record
// has none, so that no request goes out to an empty path segment.
std::expected<std::optional<std::string>, std::string> FoundLCUUID(Node data, std::string_view what,
                                                                   std::string_view name);

// The options of most leaf requests: --timeout and --org-id of `cmd`.
HTTPOptions LeafOptions(command::Command& cmd);

// --- URLs ---

// ServerURL of the --ip host and --api-port of `cmd`, followed by `path`.
std::string APIURL(command::Command& cmd, std::string_view path);

// "http://" + URLHost(host) + ":" + port, no trailing slash.
std::string ServerURL(std::string_view host, uint32_t port);
// The host as it goes into a URL: IPv6 literals in brackets.
std::string URLHost(std::string_view host);
// Escapes a query key or value: unreserved bytes stay, blank becomes "+",
// everything else %XX.
std::string QueryEscape(std::string_view text);
// Escapes one path segment: unreserved bytes and "$&+:=@" stay, everything
// else (blank, "/", "?", "#", "%", ...) becomes %XX.
std::string PathEscape(std::string_view text);
// Whether `text` is an IPv4 or IPv6 address literal (no brackets, no zone,
// no port). Hosts taken from replies must pass it before they go into a URL.
bool IsIPLiteral(std::string_view text);

}  // namespace ombrix::common
