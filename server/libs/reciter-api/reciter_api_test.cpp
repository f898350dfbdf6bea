/*
 * Checks the name tables against the enums: their sizes, a few fixed entries, that AggOpMapRev
 * inverts AggOpMap, and that a field size is reached from a name through PeriAggOpMap.
 */
#include "server/libs/reciter-api/reciter_api.h"

#include <gtest/gtest.h>

namespace ombrix::reciter_api {
namespace {

TEST(ReciterApi, TablesAreInverseAndComplete) {
  EXPECT_EQ(AggOpMap().size(), 21u);
  EXPECT_EQ(AggOpMapRev().size(), 21u);
  EXPECT_EQ(AggOpMapRev().at(AGG_OP_HISTOGRAM_DIV_SUM), "histogram_div_sum");
  EXPECT_EQ(AggOpMapRev().at(AGG_OP_SUM), "sum_sum");
  EXPECT_EQ(AggOpMap().at("avg_div_sum"), AGG_OP_AVG_DIV_SUM);
  // Each forward entry must come back by its code, so two names that shared one code would fail
  // here.
  for (const auto& [name, op] : AggOpMap()) EXPECT_EQ(AggOpMapRev().at(op), name);

  EXPECT_EQ(PeriAggOpMap().size(), 5u);
  EXPECT_EQ(PeriAggOpMap().at("dedup_add"), PERI_AGG_OP_DEDUP_ADD);
  EXPECT_EQ(PeriAggFieldSize().at(PeriAggOpMap().at("dedup_add")), 3);
  EXPECT_EQ(PeriAggFieldSize().at(PERI_AGG_OP_RELATIVE_SUB), 3);
  EXPECT_EQ(PeriAggFieldSize().at(PERI_AGG_OP_SUB), 2);
  EXPECT_EQ(PeriAggOpMapRev().at(PERI_AGG_OP_RELATIVE_SUB), "relative_sub");
}

}  // namespace
}  // namespace ombrix::reciter_api
