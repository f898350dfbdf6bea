#include "server/ingester/ingesterctl/cmd/cmd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace ombrix::ingesterctl {
namespace {

TEST(TimeConvert, NumbersTextsAndRuns) {
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  const std::string example = "time format eg: '2020-03-27T07:06:00Z', '1585292760000000000', '1585292760'\n";
  struct Case {
    const char* arg;
    std::string out;
  };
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
  for (const Case& c : cases) EXPECT_EQ(ConvertTime(c.arg), c.out) << c.arg;
  // Exactly 10^17 is seconds, one more is nanoseconds.
  EXPECT_NE(ConvertTime("100000000000000000").find("Unix: 100000000000000000\n"), std::string::npos);
  EXPECT_NE(ConvertTime("100000000000000001").find("Unix: 100000000\n"), std::string::npos);
  // Beyond the C library's years the zone's rules still apply.
  EXPECT_NE(ConvertTime("100000000000000000").find("String: 3168875820-09-06 17:46:40 +0800 CST\n"),
            std::string::npos)
      << ConvertTime("100000000000000000");
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  EXPECT_NE(ConvertTime("2224756800").find("String: 2040-07-01 14:00:00 +0200 CEST\n"), std::string::npos)
      << ConvertTime("2224756800");
}

}  // namespace
}  // namespace ombrix::ingesterctl
