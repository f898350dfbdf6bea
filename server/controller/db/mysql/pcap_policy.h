// PcapPolicy: the controller's database record of one pcap policy (table
// "pcap_policy"), as the client decodes it from the controller's JSON.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/document.h"
#include "base/json/value.h"
#include "base/json/write.h"
#include "server/common/local_time.h"
#include "server/common/time.h"

namespace ombrix::mysql {

struct PcapPolicy {
  int64_t ID = 0;
  std::string Name;
  int64_t State = 0;
  int64_t BusinessID = 0;   // not in JSON, not stored
  int64_t ACLID = 0;        // not in JSON, not stored
  std::string VtapIDs;      // not in JSON, not stored
  std::optional<int64_t> PayloadSlice;  // not in JSON, not stored
  int64_t PolicyACLGroupID = 0;         // not in JSON, not stored
  int64_t UserID = 0;
  servercommon::DateTime CreatedAt;
  servercommon::DateTime UpdatedAt;
  std::string Lcuuid;
  int64_t TeamID = 0;
  uint64_t SourceCaptureType = 0;
  std::string SourceComputeName;
  std::string SourceCluster;
  std::string SourceNamespace;
  std::string SourceWorkload;
  std::string SourcePodName;
  std::string SourceIP;
  uint64_t SourcePort = 0;
  std::string SourceProtocol;
  uint64_t DestCaptureType = 0;
  std::string DestComputeName;
  std::string DestCluster;
  std::string DestNamespace;
  std::string DestWorkload;
  std::string DestPodName;
  std::string DestIP;
  uint64_t DestPort = 0;
  std::string DestProtocol;
  uint64_t MaxPacketSize = 0;
  uint64_t CaptureDuration = 0;
  uint64_t DeletedAt = 0;  // stored, not in JSON
  std::optional<servercommon::LocalTime> SetupTime;

  static std::string_view TableName() { return "pcap_policy"; }
};

// One field of the record: its JSON key and database column (empty when
// it has none) and the column's type and rule.
struct FieldSpec {
  std::string_view field, jsonKey, column, rule;
};
const std::vector<FieldSpec>& PcapPolicyFields();

// Decodes a JSON list of policies by the record's JSON keys (other members
// are ignored; null gives an empty list). A value of the wrong kind or a
// date-time in the wrong form fails the whole list with the reason.
std::expected<std::vector<PcapPolicy>, std::string> DecodePcapPolicies(const json::Value& v);

// The "db.mysql" logger of this package, made at start.
void Init();

}  // namespace ombrix::mysql
