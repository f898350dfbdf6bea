/*
 * Checks names and header kinds at both ends of the tables and just past them, plus the combined
 * header length.
 */
#include "server/libs/datatype/murvel-message.h"

#include <gtest/gtest.h>

namespace ombrix::datatype {
namespace {

TEST(MessageType, NamesAndHeaderKinds) {
  struct Case {
    int value;
    std::string_view name;
    MessageHeaderType header;
  };
  const Case cases[] = {
      {0, "compressed_pcap", HEADER_TYPE_LT},
      {1, "syslog", HEADER_TYPE_LT_NOCHECK},
      {2, "ombrix_server_stats", HEADER_TYPE_LT_VTAP},
      {10, "ombrix_stats", HEADER_TYPE_LT_VTAP},
      {11, "open_telemetry_compressed", HEADER_TYPE_LT_VTAP},
      {18, "agent_log", HEADER_TYPE_LT_VTAP},
      {19, "unknown message", HEADER_TYPE_UNKNOWN},
      {255, "unknown message", HEADER_TYPE_UNKNOWN},
  };
  for (const Case& c : cases) {
    // Casting plain ints lets the cases reach 19 and 255, which lie outside the named enumerators.
    auto t = static_cast<MessageType>(c.value);
    EXPECT_EQ(String(t), c.name) << c.value;
    EXPECT_EQ(HeaderType(t), c.header) << c.value;
  }
  // Every type from 2 to 18 carries the flow header kind.
  for (int v = 2; v <= 18; v++) EXPECT_EQ(HeaderType(static_cast<MessageType>(v)), HEADER_TYPE_LT_VTAP);
  // 5 bytes of message header plus 14 bytes of flow header make 19.
  EXPECT_EQ(MESSAGE_HEADER_LEN + FLOW_HEADER_LEN, 19);  // the statistics frame header
}

}  // namespace
}  // namespace ombrix::datatype
