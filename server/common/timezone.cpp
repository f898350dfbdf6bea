/*
 * Loads time zones from TZif files or POSIX TZ rule strings, answers which offset and abbreviation
 * are in force at an instant, and prints instants as text. A TimeZone holds sorted transition
 * instants, the kind index in force after each, and the kinds' offsets and abbreviation indexes.
 * It can also hold a rule for instants at or past the last transition. Load and LocalZone cache
 * zones in maps that are never freed, so the returned references and pointers, and the
 * abbreviation views At hands out, stay valid for the process. At keeps one answer per thread,
 * together with the span that answer holds for.
 */
#include "server/common/timezone.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

#include <fmt/format.h>

namespace ombrix::servercommon {

namespace {

// Big-endian reads, as TZif stores its numbers; be64 joins two halves into the 64-bit pattern.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
int64_t be64(const uint8_t* p) { return int64_t(uint64_t(be32(p)) << 32 | be32(p + 4)); }

// Days since 1970-01-01 to a proleptic Gregorian date.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // The inverse of daysFromCivil: the day count is moved into March-based 400-year eras, so doe
  // stays in 0..146096 and fits in an unsigned.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = int64_t(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

// Rounds toward negative infinity: floorDiv(-1, 86400) is -1, where plain division gives 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// v must be below 100.
void append2(std::string& out, unsigned v) {
  out.push_back(char('0' + v / 10));
  out.push_back(char('0' + v % 10));
}

void appendCivil(std::string& out, int64_t local, bool clock) {
  // Floor division keeps secs in 0..86399 for instants before 1970.
  const int64_t days = floorDiv(local, 86400);
  const int64_t secs = local - days * 86400;
  int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  if (y >= 0 && y <= 9999) {
    append2(out, unsigned(y / 100));
    append2(out, unsigned(y % 100));
  } else {
    // Years outside 0..9999 go through fmt, padded to four characters.
    out += fmt::format("{:04}", y);
  }
  out.push_back('-');
  append2(out, m);
  out.push_back('-');
  append2(out, d);
  if (!clock) return;
  out.push_back(' ');
  append2(out, unsigned(secs / 3600));
  out.push_back(':');
  append2(out, unsigned(secs / 60 % 60));
  out.push_back(':');
  append2(out, unsigned(secs % 60));
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  // A file that opens but then fails while being read also counts as missing.
  if (in.bad()) return std::nullopt;
  return ss.str();
}

bool isLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

// Reads the parts of a POSIX TZ rule from the front of `s`.
struct RuleReader {
  // The rest of the rule still to be read. Each reader removes what it accepts, and callers give
  // up on the first false.
  std::string_view s;

  bool name(std::string& out) {
    if (!s.empty() && s.front() == '<') {
      // A quoted name needs at least three characters between < and >; for example, "<+08>" has
      // its > at index 4.
      size_t close = s.find('>');
      if (close == std::string_view::npos || close < 4) return false;
      for (char c : s.substr(1, close - 1)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-') return false;
      }
      out = std::string(s.substr(1, close - 1));
      s.remove_prefix(close + 1);
      return true;
    }
    size_t n = 0;
    while (n < s.size() && std::isalpha(static_cast<unsigned char>(s[n]))) ++n;
    // An unquoted name is the run of letters, and it must be at least three long.
    if (n < 3) return false;
    out = std::string(s.substr(0, n));
    s.remove_prefix(n);
    return true;
  }

  bool number(int32_t& out, int32_t max) {
    size_t n = 0;
    int32_t v = 0;
    while (n < s.size() && n < 3 && s[n] >= '0' && s[n] <= '9') v = v * 10 + (s[n++] - '0');
    // At most three digits are read; zero digits, or a value above max, fail.
    if (n == 0 || v > max) return false;
    s.remove_prefix(n);
    out = v;
    return true;
  }

  // [+-]hh[:mm[:ss]] as seconds; hours up to `maxHours`.
  bool clock(int32_t& out, int32_t maxHours) {
    int sign = 1;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
      if (s.front() == '-') sign = -1;
      s.remove_prefix(1);
    }
    int32_t h = 0, m = 0, sec = 0;
    if (!number(h, maxHours)) return false;
    if (!s.empty() && s.front() == ':') {
      s.remove_prefix(1);
      if (!number(m, 59)) return false;
      if (!s.empty() && s.front() == ':') {
        s.remove_prefix(1);
        if (!number(sec, 59)) return false;
      }
    }
    // Seconds with the written sign. In a TZ rule a positive offset lies west of UTC, so ParseRule
    // negates it.
    out = sign * (h * 3600 + m * 60 + sec);
    return true;
  }

