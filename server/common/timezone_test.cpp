#include "server/common/timezone.h"

#include "server/common/time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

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


// The C library's reading of TZ at `unix`: "-0200 YYY".
std::string glibcAt(int64_t unix) {
  const time_t t = time_t(unix);
  tm tm{};
  localtime_r(&t, &tm);
  char out[64];
  strftime(out, sizeof out, "%z %Z", &tm);
  return out;
}

std::string oursAt(int64_t unix) {
  const TimeZone::Local l = TimeZone::LocalZone().At(unix);
  const int32_t a = l.offset < 0 ? -l.offset : l.offset;
  char out[64];
  snprintf(out, sizeof out, "%c%02d%02d %s", l.offset < 0 ? '-' : '+', a / 3600, a / 60 % 60,
           std::string(l.abbreviation).c_str());
  return out;
}

// Sets TZ for the test's length.
class WithTZ : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* saved = std::getenv("TZ");
    had_ = saved != nullptr;
    if (saved) keep_ = saved;
  }
  void TearDown() override {
    if (had_) setenv("TZ", keep_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  static void use(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  bool had_ = false;
  std::string keep_;
};

// Rules with days and times at the year's edges: day 365 (the next year's
// 1 January in a common year), Jn, Mm.5.d in December, times past 24 h and
// negative ones, southern summers and one whose kind changes with leap
// years.
constexpr const char* kEdgeRules[] = {
    "XXX3YYY,0/0,365/23",
    "XXX3YYY,J1/0,J365/23",
    "XXX3YYY,J60/0,J365/48",
    "GGG0HHH,59/0,J60/0",
    "CCC5DDD,M12.5.6/47,M1.1.0/-30",
    "AAA-10BBB,M10.1.0/-3,M4.1.0/-1",
    "EEE-14FFF,J1/-20,J365/30",
    "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1",
    "IST-2IDT,M3.4.4/26,M10.5.0",
    "AEST-10AEDT,M10.1.0,M4.1.0/3",
    "EST5EDT,M3.2.0,M11.1.0",
    "CET-1CEST,M3.5.0,M10.5.0/3",
};

// Away from the turn of the year the C library and the rules agree: every
// hour of nine years, and the second of each change the C library makes
// and the one before it.
TEST_F(WithTZ, RulesAgreeWithTheCLibraryWithinTheYear) {
  for (const char* rule : kEdgeRules) {
    use(rule);
    std::vector<std::string> wrong;
    const auto check = [&](int64_t t) {
      const std::string want = glibcAt(t), got = oursAt(t);
      if (want != got && wrong.size() < 5) wrong.push_back(std::to_string(t) + ": " + got + ", want " + want);
    };
    for (int64_t year = 2019; year <= 2027; ++year) {
      // 10 January to 21 December, UTC.
      const int64_t first = (DaysFromCivil(year, 1, 10)) * 86400, last = DaysFromCivil(year, 12, 22) * 86400;
      std::string before = glibcAt(first);
      for (int64_t t = first; t < last; t += 3600) {
        check(t);
        const std::string next = glibcAt(t + 3600);
        if (next == before) continue;
        int64_t lo = t, hi = t + 3600;  // glibcAt(lo) == before, glibcAt(hi) != before
        while (hi - lo > 1) {
          const int64_t mid = lo + (hi - lo) / 2;
          (glibcAt(mid) == before ? lo : hi) = mid;
        }
        check(lo);
        check(hi);
        before = next;
      }
    }
    EXPECT_TRUE(wrong.empty()) << rule << ": " << ::testing::PrintToString(wrong);
  }
}

// At the turn of the year each change counts for the year it belongs to.
// The C library takes the changes of the instant's UTC year only, so it
// drops a change that falls past its year's end (or before its start) and
// reads the hours between local and UTC midnight by the wrong year: those
// rows give its answer too.
TEST_F(WithTZ, RulesAtTheTurnOfTheYear) {
  struct Case {
    const char* rule;
    int64_t unix;
    const char* want;
    const char* glibc;  // nullptr: the same
  } cases[] = {
      // 2023 is common: its summer ends on 1 January 2024, 23:00 local,
      // after the summer of 2024 has begun. Times are local.
      {"XXX3YYY,0/0,365/23", 1688169600, "-0200 YYY", nullptr},  // 2023-06-30 22:00
      {"XXX3YYY,0/0,365/23", 1719792000, "-0200 YYY", nullptr},  // 2024-06-30 22:00
      {"XXX3YYY,0/0,365/23", 1751328000, "-0200 YYY", nullptr},  // 2025-06-30 22:00
      {"XXX3YYY,0/0,365/23", 1704064800, "-0200 YYY", nullptr},  // 2023-12-31 19:00 (UTC 2023)
      {"XXX3YYY,0/0,365/23", 1704067200, "-0200 YYY", "-0300 XXX"},  // 2023-12-31 22:00 (UTC 2024)
      {"XXX3YYY,0/0,365/23", 1704150000, "-0200 YYY", nullptr},  // 2024-01-01 21:00
      // 2024 is a leap year: its summer ends on 31 December, 23:00.
      {"XXX3YYY,0/0,365/23", 1735700000, "-0300 XXX", nullptr},  // 2024-12-31 23:53:20
      {"XXX3YYY,0/0,365/23", 1735704000, "-0200 YYY", nullptr},  // 2025-01-01 02:00
      {"XXX3YYY,0/0,365/23", 1767315600, "-0200 YYY", nullptr},  // 2026-01-01 23:00
      // The summer of 2023 lasts until 2 January 2024, 00:00.
      {"XXX3YYY,J60/0,J365/48", 1704110400, "-0200 YYY", "-0300 XXX"},  // 2024-01-01 10:00
      {"XXX3YYY,J60/0,J365/48", 1704160799, "-0200 YYY", "-0300 XXX"},  // 2024-01-01 23:59:59
      {"XXX3YYY,J60/0,J365/48", 1704160800, "-0300 XXX", nullptr},  // 2024-01-01 23:00
      {"XXX3YYY,J60/0,J365/48", 1709262000, "-0200 YYY", nullptr},  // 2024-03-01 01:00
      // Summer from the last Saturday of December, 47:00 (2023-12-31
      // 23:00, 2024-12-29 23:00), to the first Sunday of January less 30 h
      // (2024-01-05 18:00 summer time).
      {"CCC5DDD,M12.5.6/47,M1.1.0/-30", 1704081599, "-0500 CCC", "-0400 DDD"},  // 2023-12-31 22:59:59 (UTC 2024)
      {"CCC5DDD,M12.5.6/47,M1.1.0/-30", 1704081600, "-0400 DDD", nullptr},  // 2024-01-01 00:00
      {"CCC5DDD,M12.5.6/47,M1.1.0/-30", 1704491999, "-0400 DDD", nullptr},  // 2024-01-05 17:59:59
      {"CCC5DDD,M12.5.6/47,M1.1.0/-30", 1704492000, "-0500 CCC", nullptr},  // 2024-01-05 17:00
      {"CCC5DDD,M12.5.6/47,M1.1.0/-30", 1735531199, "-0500 CCC", nullptr},  // 2024-12-29 22:59:59
      {"CCC5DDD,M12.5.6/47,M1.1.0/-30", 1735531200, "-0400 DDD", nullptr},  // 2024-12-30 00:00
      // Summer from 31 December, 04:00, to 2 January, 06:00: always.
      {"EEE-14FFF,J1/-20,J365/30", 1704067200, "+1500 FFF", nullptr},  // 2024-01-01 15:00
      {"EEE-14FFF,J1/-20,J365/30", 1735646400, "+1500 FFF", nullptr},  // 2025-01-01 03:00
  };
  for (const Case& c : cases) {
    use(c.rule);
    EXPECT_EQ(oursAt(c.unix), c.want) << c.rule << " " << c.unix;
    EXPECT_EQ(glibcAt(c.unix), c.glibc ? c.glibc : c.want) << c.rule << " " << c.unix << " (C library)";
  }
}

}  // namespace
}  // namespace ombrix::servercommon
