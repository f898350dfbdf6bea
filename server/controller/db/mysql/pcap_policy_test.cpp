/*
 * Checks that DecodePcapPolicies fills fields by their JSON keys, keeps the full unsigned 64-bit
 * range and a date-time's own zone offset, turns a null list element into a default record, and
 * fails the whole list on any value of the wrong kind or a date-time in the wrong form.
 */
#include "server/controller/db/mysql/pcap_policy.h"

#include <gtest/gtest.h>

namespace ombrix::mysql {
namespace {

// Dereferences the parse result without checking it, so every literal passed here must be valid
// JSON.
json::Value json(std::string_view text) { return *json::ParseValue(text); }

TEST(PcapPolicy, DecodesByJsonKey) {
  auto list = DecodePcapPolicies(json(R"([
    {"ID":7,"NAME":"p","STATE":1,"SOURCE_CAPTURE_TYPE":1,"SOURCE_PORT":80,"SOURCE_CLUSTER":"c1",
     "CREATED_AT":"2024-01-01T08:00:00+08:00","UPDATED_AT":"2024-01-02T00:00:00Z",
     "SETUP_TIME":"","OTHER":[1],"MAX_PACKET_SIZE":18446744073709551615,"LCUUID":null},
    null])"));
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  const PcapPolicy& p = (*list)[0];
  EXPECT_EQ(p.ID, 7);
  EXPECT_EQ(p.Name, "p");
  EXPECT_EQ(p.SourcePort, 80u);
  EXPECT_EQ(p.MaxPacketSize, 18446744073709551615ull);
  EXPECT_EQ(servercommon::FormatRFC3339(p.CreatedAt), "2024-01-01T08:00:00+08:00");
  // An empty SETUP_TIME string still yields a value, the zero local time, rather than leaving the
  // optional empty.
  ASSERT_TRUE(p.SetupTime.has_value());
  EXPECT_EQ(p.SetupTime->String(), "0001-01-01 00:00:00");
  // The null second element decodes to a default record, so its CreatedAt stays zero.
  EXPECT_TRUE((*list)[1].CreatedAt.IsZero());
  EXPECT_EQ(PcapPolicy::TableName(), "pcap_policy");
  EXPECT_TRUE(DecodePcapPolicies(json("null"))->empty());
}

TEST(PcapPolicy, WrongKindsFailTheList) {
  for (const char* text : {R"([{"ID":"7"}])", R"([{"ID":1.5}])", R"([{"SOURCE_PORT":-1}])",
                           R"([{"NAME":3}])", R"([{"CREATED_AT":"2024-01-01 00:00:00"}])",
                           R"([{"SETUP_TIME":"2024-01-01T00:00:00Z"}])", R"({"ID":1})", "[5]"}) {
    EXPECT_FALSE(DecodePcapPolicies(json(text))) << text;
  }
}

}  // namespace
}  // namespace ombrix::mysql
