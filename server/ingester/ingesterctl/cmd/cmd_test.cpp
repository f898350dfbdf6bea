/*
 * Checks ConvertTime's exact output under several TZ settings: integers read as seconds or as
 * nanoseconds, RFC 3339 texts with Z or a numeric offset, and the fallback scan of digit runs.
 * Further cases pin the 10^17 threshold, values whose nanoseconds need more than 64 bits, year 0,
 * the least int64 second west of UTC and zones whose rules are written inline. TZ is changed for
 * the whole process, and every later expectation depends on the value set last.
 */
#include "server/ingester/ingesterctl/cmd/cmd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace ombrix::ingesterctl {
namespace {

TEST(TimeConvert, NumbersTextsAndRuns) {
  // All expected texts in `cases` assume +0800 with the abbreviation CST.
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  const std::string example = "time format eg: '2020-03-27T07:06:00Z', '1585292760000000000', '1585292760'\n";
  struct Case {
    const char* arg;
    std::string out;
  };
  // 12345 is below 10^17, so it is seconds: 3 h 25 min 45 s plus eight hours gives 11:25:45;
  // 1585292760123400000 is above it, so it splits into 1585292760 s and 123400000 ns, printed
  // ".1234".
  const Case cases[] = {
      {"1585292760",
       "'1585292760' is convert to:\n  Unix: 1585292760\n  UnixNano: 1585292760000000000\n"
       "  String: 2020-03-27 15:06:00 +0800 CST\n"},
      {"1585292760123400000",
       "'1585292760123400000' is convert to:\n  Unix: 1585292760\n  UnixNano: 1585292760123400000\n"
       "  String: 2020-03-27 15:06:00.1234 +0800 CST\n"},
      {"12345",
       "'12345' is convert to:\n  Unix: 12345\n  UnixNano: 12345000000000\n  String: 1970-01-01 11:25:45 +0800 CST\n"},
      {"2020-03-27T07:06:00Z",
       "'2020-03-27T07:06:00Z' is convert to:\n  Unix: 1585292760\n  UnixNano: 1585292760000000000\n"
       "  String: 2020-03-27 07:06:00 +0000 UTC\n"},
      {"2020-03-27T10:06:00+03:00",
       "'2020-03-27T10:06:00+03:00' is convert to:\n  Unix: 1585292760\n  UnixNano: 1585292760000000000\n"
       "  String: 2020-03-27 10:06:00 +0300 +0300\n"},
      {"1585292760/1585292760000000000",
       "'1585292760/1585292760000000000' is convert to:\n"
       "Unix:     1585292760\nUnixNano: 1585292760000000000\nString:   2020-03-27 15:06:00 +0800 CST\n\n"
       "Unix:     1585292760\nUnixNano: 1585292760000000000\nString:   2020-03-27 15:06:00 +0800 CST\n\n"},
      {"+1585292760",
       "'+1585292760' is convert to:\n  Unix: 1585292760\n  UnixNano: 1585292760000000000\n"
       "  String: 2020-03-27 15:06:00 +0800 CST\n"},
      {"+-1585292760",  // two signs: not a number, a run of digits
       "'+-1585292760' is convert to:\n"
       "Unix:     1585292760\nUnixNano: 1585292760000000000\nString:   2020-03-27 15:06:00 +0800 CST\n\n"},
      {"+", "unsupport time format '+'\n" + example},
      {"abc12345", "unsupport time format 'abc12345'\n" + example},
      {"t=99999999999999999999", "unsupport time format 't=99999999999999999999'\n" + example},
  };
  // "+-1585292760" fails both number and RFC 3339 parsing and falls to the digit scan; "t=999…"
  // has a 20-digit run that overflows int64 and is skipped, so nothing is found.
  for (const Case& c : cases) EXPECT_EQ(ConvertTime(c.arg), c.out) << c.arg;
  // Exactly 10^17 is seconds, one more is nanoseconds.
  EXPECT_NE(ConvertTime("100000000000000000").find("Unix: 100000000000000000\n"), std::string::npos);
  // 100000000000000001 / 10^9 gives 100000000 seconds with 1 nanosecond left.
  EXPECT_NE(ConvertTime("100000000000000001").find("Unix: 100000000\n"), std::string::npos);
  // Beyond the C library's years the zone's rules still apply.
  EXPECT_NE(ConvertTime("100000000000000000").find("String: 3168875820-09-06 17:46:40 +0800 CST\n"),
            std::string::npos)
      << ConvertTime("100000000000000000");
  // Nanoseconds past 64 bits print exactly (values from python3 integers).
  setenv("TZ", "UTC", 1);
  // 9223372036854775807 exceeds 10^17, giving 9223372036 s and 854775807 ns; the least int64 is
  // seconds and its UnixNano needs 128 bits; 0.5 s after year 0 gives -62167219200000000000 +
  // 500000000 = -62167219199500000000.
  const Case wide[] = {
      {"100000000000000000",
       "'100000000000000000' is convert to:\n  Unix: 100000000000000000\n"
       "  UnixNano: 100000000000000000000000000\n  String: 3168875820-09-06 09:46:40 +0000 UTC\n"},
      {"-9223372036854775808",
       "'-9223372036854775808' is convert to:\n  Unix: -9223372036854775808\n"
       "  UnixNano: -9223372036854775808000000000\n  String: -292277022657-01-27 08:29:52 +0000 UTC\n"},
      {"9223372036854775807",
       "'9223372036854775807' is convert to:\n  Unix: 9223372036\n"
       "  UnixNano: 9223372036854775807\n  String: 2262-04-11 23:47:16.854775807 +0000 UTC\n"},
      {"0000-01-01T00:00:00Z",
       "'0000-01-01T00:00:00Z' is convert to:\n  Unix: -62167219200\n"
       "  UnixNano: -62167219200000000000\n  String: 0000-01-01 00:00:00 +0000 UTC\n"},
      {"0000-01-01T00:00:00.5Z",
       "'0000-01-01T00:00:00.5Z' is convert to:\n  Unix: -62167219200\n"
       "  UnixNano: -62167219199500000000\n  String: 0000-01-01 00:00:00.5 +0000 UTC\n"},
      {"a100000000000000000b-9223372036854775807",
       "'a100000000000000000b-9223372036854775807' is convert to:\n"
       "Unix:     100000000000000000\nUnixNano: 100000000000000000000000000\n"
       "String:   3168875820-09-06 09:46:40 +0000 UTC\n\n"
       "Unix:     9223372036\nUnixNano: 9223372036854775807\n"
       "String:   2262-04-11 23:47:16.854775807 +0000 UTC\n\n"},
  };
  for (const Case& c : wide) EXPECT_EQ(ConvertTime(c.arg), c.out) << c.arg;
  // The least second in a zone west of UTC: the clock does not wrap.
  setenv("TZ", "XXX5", 1);
  // XXX5 is five hours west: 08:29:52 UTC minus five hours is 03:29:52 of the same day, with no
  // wrap of the year.
  EXPECT_NE(ConvertTime("-9223372036854775808").find("String: -292277022657-01-27 03:29:52 -0500 XXX\n"),
            std::string::npos)
      << ConvertTime("-9223372036854775808");
  // A summer that lasts from day 0 to day 365, 23:00: in a common year that
  // end falls on the next 1 January.
  setenv("TZ", "XXX3YYY,0/0,365/23", 1);
  // 1719792000 is 2024-07-01 00:00 UTC; the summer offset is standard -0300 plus one hour, so
  // -0200, which gives 22:00 on 30 June.
  EXPECT_NE(ConvertTime("1719792000").find("String: 2024-06-30 22:00:00 -0200 YYY\n"), std::string::npos)
      << ConvertTime("1719792000");
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // 2224756800 is 2040-07-01 12:00 UTC, a summer date past the 32-bit seconds range, where CEST at
  // +0200 must still apply and give 14:00.
  EXPECT_NE(ConvertTime("2224756800").find("String: 2040-07-01 14:00:00 +0200 CEST\n"), std::string::npos)
      << ConvertTime("2224756800");
}

}  // namespace
}  // namespace ombrix::ingesterctl
