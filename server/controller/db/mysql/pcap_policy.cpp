/*
 * Decodes a JSON array of objects into PcapPolicy records through a table of keyed readers, one
 * per JSON member, each writing a single field. Errors copy the "json: cannot unmarshal …" texts,
 * naming the kind of the bad value and the field. PcapPolicyFields lists every field with its JSON
 * key, column and column type. Fields listed there with an empty JSON key have no reader, so
 * decoding never sets them.
 */
#include "server/controller/db/mysql/pcap_policy.h"

#include <charconv>
#include <functional>

#include <fmt/format.h>

#include "server/libs/utils/logger.h"

namespace ombrix::mysql {
namespace {

using json::Kind;
using json::Value;

// The final return is reached only for a kind outside the six enumerators.
const char* kindName(const Value& v) {
  switch (v.kind()) {
    case Kind::null: return "null";
    case Kind::boolean: return "bool";
    case Kind::number: return "number";
    case Kind::string: return "string";
    case Kind::array: return "array";
    case Kind::object: return "object";
  }
  return "value";
}

// The number's own text is quoted: 1.5 under "ID" gives "json: cannot unmarshal number 1.5 into
// field PcapPolicy.ID of type int64".
std::string typeError(const Value& v, std::string_view key, std::string_view type) {
  std::string what = kindName(v);
  if (v.IsNumber()) what += " " + v.NumberTextOf();
  return fmt::format("json: cannot unmarshal {} into field PcapPolicy.{} of type {}", what, key,
                     type);
}

template <typename T>
std::optional<std::string> readInt(const Value& v, std::string_view key, T& out) {
  // A null member leaves the field as it was, with no error.
  if (v.IsNull()) return std::nullopt;
  // The reported type depends only on signedness, so a narrow unsigned field still reports
  // "uint64".
  const char* type = std::is_signed_v<T> ? "int64" : "uint64";
  if (!v.IsNumber()) return typeError(v, key, type);
  const std::string& t = v.NumberTextOf();
  T n{};
  // from_chars must consume the whole text: "1.5" stops at '.', "1e3" at 'e', "-1" fails for an
  // unsigned T and 70000 overflows a 16-bit T; each gives a type error.
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (ec != std::errc() || end != t.data() + t.size()) return typeError(v, key, type);
  // The field is written only after a full, in-range parse.
  out = n;
  return std::nullopt;
}

std::optional<std::string> readText(const Value& v, std::string_view key, std::string& out) {
  if (v.IsNull()) return std::nullopt;
  if (!v.IsString()) return typeError(v, key, "string");
  out = v.AsString();
  return std::nullopt;
}

// The key is unused: time errors do not name the field.
std::optional<std::string> readTime(const Value& v, std::string_view,
                                    servercommon::DateTime& out) {
  if (v.IsNull()) return std::nullopt;
  if (!v.IsString()) return std::string("Time.UnmarshalJSON: input is not a JSON string");
  auto t = servercommon::ParseRFC3339(v.AsString());
  if (!t) return t.error();
  out = *t;
  return std::nullopt;
}

// Unlike the other readers, null clears the field.
std::optional<std::string> readLocalTime(const Value& v, std::string_view,
                                         std::optional<servercommon::LocalTime>& out) {
  if (v.IsNull()) {
    out.reset();
    return std::nullopt;
  }
  // The value is re-serialized and handed to UnmarshalJSON as text; on failure the field stays
  // engaged with what emplace or an earlier value left.
  if (!out) out.emplace();
  return out->UnmarshalJSON(json::Write(v));
}

using Reader = std::function<std::optional<std::string>(const Value&, PcapPolicy&)>;

struct Member {
  std::string_view key;
  Reader read;
};

// KEY serves both as the table key and as the field name in error texts, so the two always agree.
#define INT_MEMBER(KEY, FIELD) \
  {KEY, [](const Value& v, PcapPolicy& p) { return readInt(v, KEY, p.FIELD); }}
#define TEXT_MEMBER(KEY, FIELD) \
  {KEY, [](const Value& v, PcapPolicy& p) { return readText(v, KEY, p.FIELD); }}

// Each reader writes its own field, so the order only decides which error is reported when several
// members are wrong.
const std::vector<Member>& members() {
  static const std::vector<Member> m = {
      INT_MEMBER("ID", ID),
      TEXT_MEMBER("NAME", Name),
      INT_MEMBER("STATE", State),
      INT_MEMBER("USER_ID", UserID),
      {"CREATED_AT", [](const Value& v, PcapPolicy& p) { return readTime(v, "CREATED_AT", p.CreatedAt); }},
      {"UPDATED_AT", [](const Value& v, PcapPolicy& p) { return readTime(v, "UPDATED_AT", p.UpdatedAt); }},
      TEXT_MEMBER("LCUUID", Lcuuid),
      INT_MEMBER("TEAM_ID", TeamID),
      INT_MEMBER("SOURCE_CAPTURE_TYPE", SourceCaptureType),
      TEXT_MEMBER("SOURCE_COMPUTE_NAME", SourceComputeName),
      TEXT_MEMBER("SOURCE_CLUSTER", SourceCluster),
      TEXT_MEMBER("SOURCE_NAMESPACE", SourceNamespace),
      TEXT_MEMBER("SOURCE_WORKLOAD", SourceWorkload),
      TEXT_MEMBER("SOURCE_POD_NAME", SourcePodName),
      TEXT_MEMBER("SOURCE_IP", SourceIP),
      INT_MEMBER("SOURCE_PORT", SourcePort),
      TEXT_MEMBER("SOURCE_PROTOCOL", SourceProtocol),
      INT_MEMBER("DEST_CAPTURE_TYPE", DestCaptureType),
      TEXT_MEMBER("DEST_COMPUTE_NAME", DestComputeName),
      TEXT_MEMBER("DEST_CLUSTER", DestCluster),
      TEXT_MEMBER("DEST_NAMESPACE", DestNamespace),
      TEXT_MEMBER("DEST_WORKLOAD", DestWorkload),
      TEXT_MEMBER("DEST_POD_NAME", DestPodName),
      TEXT_MEMBER("DEST_IP", DestIP),
      INT_MEMBER("DEST_PORT", DestPort),
      TEXT_MEMBER("DEST_PROTOCOL", DestProtocol),
      INT_MEMBER("MAX_PACKET_SIZE", MaxPacketSize),
      INT_MEMBER("CAPTURE_DURATION", CaptureDuration),
      {"SETUP_TIME", [](const Value& v, PcapPolicy& p) { return readLocalTime(v, "SETUP_TIME", p.SetupTime); }},
  };
  return m;
}

#undef INT_MEMBER
#undef TEXT_MEMBER

}  // namespace

// Each entry holds the field name, the upper-case JSON key used by members(), the column and its
// type. DeletedAt has a column but no key.
const std::vector<FieldSpec>& PcapPolicyFields() {
  static const std::vector<FieldSpec> f = {
      {"ID", "ID", "id", "int, primary key, not null"},
      {"Name", "NAME", "name", "varchar(64), not null"},
      {"State", "STATE", "state", "int, default 0"},
      {"BusinessID", "", "", ""},
      {"ACLID", "", "", ""},
      {"VtapIDs", "", "", ""},
      {"PayloadSlice", "", "", ""},
      {"PolicyACLGroupID", "", "", ""},
      {"UserID", "USER_ID", "user_id", "int, default null"},
      {"CreatedAt", "CREATED_AT", "created_at", "timestamp, not null, default CURRENT_TIMESTAMP"},
      {"UpdatedAt", "UPDATED_AT", "updated_at", "timestamp, not null, default CURRENT_TIMESTAMP"},
      {"Lcuuid", "LCUUID", "lcuuid", "varchar(64), default null"},
      {"TeamID", "TEAM_ID", "team_id", "int, default 1"},
      {"SourceCaptureType", "SOURCE_CAPTURE_TYPE", "source_capture_type", "tinyint unsigned, not null"},
      {"SourceComputeName", "SOURCE_COMPUTE_NAME", "source_compute_name", "varchar(64), not null"},
      {"SourceCluster", "SOURCE_CLUSTER", "source_cluster", "varchar(64), not null"},
      {"SourceNamespace", "SOURCE_NAMESPACE", "source_namespace", "varchar(64), not null"},
      {"SourceWorkload", "SOURCE_WORKLOAD", "source_workload", "varchar(64), not null"},
      {"SourcePodName", "SOURCE_POD_NAME", "source_pod_name", "varchar(64), not null"},
      {"SourceIP", "SOURCE_IP", "source_ip", "varchar(64), not null"},
      {"SourcePort", "SOURCE_PORT", "source_port", "smallint unsigned, default 0"},
      {"SourceProtocol", "SOURCE_PROTOCOL", "source_protocol", "varchar(16), not null"},
      {"DestCaptureType", "DEST_CAPTURE_TYPE", "dest_capture_type", "tinyint unsigned, not null"},
      {"DestComputeName", "DEST_COMPUTE_NAME", "dest_compute_name", "varchar(64), not null"},
      {"DestCluster", "DEST_CLUSTER", "dest_cluster", "varchar(64), not null"},
      {"DestNamespace", "DEST_NAMESPACE", "dest_namespace", "varchar(64), not null"},
      {"DestWorkload", "DEST_WORKLOAD", "dest_workload", "varchar(64), not null"},
      {"DestPodName", "DEST_POD_NAME", "dest_pod_name", "varchar(64), not null"},
      {"DestIP", "DEST_IP", "dest_ip", "varchar(64), not null"},
      {"DestPort", "DEST_PORT", "dest_port", "smallint unsigned, default 0"},
      {"DestProtocol", "DEST_PROTOCOL", "dest_protocol", "varchar(16), not null"},
      {"MaxPacketSize", "MAX_PACKET_SIZE", "max_packet_size", "bigint unsigned, default 1500"},
      {"CaptureDuration", "CAPTURE_DURATION", "capture_duration", "bigint unsigned, default 100"},
      {"DeletedAt", "", "deleted_at", "bigint unsigned, default 0"},
      {"SetupTime", "SETUP_TIME", "setup_time", "timestamp, default null"},
  };
  return f;
}

std::expected<std::vector<PcapPolicy>, std::string> DecodePcapPolicies(const Value& v) {
  std::vector<PcapPolicy> out;
  // null decodes to an empty list, not an error.
  if (v.IsNull()) return out;
  if (!v.IsArray()) {
    return std::unexpected(
        fmt::format("json: cannot unmarshal {} into a list of PcapPolicy", kindName(v)));
  }
  // Reserving for all items is correct because an item is appended on every pass that does not
  // return early.
  out.reserve(v.Size());
  for (const Value& item : v.Items()) {
    PcapPolicy p;
    // A null item becomes a default PcapPolicy in the list.
    if (!item.IsNull()) {
      if (!item.IsObject()) {
        return std::unexpected(
            fmt::format("json: cannot unmarshal {} into a PcapPolicy", kindName(item)));
      }
      for (const Member& m : members()) {
        // Absent keys keep the field's default, and JSON members not in the table are never read.
        if (!item.Has(m.key)) continue;
        // The first failing member ends the whole decode, and records decoded so far are
        // discarded.
        if (auto err = m.read(item[m.key], p)) return std::unexpected(*err);
      }
    }
    out.push_back(std::move(p));
  }
  return out;
}

// Asks for the "db.mysql" logger, which is a different name from the "db.mysql.common" logger that
// Log returns, and drops the handle.
void Init() { utils::NamedLogger("db.mysql"); }

}  // namespace ombrix::mysql