  bool date(TimeZone::Rule::Date& d) {
    using Form = TimeZone::Rule::Date::Form;
    // Jn counts 1..365 and never counts Feb 29, while plain n counts 0..365 and does. Mm.w.d names
    // weekday d (0 is Sunday) of week w, where week 5 means the last.
    if (!s.empty() && s.front() == 'J') {
      s.remove_prefix(1);
      d.form = Form::julian1;
      if (!number(d.day, 365) || d.day < 1) return false;
    } else if (!s.empty() && s.front() == 'M') {
      s.remove_prefix(1);
      d.form = Form::month;
      if (!number(d.month, 12) || d.month < 1 || s.empty() || s.front() != '.') return false;
      s.remove_prefix(1);
      if (!number(d.week, 5) || d.week < 1 || s.empty() || s.front() != '.') return false;
      s.remove_prefix(1);
      if (!number(d.day, 6)) return false;
    } else {
      d.form = Form::julian0;
      if (!number(d.day, 365)) return false;
    }
    // Without a /time the change happens at 02:00 local time; a given time may run to ±167 hours.
    d.time = 7200;
    if (!s.empty() && s.front() == '/') {
      s.remove_prefix(1);
      if (!clock(d.time, 167)) return false;
    }
    return true;
  }
};

// The day (since 1970-01-01) that `d` names in year `y`.
int64_t dayOf(const TimeZone::Rule::Date& d, int64_t y) {
  using Form = TimeZone::Rule::Date::Form;
  const int64_t jan1 = daysFromCivil(y, 1, 1);
  switch (d.form) {
    // Jn skips Feb 29, so from day 60 on, a leap year adds one: J60 in 2024 is March 1.
    case Form::julian1: return jan1 + d.day - 1 + (isLeap(y) && d.day >= 60 ? 1 : 0);
    case Form::julian0: return jan1 + d.day;
    case Form::month: break;
  }
  const int64_t first = daysFromCivil(y, unsigned(d.month), 1);
  const int64_t next = d.month == 12 ? daysFromCivil(y + 1, 1, 1) : daysFromCivil(y, unsigned(d.month + 1), 1);
  const int64_t weekday = ((first + 4) % 7 + 7) % 7;  // 1970-01-01 was a Thursday
  // This is the first weekday d on or after the 1st, then w−1 weeks on, and week 5 steps back into
  // the month. For M3.2.0 in 2024, March 1 is a Friday (5), so (0−5+7)%7 = 2 gives March 3, and
  // adding 7 gives March 10.
  int64_t day = first + (d.day - weekday + 7) % 7 + int64_t(d.week - 1) * 7;
  while (day >= next) day -= 7;
  return day;
}

}  // namespace

std::expected<TimeZone::Rule, std::string> TimeZone::ParseRule(std::string_view text) {
  const auto bad = [&] { return std::unexpected(fmt::format("bad time zone rule {}", text)); };
  RuleReader r{text};
  Rule rule;
  int32_t west = 0;
  if (!r.name(rule.stdName) || !r.clock(west, 24)) return bad();
  // TZ offsets count hours west, so "CST6CDT" gives stdOffset −21600 and, by the default below,
  // dstOffset −18000.
  rule.stdOffset = -west;
  // A rule with no summer-time name has standard time only.
  if (r.s.empty()) return rule;
  if (!r.name(rule.dstName)) return bad();
  rule.dstOffset = rule.stdOffset + 3600;
  if (!r.s.empty() && r.s.front() != ',') {
    if (!r.clock(west, 24)) return bad();
    rule.dstOffset = -west;
  }
  if (r.s.empty()) {
    // No dates: the customary ones of the United States.
    rule.start = Rule::Date{Rule::Date::Form::month, 0, 2, 3, 7200};
    rule.end = Rule::Date{Rule::Date::Form::month, 0, 1, 11, 7200};
    return rule;
  }
  if (r.s.front() != ',') return bad();
  r.s.remove_prefix(1);
  if (!r.date(rule.start) || r.s.empty() || r.s.front() != ',') return bad();
  r.s.remove_prefix(1);
  if (!r.date(rule.end) || !r.s.empty()) return bad();
  return rule;
}

