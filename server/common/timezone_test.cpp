#include "server/common/timezone.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace ombrix::servercommon {
namespace {

TEST(TimeZone, TextForms) {
  auto sh = TimeZone::Load("Asia/Shanghai");
  auto be = TimeZone::Load("Europe/Berlin");
  ASSERT_TRUE(sh && be);
  EXPECT_EQ(TimeText(1585292760, 0, **sh), "2020-03-27 15:06:00 +0800 CST");
  EXPECT_EQ(TimeText(1585292760, 500000000, **be), "2020-03-27 08:06:00.5 +0100 CET");
  EXPECT_EQ(TimeText(1593215160, 123, **be), "2020-06-27 01:46:00.000000123 +0200 CEST");
  EXPECT_EQ(TimeText(-1, 0, TimeZone::UTC()), "1969-12-31 23:59:59 +0000 UTC");
  std::string out;
  AppendDateTime(out, 951782400, TimeZone::UTC());  // a leap day
  EXPECT_EQ(out, "2000-02-29 00:00:00");
}

// Past a file's last transition (2037 in these files) the footer's rule
// holds, for any year.
TEST(TimeZone, FooterRuleAfterTheLastTransition) {
  struct Case {
    const char* zone;
    int64_t unix;
    const char* text;
  } cases[] = {
      {"Europe/Berlin", 2224756800, "2040-07-01 14:00:00 +0200 CEST"},
      {"Europe/Berlin", 2209032000, "2040-01-01 13:00:00 +0100 CET"},
      {"Australia/Sydney", 2525860800, "2050-01-15 23:00:00 +1100 AEDT"},  // summer across new year
      {"Australia/Sydney", 2541499200, "2050-07-15 22:00:00 +1000 AEST"},
      {"America/New_York", 4108690799, "2100-03-14 01:59:59 -0500 EST"},
      {"America/New_York", 4108690800, "2100-03-14 03:00:00 -0400 EDT"},
      {"America/New_York", 4108687200, "2100-03-14 01:00:00 -0500 EST"},
      {"Asia/Shanghai", 100000000000000000, "3168875820-09-06 17:46:40 +0800 CST"},
      {"Europe/Berlin", 100000000000000000, "3168875820-09-06 11:46:40 +0200 CEST"},
  };
  for (const Case& c : cases) {
    auto z = TimeZone::Load(c.zone);
    ASSERT_TRUE(z) << c.zone;
    EXPECT_EQ(TimeText(c.unix, 0, **z), c.text) << c.zone << " " << c.unix;
  }
  // The ends of the range do not overflow.
  auto ny = TimeZone::Load("America/New_York");
  EXPECT_EQ((*ny)->At(INT64_MAX).offset % 3600, 0);
  EXPECT_EQ((*ny)->At(INT64_MIN).offset, (*ny)->At(INT64_MIN + 1).offset);
}

TEST(TimeZone, PosixRules) {
  using Form = TimeZone::Rule::Date::Form;
  auto r = TimeZone::ParseRule("<-03>3<-02>,M3.5.0/-2,M10.5.0/-1");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->stdName, "-03");
  EXPECT_EQ(r->stdOffset, -3 * 3600);
  EXPECT_EQ(r->dstName, "-02");
  EXPECT_EQ(r->dstOffset, -2 * 3600);
  EXPECT_EQ(r->start.time, -7200);
  EXPECT_EQ(r->end.month, 10);
  r = TimeZone::ParseRule("IST-2IDT,M3.4.4/26,M10.5.0");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->start.time, 26 * 3600);
  EXPECT_EQ(r->end.time, 7200);
  r = TimeZone::ParseRule("XXX3:30YYY2:15:10,J60/0,300");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->stdOffset, -(3 * 3600 + 30 * 60));
  EXPECT_EQ(r->dstOffset, -(2 * 3600 + 15 * 60 + 10));
  EXPECT_EQ(r->start.form, Form::julian1);
  EXPECT_EQ(r->end.form, Form::julian0);
  EXPECT_EQ(r->end.day, 300);
  for (const char* bad : {"", "UT", "CST", "CST-8x", "<+8>-8", "EST5EDT,M3.2.0", "EST5EDT,M13.2.0,M11.1.0",
                          "EST5EDT,M3.6.0,M11.1.0", "EST5EDT,M3.2.7,M11.1.0", "EST5EDT,J0,J365", "EST25"}) {
    EXPECT_FALSE(TimeZone::ParseRule(bad)) << bad;
  }
}

// The local zone follows TZ in each of its forms.
TEST(TimeZone, LocalZoneFromTZ) {
  const int64_t summer = 2224756800;  // 2040-07-01, past the files' transitions
  struct Case {
    const char* tz;  // nullptr: unset
    int32_t offset;
    const char* abbreviation;
  } cases[] = {
      {"Europe/Berlin", 7200, "CEST"},
      {":Europe/Berlin", 7200, "CEST"},
      {"/usr/share/zoneinfo/Europe/Berlin", 7200, "CEST"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 7200, "CEST"},
      {"<+0330>-3:30", 12600, "+0330"},
      {"EST5EDT", -4 * 3600, "EDT"},  // no dates: March to November
      {"", 0, "UTC"},
      {"No/Such_Zone", 0, "UTC"},
  };
  const char* saved = std::getenv("TZ");
  std::string keep = saved ? saved : "";
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    TimeZone::Local l = TimeZone::LocalZone().At(summer);
    EXPECT_EQ(l.offset, c.offset) << c.tz;
    EXPECT_EQ(l.abbreviation, c.abbreviation) << c.tz;
  }
  unsetenv("TZ");
  const TimeZone& system = TimeZone::LocalZone();
  setenv("TZ", "/etc/localtime", 1);
  EXPECT_EQ(system.At(summer).offset, TimeZone::LocalZone().At(summer).offset);
  EXPECT_EQ(system.At(summer).abbreviation, TimeZone::LocalZone().At(summer).abbreviation);
  if (saved) setenv("TZ", keep.c_str(), 1);
  else unsetenv("TZ");
}

}  // namespace
}  // namespace ombrix::servercommon
