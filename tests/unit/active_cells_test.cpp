#include "run/active_cells.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr std::int32_t kNoData = -9999;

// Every cell of a mask numbered by a plain count in file order (top row first), against the
// index built row by row: active numbers, counts per row and flags.
TEST(ActiveCellIndex, AgreesWithAPlainCount) {
  struct Shape {
    std::int64_t ncols, nrows, expected_rows;
    double active_share;
  };
  const Shape shapes[] = {
      {1, 1, 1, 1.0},   {1, 7, 7, 0.5},   {63, 3, 3, 0.7}, {64, 4, 4, 0.5},
      {65, 5, 5, 0.9},  {130, 6, 2, 0.3},  // fewer rows expected than come: the index grows
      {200, 3, 0, 0.0}, {129, 4, 4, 1.0},
  };
  std::mt19937 random(7);
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(::testing::Message() << shape.ncols << " x " << shape.nrows);
    std::bernoulli_distribution active(shape.active_share);
    std::vector<std::vector<std::int32_t>> rows(static_cast<std::size_t>(shape.nrows));
    for (auto& row : rows) {
      for (std::int64_t c = 0; c < shape.ncols; ++c) row.push_back(active(random) ? 1 : kNoData);
    }
    run::ActiveCellIndex index(shape.ncols, shape.nrows, shape.expected_rows);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      std::int64_t row = shape.nrows - 1 - static_cast<std::int64_t>(r);  // 0 at the bottom
      index.add_row(row * shape.ncols + 1, rows[r], kNoData);
    }
    std::int64_t counted = 0;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      std::int64_t row = shape.nrows - 1 - static_cast<std::int64_t>(r);
      std::int64_t in_row = 0;
      run::ActiveCellIndex::RowFlags flags = index.row_flags(row);
      for (std::size_t c = 0; c < rows[r].size(); ++c) {
        bool is_active = rows[r][c] != kNoData;
        std::int64_t cell = row * shape.ncols + static_cast<std::int64_t>(c) + 1;
        EXPECT_EQ(index.active_number(cell), is_active ? ++counted : 0) << "cell " << cell;
        EXPECT_EQ(flags[c], is_active) << "cell " << cell;
        in_row += is_active;
      }
      EXPECT_EQ(index.active_in_row(row), in_row) << "row " << row;
    }
    EXPECT_EQ(index.count(), counted);
  }
}

}  // namespace