TimeZone TimeZone::fromRule(std::string name, Rule rule) {
  TimeZone z;
  z.name_ = std::move(name);
  // One kind and no transitions, so At sends every instant to ruleAt.
  z.kinds_.push_back(Kind{rule.stdOffset, 0});
  z.abbreviations_ = rule.stdName + '\0';
  z.rule_ = std::move(rule);
  z.hasRule_ = true;
  return z;
}

TimeZone::Local TimeZone::ruleAt(int64_t unix, int64_t& from, int64_t& to) const {
  const Rule& r = rule_;
  const Local standard{r.stdOffset, r.stdName};
  if (r.dstName.empty()) return standard;
  const Local daylight{r.dstOffset, r.dstName};
  // Each year's two changes are computed for that year, even where a time
  // past 24 h (or a day 365 of a common year) puts one in the next year, or
  // a negative time in the year before. A year whose start comes before its
  // end has summer time from start to end; one whose end comes first has
  // standard time from end to start. Those spans may overlap a neighbour's;
  // outside them the order of the year's own two changes decides. Times
  // reach at most 167 h past a day, so only the neighbouring years matter.
  // Instants are wide so that the years near the ends of the range do not
  // overflow.
  using Wide = __int128;
  const auto yearStart = [&](int64_t year) { return Wide(daysFromCivil(year, 1, 1)) * 86400 - r.stdOffset; };
  const Wide local = Wide(unix) + r.stdOffset;
  const int64_t days = int64_t(local / 86400 - (local % 86400 < 0 ? 1 : 0));
  int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  Wide lo = yearStart(y), hi = yearStart(y + 1);  // where the answer may change
  // Each change at or before unix raises lo and each later one lowers hi, leaving the span around
  // unix in which the answer cannot change.
  const auto edge = [&](Wide at) {
    if (at <= unix) lo = std::max(lo, at);
    else hi = std::min(hi, at);
  };
  bool summer = false, winter = false, southern = false;
  for (int64_t year = y - 1; year <= y + 1; ++year) {
    // Start times are written in standard local time and end times in summer local time, so each
    // subtracts its own offset.
    const Wide start = Wide(dayOf(r.start, year)) * 86400 + r.start.time - r.stdOffset;
    const Wide end = Wide(dayOf(r.end, year)) * 86400 + r.end.time - r.dstOffset;
    edge(start);
    edge(end);
    if (start < end) summer |= start <= unix && unix < end;
    else winter |= end <= unix && unix < start;
    if (year == y) southern = start > end;
  }
  const auto clamp = [](Wide v) {
    return int64_t(std::clamp<Wide>(v, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()));
  };
  from = std::max(from, clamp(lo));
  to = std::min(to, clamp(hi));
  // from and to are only narrowed, so the span stays inside the one At started with. A southern
  // year with no winter span hit is in summer time around the new year.
  return summer || (!winter && southern) ? daylight : standard;
}

