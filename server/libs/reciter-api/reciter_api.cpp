/*
 * Builds the five operation tables once, on the first call to any accessor, and hands out const
 * references to that one shared object. The forward tables map names to AggOp and PeriAggOp codes,
 * and the reverse tables are derived from them. The field-size table is keyed by PeriAggOp, so a
 * caller that starts from a name goes through PeriAggOpMap first.
 */
#include "server/libs/reciter-api/reciter_api.h"

namespace ombrix::reciter_api {
namespace {

struct Tables {
  std::unordered_map<std::string, AggOp> aggOpMap;
  std::unordered_map<AggOp, std::string> aggOpMapRev;
  std::unordered_map<std::string, PeriAggOp> periAggOpMap;
  std::unordered_map<PeriAggOp, std::string> periAggOpMapRev;
  std::unordered_map<PeriAggOp, int> periAggFieldSize;

  Tables() {
    aggOpMap.reserve(21);
    aggOpMap = {
        {"sum_sum", AGG_OP_SUM},
        {"max_max", AGG_OP_MAX},
        {"min_min", AGG_OP_MIN},
        {"avg_avg", AGG_OP_AVG},
        {"avg_sum", AGG_OP_AVG_SUM},
        {"last_sum", AGG_OP_LAST_SUM},
        {"max_sum", AGG_OP_MAX_SUM},
        {"min_sum", AGG_OP_MIN_SUM},
        {"max_div_sum", AGG_OP_MAX_DIV_SUM},
        {"min_div_sum", AGG_OP_MIN_DIV_SUM},
        {"distinct", AGG_OP_DISTINCT},
        {"percentile", AGG_OP_PERCENTILE},
        {"percentile_sum", AGG_OP_PERCENTILE_SUM},
        {"percentile_div_sum", AGG_OP_PERCENTILE_DIV_SUM},
        {"avg_div_sum", AGG_OP_AVG_DIV_SUM},
        {"stddev", AGG_OP_STDDEV},
        {"stddev_sum", AGG_OP_STDDEV_SUM},
        {"stddev_div_sum", AGG_OP_STDDEV_DIV_SUM},
        {"histogram", AGG_OP_HISTOGRAM},
        {"histogram_sum", AGG_OP_HISTOGRAM_SUM},
        {"histogram_div_sum", AGG_OP_HISTOGRAM_DIV_SUM},
    };
    // Keyed by operation, not by name: dedup_add and relative_sub take 3 fields and sum, div and
    // sub take 2.
    periAggFieldSize = {
        {PERI_AGG_OP_SUM, 2},   {PERI_AGG_OP_DIV, 2},          {PERI_AGG_OP_DEDUP_ADD, 3},
        {PERI_AGG_OP_SUB, 2},   {PERI_AGG_OP_RELATIVE_SUB, 3},
    };
    periAggOpMap = {
        {"sum", PERI_AGG_OP_SUM},
        {"div", PERI_AGG_OP_DIV},
        {"dedup_add", PERI_AGG_OP_DEDUP_ADD},
        {"sub", PERI_AGG_OP_SUB},
        {"relative_sub", PERI_AGG_OP_RELATIVE_SUB},
    };
    // The reverse tables are filled only after the forward ones are complete, so an operation
    // added to a forward table gets its reverse entry too, for example AGG_OP_SUM becomes
    // "sum_sum". If two names mapped to one operation, only one of them would survive here.
    for (const auto& [name, op] : aggOpMap) aggOpMapRev[op] = name;
    for (const auto& [name, op] : periAggOpMap) periAggOpMapRev[op] = name;
  }
};

const Tables& tables() {
  // A function-local static is initialized once, even under concurrent first calls, and every
  // later call returns the same object.
  static const Tables t;
  return t;
}

}  // namespace

// The returned references stay valid for the rest of the program, because they point into the
// static Tables.
const std::unordered_map<std::string, AggOp>& AggOpMap() { return tables().aggOpMap; }
const std::unordered_map<AggOp, std::string>& AggOpMapRev() { return tables().aggOpMapRev; }
const std::unordered_map<std::string, PeriAggOp>& PeriAggOpMap() { return tables().periAggOpMap; }
const std::unordered_map<PeriAggOp, std::string>& PeriAggOpMapRev() { return tables().periAggOpMapRev; }
const std::unordered_map<PeriAggOp, int>& PeriAggFieldSize() { return tables().periAggFieldSize; }

}  // namespace ombrix::reciter_api
