/*
 * Tests the date arithmetic, the RFC 3339 parser and printer, and LocalTime's text, JSON and
 * database forms. Each test is a table of inputs and expected results, compared field by field or
 * as exact text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <tuple>

#include "server/common/local_time.h"
#include "server/common/time.h"

namespace ombrix::servercommon {
namespace {

TEST(Civil, FromUnixAcrossTheWholeRange) {
  struct Case {
    int64_t unix;
    Civil want;
  } cases[] = {
      {0, {1970, 1, 1, 0, 0, 0}},
      {-1, {1969, 12, 31, 23, 59, 59}},
      {-86400, {1969, 12, 31, 0, 0, 0}},
      {951782400, {2000, 2, 29, 0, 0, 0}},
      {INT64_MAX, {292277026596, 12, 4, 15, 30, 7}},
      {INT64_MIN, {-292277022657, 1, 27, 8, 29, 52}},
  };
  // INT64_MAX and INT64_MIN check that the floor division and the day shift hold at both ends of
  // int64_t.
  for (const Case& c : cases) {
    const Civil got = CivilFromUnix(c.unix);
    EXPECT_EQ(std::tie(got.year, got.month, got.day, got.hour, got.minute, got.second),
              std::tie(c.want.year, c.want.month, c.want.day, c.want.hour, c.want.minute, c.want.second))
        << c.unix;
  }
}

TEST(RFC3339, ParseAndFormat) {
  struct Case {
    const char* in;
    int64_t unix;
    const char* out;
  } cases[] = {
      {"2024-01-01T00:00:00Z", 1704067200, "2024-01-01T00:00:00Z"},
      {"2024-01-01T08:00:00.5+08:00", 1704067200, "2024-01-01T08:00:00+08:00"},
      {"2024-02-29T23:59:59-01:30", 1709256599, "2024-02-29T23:59:59-01:30"},
      {"2024-01-01T23:59:00+23:59", 1704067200, "2024-01-01T23:59:00+23:59"},
      {"0001-01-01T00:00:00Z", DateTime::kZeroUnix, "0001-01-01T00:00:00Z"},
      {"1969-12-31T23:59:59+00:00", -1, "1969-12-31T23:59:59Z"},
  };
  // The cases show a fraction that is parsed but not printed, "+00:00" printed as "Z", and +23:59,
  // the largest offset accepted.
  for (auto& c : cases) {
    auto t = ParseRFC3339(c.in);
    ASSERT_TRUE(t) << c.in << ": " << t.error();
    EXPECT_EQ(t->unix, c.unix) << c.in;
    EXPECT_EQ(FormatRFC3339(*t), c.out);
  }
}

TEST(RFC3339, Refusals) {
  struct Case {
    const char* in;
    const char* err;
  } cases[] = {
      {"2000-01-01T00:00:00",
       "parsing time \"2000-01-01T00:00:00\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \"\" "
       "as \"Z07:00\""},
      {"2000-01-01 00:00:00Z",
       "parsing time \"2000-01-01 00:00:00Z\" as \"2006-01-02T15:04:05Z07:00\": cannot parse \" "
       "00:00:00Z\" as \"T\""},
      {"2023-02-29T00:00:00Z", "parsing time \"2023-02-29T00:00:00Z\": day out of range"},
      {"2023-13-01T00:00:00Z", "parsing time \"2023-13-01T00:00:00Z\": month out of range"},
      {"2023-01-01T00:00:00Zx", "parsing time \"2023-01-01T00:00:00Zx\": extra text: \"x\""},
      {"2024-01-01T00:00:00+24:00",
       "parsing time \"2024-01-01T00:00:00+24:00\": time zone offset out of range"},
      {"2024-01-01T00:00:00-00:60",
       "parsing time \"2024-01-01T00:00:00-00:60\": time zone offset out of range"},
  };
  // The expected messages fix both the wording and the order of checks: an offset out of range is
  // reported before anything else is range-checked.
  for (auto& c : cases) {
    auto t = ParseRFC3339(c.in);
    ASSERT_FALSE(t) << c.in;
    EXPECT_EQ(t.error(), c.err);
  }
}

TEST(LocalTime, TextJsonAndDatabaseForms) {
  // TZ applies to the whole process. LocalZone reads it on each call and keeps one zone per value,
  // so this value picks the Asia/Shanghai rules.
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  LocalTime zero;
  EXPECT_EQ(zero.String(), "0001-01-01 00:00:00");
  EXPECT_EQ(zero.MarshalJSON(), "\"0001-01-01 00:00:00\"");
  EXPECT_FALSE(zero.Value().has_value());
  EXPECT_TRUE(IsNull(&zero));
  EXPECT_TRUE(IsNull(nullptr));

  LocalTime t;
  EXPECT_FALSE(t.UnmarshalJSON("\"2024-03-17 09:05:00\"").has_value());
  EXPECT_EQ(t.String(), "2024-03-17 09:05:00");
  // 09:05 at +08:00 is 01:05 UTC on 2024-03-17.
  EXPECT_EQ(t.time.unix, 1710637500);
  EXPECT_EQ(t.Value().value_or(""), "2024-03-17 09:05:00");
  EXPECT_FALSE(t.UnmarshalJSON("\"\"").has_value());  // unchanged
  EXPECT_EQ(t.String(), "2024-03-17 09:05:00");
  // A "T" separator is refused, and the failure resets the value to zero, which IsNull then
  // reports.
  EXPECT_TRUE(t.UnmarshalJSON("\"2024-03-17T09:05:00\"").has_value());
  EXPECT_TRUE(IsNull(&t));

  DateTime db{1710637500, 0, 8 * 3600, "CST"};
  t.Scan(db);
  EXPECT_EQ(t.String(), "2024-03-17 09:05:00");
  // A fraction here, and below a zone other than +0800 CST, each make Scan store the zero
  // date-time.
  db.nanos = 5;
  t.Scan(db);
  EXPECT_TRUE(IsNull(&t));
  t.Scan(DateTime{1710637500, 0, 0, "UTC"});
  EXPECT_TRUE(IsNull(&t));
}

}  // namespace
}  // namespace ombrix::servercommon
