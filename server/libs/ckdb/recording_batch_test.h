// An insert batch for tests that keeps the rows it is given.
#pragma once

#include <span>
#include <vector>

#include "server/libs/ckdb/block.h"

namespace ombrix::ckdb::testing {

class RecordingBatch final : public InsertBatch {
 public:
  std::vector<std::vector<Value>> rows;
  BatchResult Append(std::span<const Value> row) override {
    rows.emplace_back(row.begin(), row.end());
    return {};
  }
  BatchResult Send() override { return {}; }
};

}  // namespace ombrix::ckdb::testing
