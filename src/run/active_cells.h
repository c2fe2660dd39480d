// The active-cell index: which mask cells belong to the model area, and their active-cell
// numbers (1, 2, ... in the order in which the mask file lists them, top row first).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace run {

// One bit per mask cell, rows padded to whole 64-bit words, with the count of active cells before
// each row and before each word of a row: an active-cell number costs a popcount. Rows are kept
// in file order and the index grows as they are added, so that a header alone claims no memory.
class ActiveCellIndex {
 public:
  /// An empty index for a mask of `ncols` by `nrows` cells, with room made for `expected_rows`.
  ActiveCellIndex(std::int64_t ncols, std::int64_t nrows, std::int64_t expected_rows);

  /// Adds the next mask row in file order, whose first column has the cell number `first_cell`:
  /// every value other than the whole no-data value is the next active cell.
  void add_row(std::int64_t first_cell, std::span<const std::int32_t> values,
               std::int32_t whole_nodata);

  /// The active-cell number of a cell number, 0 outside the model area.
  std::int64_t active_number(std::int64_t cell_number) const;
  // The active flags of one row, by column counted from 0.
  class RowFlags {
   public:
    explicit RowFlags(const std::uint64_t* words) : words_(words) {}
    bool operator[](std::size_t column) const { return (words_[column / 64] >> (column % 64)) & 1; }
    /// The flags of columns 64 w to 64 w + 63, the first in the lowest bit.
    std::uint64_t word(std::size_t w) const { return words_[w]; }

   private:
    const std::uint64_t* words_;
  };
  /// The active flags of the row with index `row` (0 at the bottom).
  RowFlags row_flags(std::int64_t row) const { return RowFlags(bits_.data() + word_of(row, 0)); }
  /// The active cells of the row with index `row`.
  std::int64_t active_in_row(std::int64_t row) const;
  std::int64_t count() const { return count_; }

 private:
  // Rows are stored top first, as the mask file lists them.
  std::size_t stored_row(std::int64_t row) const {
    return static_cast<std::size_t>(nrows_ - 1 - row);
  }
  std::size_t word_of(std::int64_t row, std::uint64_t bit) const {
    return stored_row(row) * stride_ + bit / 64;
  }

  std::int64_t ncols_;
  std::int64_t nrows_;
  std::size_t stride_;  // words per row
  std::vector<std::uint64_t> bits_;
  std::vector<std::uint32_t> word_base_;  // active cells of the row before each word
  std::vector<std::int64_t> row_base_;    // active cells in the rows above each row
  std::int64_t count_ = 0;
};

}  // namespace run
