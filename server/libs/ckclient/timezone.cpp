/*
 * Reads system TZif zone files into tables of transition times and local-time kinds, keeps each
 * loaded zone for the life of the process, and turns instants into civil date and time text. Load
 * checks the name, reads the file and hands its bytes to parse, which takes the 64-bit data block
 * when the file's version allows it and the 32-bit one otherwise. At binary-searches the
 * transition times for the kind in force and keeps a per-thread cache of the last interval found.
 * TimeText, AppendDateTime and AppendDate add the zone offset and convert the result through
 * civilFromDays.
 */
#include "server/libs/ckclient/timezone.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

namespace ombrix::ckclient {

namespace {

// TZif stores its counts and times big-endian; these readers build host values from the bytes most
// significant first.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
int64_t be64(const uint8_t* p) { return int64_t(uint64_t(be32(p)) << 32 | be32(p + 4)); }

// Days since 1970-01-01 to a proleptic Gregorian date.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Shifting by 719468 moves day 0 to 0000-03-01, so a leap day falls last in its year and each
  // 400-year era has 146097 days. Day 0 gives doe 135080, yoe 369, year 1969, doy 306, mp 10, day
  // 1, month 1, and then the year becomes 1970: 1970-01-01.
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

// Rounds toward negative infinity, so floorDiv(-1, 86400) is -1 and one second before the epoch
// comes out as 1969-12-31 23:59:59 rather than a negative clock time.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

void append2(std::string& out, unsigned v) {
  out.push_back(char('0' + v / 10));
  out.push_back(char('0' + v % 10));
}

void appendCivil(std::string& out, int64_t local, bool clock) {
  const int64_t days = floorDiv(local, 86400);
  const int64_t secs = local - days * 86400;
  int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  // Years 0 to 9999 get exactly four digits; any other year goes through fmt, where a minus sign
  // counts toward the width of four.
  if (y >= 0 && y <= 9999) {
    append2(out, unsigned(y / 100));
    append2(out, unsigned(y % 100));
  } else {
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

}  // namespace

std::expected<TimeZone, std::string> TimeZone::parse(std::string name, std::string_view file) {
  const auto bad = [&] { return std::unexpected(fmt::format("unknown time zone {}", name)); };
  const auto* p = reinterpret_cast<const uint8_t*>(file.data());
  size_t left = file.size();
  // Reads one header and data block; `wide` for the 64-bit block.
  TimeZone z;
  z.name_ = name;
  for (int pass = 0; pass < 2; ++pass) {
    // A header is 44 bytes: the magic, one version byte, reserved bytes and six 32-bit counts read
    // below.
    if (left < 44 || std::memcmp(p, "TZif", 4) != 0) return bad();
    const bool wide = pass == 1;
    const char version = char(p[4]);
    const uint32_t isut = be32(p + 20), isstd = be32(p + 24), leap = be32(p + 28), timecnt = be32(p + 32),
                   typecnt = be32(p + 36), charcnt = be32(p + 40);
    const size_t tw = wide ? 8 : 4;
    // Size of the data block after the header. With 8-byte times, 3 transitions, 2 kinds, 8
    // abbreviation bytes, no leap records and 2 of each indicator, it is 24 + 3 + 12 + 8 + 0 + 2 +
    // 2 = 51 bytes. Leap and indicator records are counted here but not read.
    const uint64_t size = uint64_t(timecnt) * tw + timecnt + uint64_t(typecnt) * 6 + charcnt +
                          uint64_t(leap) * (tw + 4) + isstd + isut;
    p += 44;
    left -= 44;
    // At least one kind is required so that kinds_[before_] exists.
    if (size > left || typecnt == 0) return bad();
    if (!wide && version >= '2') {  // skip the 32-bit block for the 64-bit one
      p += size;
      left -= size;
      continue;
    }
    z.transitions_.resize(timecnt);
    // A 32-bit time is sign-extended through int32_t, so times before 1970 stay negative.
    for (uint32_t i = 0; i < timecnt; ++i) z.transitions_[i] = wide ? be64(p + i * 8) : int32_t(be32(p + i * 4));
    const uint8_t* q = p + size_t(timecnt) * tw;
    z.kindOf_.assign(q, q + timecnt);
    q += timecnt;
    for (uint32_t i = 0; i < typecnt; ++i, q += 6) {
      // Each abbreviation index must point inside the abbreviation bytes; the NUL added after them
      // ends the last one for At's c_str view.
      if (q[5] >= charcnt) return bad();
      z.kinds_.push_back(Kind{int32_t(be32(q)), q[5]});
    }
    z.abbreviations_.assign(reinterpret_cast<const char*>(q), charcnt);
    z.abbreviations_.push_back('\0');
    // Every transition's kind index is checked against the kind count so that At can index kinds_
    // without a bound check.
    for (uint8_t k : z.kindOf_) {
      if (k >= typecnt) return bad();
    }
    // Before the first transition: the first kind that is not daylight
    // saving time; kind 0 will do for the zones in use.
    z.before_ = 0;
    return z;
  }
  return bad();
}

// The mutex and map are allocated with new and never freed, so returned pointers stay valid
// through shutdown. The lock is held across the file read, so each name is parsed at most once.
std::expected<const TimeZone*, std::string> TimeZone::Load(std::string_view name) {
  static auto* mu = new std::mutex;
  static auto* zones = new std::map<std::string, std::unique_ptr<TimeZone>, std::less<>>;
  std::lock_guard lock(*mu);
  if (auto it = zones->find(name); it != zones->end()) return it->second.get();
  // Names from a reply are never paths of their own.
  if (name.empty() || name.front() == '/' || name.find("..") != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return std::unexpected(fmt::format("unknown time zone {}", name));
  }
  std::ifstream in("/usr/share/zoneinfo/" + std::string(name), std::ios::binary);
  if (!in) return std::unexpected(fmt::format("unknown time zone {}", name));
  std::stringstream ss;
  ss << in.rdbuf();
  auto z = parse(std::string(name), ss.str());
  if (!z) return std::unexpected(z.error());
  auto [it, _] = zones->emplace(std::string(name), std::make_unique<TimeZone>(std::move(*z)));
  return it->second.get();
}

// Built in memory with no file: one kind with offset 0 and abbreviation "UTC", and no transitions,
// so At always returns that kind.
const TimeZone& TimeZone::UTC() {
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
  // Cached intervals are half-open, [from, to), matching the upper_bound search below.
  if (cache.zone == this && unix >= cache.from && unix < cache.to) return cache.local;
  uint8_t k = before_;
  int64_t from = std::numeric_limits<int64_t>::min(), to = std::numeric_limits<int64_t>::max();
  // With transitions {100, 200}, an instant of 150 takes kindOf_[0] over [100, 200); 250 takes
  // kindOf_[1] with no upper end; 50 takes before_ until 100.
  if (!transitions_.empty() && unix >= transitions_.front()) {
    auto it = std::upper_bound(transitions_.begin(), transitions_.end(), unix);
    k = kindOf_[size_t(it - transitions_.begin()) - 1];
    from = *(it - 1);
    if (it != transitions_.end()) to = *it;
  } else if (!transitions_.empty()) {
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
  // 120000000 nanoseconds prints as "120000000" and is trimmed to ".12".
  if (nanos > 0) {
    std::string frac = fmt::format("{:09}", nanos);
    frac.erase(frac.find_last_not_of('0') + 1);
    out += '.' + frac;
  }
  // An offset of 19800 prints as "+0530"; seconds are added only when the offset is not a whole
  // minute.
  const int32_t a = l.offset < 0 ? -l.offset : l.offset;
  out += fmt::format(" {}{:02}{:02}", l.offset < 0 ? '-' : '+', a / 3600, a / 60 % 60);
  if (a % 60) out += fmt::format("{:02}", a % 60);
  out += ' ';
  out += l.abbreviation;
  return out;
}

void AppendDateTime(std::string& out, int64_t unix, const TimeZone& zone) {
  appendCivil(out, unix + zone.At(unix).offset, true);
}

void AppendDate(std::string& out, int64_t days) { appendCivil(out, days * 86400, false); }

}  // namespace ombrix::ckclient