std::expected<TimeZone, std::string> TimeZone::parse(std::string name, std::string_view file) {
  const auto bad = [&] { return std::unexpected(fmt::format("unknown time zone {}", name)); };
  const auto* p = reinterpret_cast<const uint8_t*>(file.data());
  size_t left = file.size();
  // Reads one header and data block; `wide` for the 64-bit block.
  TimeZone z;
  z.name_ = name;
  for (int pass = 0; pass < 2; ++pass) {
    // Both passes need a full 44-byte header: the magic, the version at byte 4, then six 32-bit
    // counts from byte 20.
    if (left < 44 || std::memcmp(p, "TZif", 4) != 0) return bad();
    const bool wide = pass == 1;
    const char version = char(p[4]);
    const uint32_t isut = be32(p + 20), isstd = be32(p + 24), leap = be32(p + 28), timecnt = be32(p + 32),
                   typecnt = be32(p + 36), charcnt = be32(p + 40);
    const size_t tw = wide ? 8 : 4;
    // Counted in 64 bits so that large counts cannot wrap. The leap, standard/wall and UT/local
    // sections are included only to be skipped and are not read.
    const uint64_t size = uint64_t(timecnt) * tw + timecnt + uint64_t(typecnt) * 6 + charcnt +
                          uint64_t(leap) * (tw + 4) + isstd + isut;
    p += 44;
    left -= 44;
    if (size > left || typecnt == 0) return bad();
    if (!wide && version >= '2') {  // skip the 32-bit block for the 64-bit one
      p += size;
      left -= size;
      continue;
    }
    z.transitions_.resize(timecnt);
    // 32-bit times are sign-extended through int32_t.
    for (uint32_t i = 0; i < timecnt; ++i) z.transitions_[i] = wide ? be64(p + i * 8) : int32_t(be32(p + i * 4));
    const uint8_t* q = p + size_t(timecnt) * tw;
    z.kindOf_.assign(q, q + timecnt);
    q += timecnt;
    // Each 6-byte kind is a 4-byte offset, one byte not read here, and the start of its
    // abbreviation in the character block.
    for (uint32_t i = 0; i < typecnt; ++i, q += 6) {
      if (q[5] >= charcnt) return bad();
      z.kinds_.push_back(Kind{int32_t(be32(q)), q[5]});
    }
    z.abbreviations_.assign(reinterpret_cast<const char*>(q), charcnt);
    // The added NUL ends the last abbreviation even when the file's block has none, so c_str()
    // plus a checked index stops inside the string.
    z.abbreviations_.push_back('\0');
    for (uint8_t k : z.kindOf_) {
      if (k >= typecnt) return bad();
    }
    // Before the first transition: the first kind that is not daylight
    // saving time; kind 0 will do for the zones in use.
    z.before_ = 0;
    // The footer of a version 2+ file: "\n" rule "\n". One that does not
    // parse is ignored and the last transition's kind stays in force.
    if (wide) {
      // What follows the 64-bit block is the footer.
      std::string_view rest(reinterpret_cast<const char*>(p + size), left - size);
      if (rest.size() >= 2 && rest.front() == '\n') {
        rest.remove_prefix(1);
        if (size_t nl = rest.find('\n'); nl != std::string_view::npos && nl > 0) {
          if (auto rule = ParseRule(rest.substr(0, nl))) {
            z.rule_ = std::move(*rule);
            z.hasRule_ = true;
          }
        }
      }
    }
    return z;
  }
  return bad();
}

std::expected<const TimeZone*, std::string> TimeZone::Load(std::string_view name) {
  // Allocated once and never destroyed, and entries are never erased, so every pointer returned
  // stays valid.
  static auto* mu = new std::mutex;
  static auto* zones = new std::map<std::string, std::unique_ptr<TimeZone>, std::less<>>;
  std::lock_guard lock(*mu);
  if (auto it = zones->find(name); it != zones->end()) return it->second.get();
  // Names from a reply are never paths of their own.
  if (name.empty() || name.front() == '/' || name.find("..") != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return std::unexpected(fmt::format("unknown time zone {}", name));
  }
  auto file = readFile("/usr/share/zoneinfo/" + std::string(name));
  // Failed names are not cached, so each later call with them reads the disk again.
  if (!file) return std::unexpected(fmt::format("unknown time zone {}", name));
  auto z = parse(std::string(name), *file);
  if (!z) return std::unexpected(z.error());
  auto [it, _] = zones->emplace(std::string(name), std::make_unique<TimeZone>(std::move(*z)));
  return it->second.get();
}

const TimeZone& TimeZone::LocalZone() {
  static auto* mu = new std::mutex;
  static auto* zones = new std::map<std::string, std::unique_ptr<TimeZone>, std::less<>>;
  const char* env = std::getenv("TZ");
  // The key tells an unset TZ from every value it can hold.
  std::string key = env ? std::string("=") + env : std::string();
  std::lock_guard lock(*mu);
  if (auto it = zones->find(key); it != zones->end()) return *it->second;
  std::optional<TimeZone> zone;
  if (!env) {
    if (auto file = readFile("/etc/localtime")) {
      if (auto z = parse("Local", *file)) zone = std::move(*z);
    }
  } else if (*env != '\0') {
    std::string_view spec = env;
    // A leading ':' is dropped. An absolute path is read as is, and any other name is looked up
    // under /usr/share/zoneinfo.
    if (spec.front() == ':') spec.remove_prefix(1);
    std::string path = !spec.empty() && spec.front() == '/' ? std::string(spec)
                                                           : "/usr/share/zoneinfo/" + std::string(spec);
    if (!spec.empty()) {
      if (auto file = readFile(path)) {
        if (auto z = parse(std::string(spec), *file)) zone = std::move(*z);
      }
    }
    if (!zone) {
      // A value that names no readable TZif file is tried as a POSIX rule, such as "CST6CDT".
      if (auto rule = ParseRule(spec)) zone = fromRule(std::string(spec), std::move(*rule));
    }
  }
  // An unset TZ with no usable /etc/localtime, an empty TZ, or a value that neither form accepts
  // all end in UTC.
  if (!zone) zone = UTC();
  auto [it, _] = zones->emplace(std::move(key), std::make_unique<TimeZone>(std::move(*zone)));
  return *it->second;
}

