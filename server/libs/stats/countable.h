// The interface of a statistics source.
//
// Interface
//   Countable      a source the reporter reads: Closed, GetCounter.
//   StatItem       one named value of a source that reports a list.
//   CounterRecord  the fields of a counter record, in declaration order,
//                  each with its "statsd" tag text and whether it is
//                  visible outside its package.
//
// The reporter calls Closed and GetCounter with its own lock held, so
// neither may take that lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ombrix::stats {

// A reported value. Unsigned integers of any width are widened to uint64_t,
// signed ones to int64_t, floats to double; monostate is an absent value.
using StatValue = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string>;

struct StatItem {
  std::string Name;
  StatValue Value;
};

// One field of a counter record.
struct CounterField {
  std::string_view Tag;  // the "statsd" tag, such as "in_use_objects,gauge"; empty when untagged
  bool Exported = true;  // false for a field its package keeps to itself
  StatValue Value;
};

struct CounterRecord {
  std::vector<CounterField> Fields;
};

// What GetCounter answers: a list of items or a counter record.
using CounterValue = std::variant<std::vector<StatItem>, CounterRecord>;

class Countable {
 public:
  virtual ~Countable() = default;
  // True once the source is finished; the reporter then drops it.
  virtual bool Closed() = 0;
  // The source's counters now. May start a new period.
  virtual CounterValue GetCounter() = 0;
};

}  // namespace ombrix::stats
