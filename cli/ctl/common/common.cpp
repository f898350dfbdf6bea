/*
 * Sends REST requests to the controller, turns each outcome into a RESTResult, and builds the URLs
 * those requests go to. Options are closures applied in order to an HTTPConf, which supplies the
 * timeout and the org id that baseHeaders turns into a header. internal::Exchange performs the
 * request. CURLPerform and CURLPostFormData share envelope, which also checks the OPT_STATUS
 * field. CURLResponseRawJson has its own rules: it keeps a parsed body whatever the status and
 * puts the status code in the error. The escaping and host helpers shape every URL that carries
 * user or reply text.
 */
#include "cli/ctl/common/common.h"

#include <arpa/inet.h>

#include <fmt/format.h>

#include "base/command/output.h"
#include "cli/ctl/common/http_exchange.h"

namespace ombrix::common {
namespace {

using json::KeyOrder;
using json::WriteOptions;

// Options run in list order, so a later WithTimeout overrides an earlier one; empty function
// objects are skipped.
HTTPConf apply(const HTTPOptions& options) {
  HTTPConf conf;
  for (const auto& o : options) {
    if (o) o(conf);
  }
  return conf;
}

// The headers every request carries, "X-Org-Id" only for a non-zero ORGID.
std::vector<std::string> baseHeaders(const HTTPConf& conf, std::string_view contentType) {
  std::vector<std::string> h;
  // --org-id is unsigned 32-bit; GetORGID hands it over as an int.
  if (conf.ORGID != 0) h.push_back(fmt::format("X-Org-Id: {}", static_cast<uint32_t>(conf.ORGID)));
  if (!contentType.empty()) h.push_back(fmt::format("Content-Type: {}", contentType));
  h.emplace_back("Accept: application/json, text/plain");
  h.emplace_back("X-User-Id: 1");
  h.emplace_back("X-User-Type: 1");
  return h;
}

// The empty object with hasReply true lets callers read fields of the reply after an error without
// a null check.
RESTResult fallback(std::string error) {
  return RESTResult{Document::EmptyObject(), true, std::move(error)};
}

// What failed before a status worth reading arrived, if anything.
std::optional<std::string> exchangeFault(std::string_view url, const internal::HTTPExchange& ex) {
  // Checked in this order: transport error, then body read error, then redirect; the first one
  // present is the message.
  if (ex.transportError) return fmt::format("curl ({}) failed, ({})", url, *ex.transportError);
  if (ex.readError) return fmt::format("read ({}) body failed, ({})", url, *ex.readError);
  if (ex.redirect) return fmt::format("curl ({}) failed, (redirect to {} not followed)", url, *ex.redirect);
  return std::nullopt;
}

// The reply rules shared by CURLPerform and CURLPostFormData.
RESTResult envelope(std::string_view url, internal::HTTPExchange ex) {
  // A request that could not be built returns a null document with hasReply false, the only case
  // here with no reply at all.
  if (ex.buildError) return RESTResult{Document(), false, std::move(ex.buildError)};
  if (auto fault = exchangeFault(url, ex)) return fallback(std::move(*fault));
  // A status other than 200 reports the raw body, whether it is JSON or not.
  if (ex.status != 200) return fallback(fmt::format("curl ({}) failed, ({})", url, ex.body));
  auto parsed = json::Parse(std::move(ex.body));
  if (!parsed) return fallback(fmt::format("parse ({}) body failed, ({})", url, parsed.error()));
  RESTResult r{std::move(*parsed), true, std::nullopt};
  std::string_view status = r.reply["OPT_STATUS"].AsString();
  // A missing or empty OPT_STATUS counts as success; any other value keeps the parsed reply but
  // adds the DESCRIPTION as the error.
  if (!status.empty() && status != "SUCCESS") {
    r.error = fmt::format("curl ({}) failed, ({})", url, r.reply["DESCRIPTION"].AsString());
  }
  return r;
}

}  // namespace

Server GetServerInfo(command::Command& cmd) {
  return Server{cmd.GetString("ip"), cmd.GetUint32("api-port"), cmd.GetUint32("rpc-port"),
                cmd.GetUint32("svc-port")};
}

std::chrono::nanoseconds GetTimeout(command::Command& cmd) { return cmd.GetDuration("timeout"); }

int GetORGID(command::Command& cmd) { return static_cast<int>(cmd.GetUint32("org-id")); }

HTTPOption WithTimeout(std::chrono::nanoseconds timeout) {
  return [timeout](HTTPConf& c) { c.Timeout = timeout; };
}

HTTPOption WithORGID(int orgID) {
  return [orgID](HTTPConf& c) { c.ORGID = orgID; };
}

RESTResult CURLPerform(std::string_view method, std::string_view url, const Value* body,
                       std::string_view textBody, const HTTPOptions& options) {
  HTTPConf conf = apply(options);
  std::string payload;
  std::string_view contentType;
  // A text body wins: when it is non-empty, `body` is ignored even if non-null.
  if (!textBody.empty()) {
    payload.assign(textBody);
    contentType = "application/x-www-form-urlencoded";
  } else {
    payload = body ? json::Write(*body) : std::string("null");
    contentType = "application/json";
  }
  internal::HTTPRequest req{method, url, baseHeaders(conf, contentType), payload, conf.Timeout};
  return envelope(url, internal::Exchange(req));
}

RESTResult CURLPostFormData(std::string_view url, std::string_view contentType,
                            std::string_view body, const HTTPOptions& options) {
  HTTPConf conf = apply(options);
  auto headers = baseHeaders(conf, contentType);
  // Appended after the base headers, so the caller's content type comes before it.
  headers.emplace_back("Connection: close");
  internal::HTTPRequest req{"POST", url, std::move(headers), body, conf.Timeout};
  return envelope(url, internal::Exchange(req));
}

RESTResult CURLResponseRawJson(std::string_view method, std::string_view url,
                               const HTTPOptions& options) {
  HTTPConf conf = apply(options);
  internal::HTTPRequest req{method, url, baseHeaders(conf, ""), std::nullopt, conf.Timeout};
  internal::HTTPExchange ex = internal::Exchange(req);
  // Unlike envelope, a build error here falls back to the empty object with hasReply true.
  if (ex.buildError) return fallback(std::move(*ex.buildError));
  if (auto fault = exchangeFault(url, ex)) return fallback(std::move(*fault));
  // Parsing happens before the status check so a failed reply can still supply its DESCRIPTION.
  auto parsed = json::Parse(std::move(ex.body));
  if (ex.status == 200) {
    // Callers use the reply unchecked when there is no error: a body that is
    // not JSON must be an error, not an empty success.
    if (!parsed) return fallback(fmt::format("parse ({}) body failed, ({})", url, parsed.error()));
    return RESTResult{std::move(*parsed), true, std::nullopt};
  }
  std::string description = parsed ? std::string(parsed->Get("DESCRIPTION").AsString()) : std::string();
  RESTResult r;
  if (parsed) {
    r.reply = std::move(*parsed);
    r.hasReply = true;
  }
  // For a 404 whose body has DESCRIPTION "x": "curl (url) failed, (404 x)". A body that is not
  // JSON leaves the reply null, with hasReply false and an empty description.
  r.error = fmt::format("curl ({}) failed, ({} {})", url, ex.status, description);
  return r;
}

RESTResult GetByFilter(std::string_view url, const Value* body, const Filter& filter,
                       const HTTPOptions& options) {
  std::string full(url);
  // For "/v1/x" and filter {a: "b c"} the URL becomes "/v1/x/?a=b+c"; an empty filter still leaves
  // a trailing "?". Pairs go out in key order, because Filter is a std::map.
  if (!full.ends_with('/')) full += '/';
  full += '?';
  bool first = true;
  for (const auto& [k, v] : filter) {
    if (!first) full += '&';
    first = false;
    full += QueryEscape(k);
    full += '=';
    full += QueryEscape(v);
  }
  return CURLPerform("GET", full, body, "", options);
}

std::expected<std::string, std::string> ConvertControllerAddrToPodIP(
    std::string_view addr, uint32_t port, std::chrono::nanoseconds timeout) {
  std::string url = ServerURL(addr, port) + "/v1/controllers/";
  // No org id option here, so this lookup never sends "X-Org-Id".
  RESTResult r = CURLResponseRawJson("GET", url, {WithTimeout(timeout)});
  if (!r.ok()) return std::unexpected(std::move(*r.error));
  for (Node controller : r.reply["DATA"].Items()) {
    std::string_view podIP = controller["POD_IP"].AsString();
    // The first controller whose POD_IP or IP equals `addr` decides; later ones are never looked
    // at.
    if (podIP != addr && controller["IP"].AsString() != addr) continue;
    // A matching controller without a POD_IP ends the search with the generic error.
    if (podIP.empty()) break;
    // The pod address becomes the host of the next request.
    if (!IsIPLiteral(podIP)) {
      return std::unexpected(
          fmt::format("request ({}) get pod ip failed, pod ip ({}) is not an ip address", url, podIP));
    }
    return std::string(podIP);
  }
  return std::unexpected(fmt::format("request ({}) get pod ip failed", url));
}

command::Status GetURLInfo(command::Command& cmd, std::string_view path,
                           const HTTPOptions& options) {
  Server server = GetServerInfo(cmd);
  std::string url = ServerURL(server.IP, server.Port) + std::string(path);
  // Through CURLPerform, so this GET carries the body "null" as application/json and has its
  // OPT_STATUS checked.
  RESTResult r = CURLPerform("GET", url, nullptr, "", options);
  if (!r.ok()) {
    command::Err(*r.error + "\n");
    return command::Status::failed;
  }
  PrettyPrint(r.reply);
  return command::Status::ok;
}

std::expected<std::optional<std::string>, std::string> FoundLCUUID(Node data, std::string_view what,
                                                                   std::string_view name) {
  // Only the first record is consulted; any further matches are ignored.
  if (data.Len() == 0) return std::nullopt;
  std::string_view lcuuid = data.At(0).Get("LCUUID").AsString();
  if (lcuuid.empty()) return std::unexpected(fmt::format("{} ({}) has no lcuuid", what, name));
  return std::string(lcuuid);
}

void PrettyPrint(const Value& v) {
  // The JSON is streamed piece by piece to standard output, not built into one string first.
  json::WriteStream(v, WriteOptions{.indent = "    "}, [](std::string_view piece) { command::Out(piece); });
  command::Out("\n");
}

void PrettyPrint(Node v) {
  json::WriteStream(v, WriteOptions{.indent = "    "}, [](std::string_view piece) { command::Out(piece); });
  command::Out("\n");
}

std::expected<std::string, std::string> JsonFormat(std::string_view json) {
  return json::Reindent(json, "", "    ");
}

std::string URLHost(std::string_view host) {
  if (host.find(':') != std::string_view::npos && !host.starts_with('[')) {
    return fmt::format("[{}]", host);
  }
  return std::string(host);
}

std::string ServerURL(std::string_view host, uint32_t port) {
  return fmt::format("http://{}:{}", URLHost(host), port);
}

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

void percent(std::string& out, unsigned char c) {
  constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  // High nibble first: '/' (0x2F) becomes "%2F".
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

}  // namespace

std::string QueryEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out += ch;
    } else if (c == ' ') {
      // Only the query form turns a blank into "+"; PathEscape turns it into "%20".
      out += '+';
    } else {
      percent(out, c);
    }
  }
  return out;
}

std::string PathEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (unreserved(c) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@') {
      out += ch;
    } else {
      percent(out, c);
    }
  }
  return out;
}

bool IsIPLiteral(std::string_view text) {
  // INET6_ADDRSTRLEN bounds the longest valid literal. An embedded NUL is refused because c_str()
  // would cut the text there and could let a prefix pass the check.
  if (text.empty() || text.size() > INET6_ADDRSTRLEN || text.find('\0') != text.npos) return false;
  std::string s(text);
  unsigned char buf[sizeof(struct in6_addr)];
  // The 16-byte buffer fits either family; only a full match under one family counts as a literal.
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

HTTPOptions LeafOptions(command::Command& cmd) {
  // Both values are read from `cmd`, so a leaf's own --timeout applies.
  return {WithTimeout(GetTimeout(cmd)), WithORGID(GetORGID(cmd))};
}

std::string APIURL(command::Command& cmd, std::string_view path) {
  Server server = GetServerInfo(cmd);
  return ServerURL(server.IP, server.Port) + std::string(path);
}

}  // namespace ombrix::common
