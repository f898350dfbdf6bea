// Aggregation operations of the query API and their name tables.
//
// Interface
//   AggOp, PeriAggOp      8-bit codes.
//   AggOpMap / AggOpMapRev          name <-> AggOp (21 entries).
//   PeriAggOpMap / PeriAggOpMapRev  name <-> PeriAggOp (5 entries).
//   PeriAggFieldSize                PeriAggOp -> field size.
// The tables are built once, on first use, and never change afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace ombrix::reciter_api {

enum AggOp : uint8_t {
  AGG_OP_SUM = 0,
  AGG_OP_MAX,
  AGG_OP_MIN,
  AGG_OP_AVG,
  AGG_OP_AVG_SUM,
  AGG_OP_LAST_SUM,
  AGG_OP_MAX_SUM,
  AGG_OP_MIN_SUM,
  AGG_OP_MAX_DIV_SUM,
  AGG_OP_MIN_DIV_SUM,
  AGG_OP_DISTINCT,
  AGG_OP_PERCENTILE,
  AGG_OP_PERCENTILE_SUM,
  AGG_OP_PERCENTILE_DIV_SUM,
  AGG_OP_AVG_DIV_SUM,
  AGG_OP_STDDEV,
  AGG_OP_STDDEV_SUM,
  AGG_OP_STDDEV_DIV_SUM,
  AGG_OP_HISTOGRAM,
  AGG_OP_HISTOGRAM_SUM,
  AGG_OP_HISTOGRAM_DIV_SUM,
};

enum PeriAggOp : uint8_t {
  PERI_AGG_OP_SUM = 0,
  PERI_AGG_OP_DIV,
  PERI_AGG_OP_DEDUP_ADD,
  PERI_AGG_OP_SUB,
  PERI_AGG_OP_RELATIVE_SUB,
};

const std::unordered_map<std::string, AggOp>& AggOpMap();
const std::unordered_map<AggOp, std::string>& AggOpMapRev();
const std::unordered_map<std::string, PeriAggOp>& PeriAggOpMap();
const std::unordered_map<PeriAggOp, std::string>& PeriAggOpMapRev();
const std::unordered_map<PeriAggOp, int>& PeriAggFieldSize();

}  // namespace ombrix::reciter_api
