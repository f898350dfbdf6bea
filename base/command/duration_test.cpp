/*
 * Tests the duration syntax against tables of cases: texts that parse with the nanoseconds each
 * yields, texts that fail with their exact message, and durations whose formatted text must match
 * and also parse back.
 */
#include "base/command/duration.h"

#include <gtest/gtest.h>

namespace ombrix::command {
namespace {

using namespace std::chrono_literals;

// ".5s" and "1.s" show that either side of the point may be empty. "10\xc2\xb5s" is the micro-sign
// spelling of "us". "2562047h" is 9,223,369,200 s, just under 2^63 ns, so it is the largest whole
// hour count that fits.
TEST(ParseDuration, AcceptsTheSyntax) {
  struct Case {
    const char* text;
    std::chrono::nanoseconds want;
  } cases[] = {
      {"0", 0ns},        {"90s", 90s},         {"1h30m", 90min},      {"-5m", -5min},
      {"+2s", 2s},       {"1.5h", 90min},      {".5s", 500ms},        {"1.s", 1s},
      {"300ms", 300ms},  {"10us", 10us},       {"10\xc2\xb5s", 10us}, {"7ns", 7ns},
      {"1h1m1s1ms", 1h + 1min + 1s + 1ms},     {"2562047h", 2562047h},
  };
  for (auto& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

// "3000000h" is 1.08e19 ns, past the signed 64-bit range, so it gets the plain invalid message.
// "1h2" shows that a unitless number is caught even after valid parts.
TEST(ParseDuration, RejectsWithTheReason) {
  struct Case {
    const char* text;
    const char* why;
  } cases[] = {
      {"", "time: invalid duration \"\""},
      {"-", "time: invalid duration \"-\""},
      {"s", "time: invalid duration \"s\""},
      {".s", "time: invalid duration \".s\""},
      {"30", "time: missing unit in duration \"30\""},
      {"5x", "time: unknown unit \"x\" in duration \"5x\""},
      {"1h2", "time: missing unit in duration \"1h2\""},
      {"9999999999999999999h", "time: invalid duration \"9999999999999999999h\""},
      {"3000000h", "time: invalid duration \"3000000h\""},
  };
  for (auto& c : cases) {
    auto got = ParseDuration(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error(), c.why);
  }
}

TEST(FormatDuration, ShortestText) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  } cases[] = {
      {0ns, "0s"},       {30s, "30s"},      {90min, "1h30m0s"}, {1500ms, "1.5s"},
      {-5min, "-5m0s"},  {1us, "1\xc2\xb5s"}, {2ms, "2ms"},    {7ns, "7ns"},
      {1100us, "1.1ms"}, {26h + 3s, "26h0m3s"},
  };
  // Parsing each expected text back ties the two functions together. 90min prints as "1h30m0s":
  // once a larger unit appears, the smaller ones are kept even when zero.
  for (auto& c : cases) {
    EXPECT_EQ(FormatDuration(c.d), c.want);
    auto back = ParseDuration(c.want);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.d);
  }
}

}  // namespace
}  // namespace ombrix::command
