/*
 * Captures standard output to check the exact escape bytes of each coloured line, and checks that
 * padding counts characters rather than bytes.
 */
#include "cli/ctl/common/printutil/printutil.h"

#include <gtest/gtest.h>

#include "base/command/output.h"

namespace ombrix::printutil {
namespace {

// Command output is flushed before capture ends, so the text reaches stdout while it is still
// being captured.
std::string captured(void (*fn)()) {
  testing::internal::CaptureStdout();
  fn();
  command::FlushOut();
  return testing::internal::GetCapturedStdout();
}

TEST(ColourLines, TextAndStream) {
  EXPECT_EQ(captured([] { WarnWithColor("disk 100%"); }), "\x1b[0;0;33mWARNING: disk 100%\x1b[0m\n");
  // Braces and percent signs in a message or an argument come out literally, because only the
  // compile-time format string is ever used as a format.
  EXPECT_EQ(captured([] { ErrorWithColor("bad {}"); }), "\x1b[0;0;31mERROR: bad {}\x1b[0m\n");
  EXPECT_EQ(captured([] { WarnfWithColor("make sure {} and {} have the same version", "a%s", "b"); }),
            "\x1b[0;0;33mWARNING: make sure a%s and b have the same version\x1b[0m\n");
  EXPECT_EQ(captured([] { ErrorfWithColor("code {}", 7); }), "\x1b[0;0;31mERROR: code 7\x1b[0m\n");
}

// Width counts UTF-8 characters, so 中文 takes 2 of 4. Text already wider than the width is returned
// unpadded. Each invalid byte counts as one character, so two of them take 2 of 3.
TEST(Padding, CountsCharactersNotBytes) {
  struct Case {
    std::string text;
    std::size_t width;
    std::string right, left;
  };
  for (const auto& c : std::vector<Case>{
           {"ab", 4, "ab  ", "  ab"},
           {"中文", 4, "中文  ", "  中文"},
           {"abcdef", 3, "abcdef", "abcdef"},
           {"", 2, "  ", "  "},
           {"\xFF\xFE", 3, "\xFF\xFE ", " \xFF\xFE"},
       }) {
    EXPECT_EQ(PadRight(c.text, c.width), c.right);
    EXPECT_EQ(PadLeft(c.text, c.width), c.left);
  }
  EXPECT_EQ(CharCount("中文ab"), 4u);
}

}  // namespace
}  // namespace ombrix::printutil
