/*
 * Checks column widths and integer text against small JSON literals parsed on the spot.
 */
#include "cli/ctl/common/jsonparser/jsonparser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ombrix::jsonparser {
namespace {

TEST(JSONParser, GetTheMaxSizeOfAttr) {
  auto width = [](std::string_view text, std::string_view key) {
    auto d = json::Parse(text);
    EXPECT_TRUE(d) << text;
    return d ? GetTheMaxSizeOfAttr(*d, key) : 0;
  };
  // An empty array still gives the key's own length, 9, while a lone object is not an array and
  // gives 0.
  EXPECT_EQ(width("[]", "COMMIT_ID"), 9u);
  EXPECT_EQ(width("{\"COMMIT_ID\":\"abcdefghijkl\"}", "COMMIT_ID"), 0u);
  EXPECT_EQ(width(R"([{"K":"abcd"},3,{"K":12345678},{"K":"中文"}])", "K"), 6u);
}

TEST(JSONParser, IntegerText) {
  // Each element tests one kind: a value beyond 64 bits, a negative, negative zero, a fraction, an
  // exponent form, a whole-valued fraction, a string, null and a boolean.
  auto doc = json::Parse(R"([12345678901234567890,-7,-0,2.5,1e3,12.0,"12",null,true])");
  ASSERT_TRUE(doc);
  std::vector<std::string> texts, orZero;
  for (json::Node v : doc->Items()) {
    texts.push_back(std::string(IntegerText(v).value_or("-")));
    orZero.push_back(IntegerOrZero(v));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"12345678901234567890", "-7", "0", "-", "-", "-", "-", "-", "-"}));
  // IntegerOrZero falls back to AsInt, so 2.5 truncates to 2, 1e3 reads as 1000, 12.0 as 12, and
  // the string, null and boolean give 0.
  EXPECT_EQ(orZero, (std::vector<std::string>{"12345678901234567890", "-7", "0", "2", "1000", "12", "0", "0", "0"}));
}

}  // namespace
}  // namespace ombrix::jsonparser
