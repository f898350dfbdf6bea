#include "cli/ctl/common/jsonparser/jsonparser.h"

#include <gtest/gtest.h>

namespace ombrix::jsonparser {
namespace {

TEST(JSONParser, GetTheMaxSizeOfAttr) {
  auto width = [](std::string_view text, std::string_view key) {
    auto d = json::Parse(text);
    EXPECT_TRUE(d) << text;
    return d ? GetTheMaxSizeOfAttr(*d, key) : 0;
  };
  EXPECT_EQ(width("[]", "COMMIT_ID"), 9u);
  EXPECT_EQ(width("{\"COMMIT_ID\":\"abcdefghijkl\"}", "COMMIT_ID"), 0u);
  EXPECT_EQ(width(R"([{"K":"abcd"},3,{"K":12345678},{"K":"中文"}])", "K"), 6u);
}

}  // namespace
}  // namespace ombrix::jsonparser