const TimeZone& TimeZone::UTC() {
  // Built once on first use and never freed.
  static const TimeZone* utc = [] {
    auto* z = new TimeZone;
    z->name_ = "UTC";
    z->kinds_.push_back(Kind{0, 0});
    z->abbreviations_ = std::string("UTC\0", 4);
    return z;
  }();
  return *utc;
}

TimeZone::Local TimeZone::At(int64_t unix) const {
  // Rows of one block mostly share the interval between two transitions:
  // each thread keeps its last answer.
  struct Cache {
    const TimeZone* zone = nullptr;
    int64_t from = 0, to = 0;
    Local local;
  };
  thread_local Cache cache;
  // The cache is per thread, so no lock is needed; it is tied to one zone pointer and the
  // half-open span [from, to).
  if (cache.zone == this && unix >= cache.from && unix < cache.to) return cache.local;
  uint8_t k = before_;
  int64_t from = std::numeric_limits<int64_t>::min(), to = std::numeric_limits<int64_t>::max();
  // Instants at or after the last transition, or all of them when there are none, follow the
  // footer rule when there is one.
  if (hasRule_ && (transitions_.empty() || unix >= transitions_.back())) {
    if (!transitions_.empty()) from = transitions_.back();
    Local l = ruleAt(unix, from, to);
    cache = Cache{this, from, to, l};  // the span between two changes, as for transitions
    return l;
  }
  if (!transitions_.empty() && unix >= transitions_.front()) {
    // upper_bound finds the first transition after unix, and the one before it sets the kind. With
    // transitions 100 and 200, unix 150 takes kindOf_[0] and the span [100, 200).
    auto it = std::upper_bound(transitions_.begin(), transitions_.end(), unix);
    k = kindOf_[size_t(it - transitions_.begin()) - 1];
    from = *(it - 1);
    if (it != transitions_.end()) to = *it;
  } else if (!transitions_.empty()) {
    // Before the first transition, kind before_ holds until it.
    to = transitions_.front();
  }
  const Kind& kind = kinds_[k];
  cache = Cache{this, from, to, Local{kind.offset, std::string_view(abbreviations_.c_str() + kind.abbreviation)}};
  return cache.local;
}

std::string TimeText(int64_t unix, int32_t nanos, const TimeZone& zone) {
  const TimeZone::Local l = zone.At(unix);
  std::string out;
  appendCivil(out, unix + l.offset, true);
  if (nanos > 0) {
    // Nine digits with trailing zeros cut, so 500000000 prints ".5".
    std::string frac = fmt::format("{:09}", nanos);
    frac.erase(frac.find_last_not_of('0') + 1);
    out += '.' + frac;
  }
  const int32_t a = l.offset < 0 ? -l.offset : l.offset;
  out += fmt::format(" {}{:02}{:02}", l.offset < 0 ? '-' : '+', a / 3600, a / 60 % 60);
  // Seconds of the offset are printed only when they are not zero, giving +hhmmss.
  if (a % 60) out += fmt::format("{:02}", a % 60);
  out += ' ';
  out += l.abbreviation;
  return out;
}

void AppendDateTime(std::string& out, int64_t unix, const TimeZone& zone) {
  // Date and clock only, with no fraction or zone.
  appendCivil(out, unix + zone.At(unix).offset, true);
}

// days counts from 1970-01-01, and only the date is printed.
void AppendDate(std::string& out, int64_t days) { appendCivil(out, days * 86400, false); }

}  // namespace ombrix::servercommon
