/*
 * Keeps the mask as one bit per cell and numbers an active cell by adding the active cells in the
 * rows above, in the row's earlier words and in the lower bits of its word. add_row stores these
 * counts top row first, so a row can be looked up only after it is added.
 */
#include "run/active_cells.h"

#include <algorithm>
#include <bit>

namespace run {
namespace {

// Rounds up: 64 columns take one word, 65 take two.
std::size_t words_per_row(std::int64_t ncols) {
  return ncols > 0 ? static_cast<std::size_t>((ncols + 63) / 64) : 0;
}

}  // namespace

ActiveCellIndex::ActiveCellIndex(std::int64_t ncols, std::int64_t nrows, std::int64_t expected_rows)
    : ncols_(ncols), nrows_(nrows), stride_(words_per_row(ncols)) {
  // A grid without columns has no cells to count, whatever its row count.
  if (stride_ == 0 || expected_rows <= 0) return;
  auto rows = static_cast<std::size_t>(std::min(nrows, expected_rows));
  bits_.reserve(rows * stride_);
  word_base_.reserve(rows * stride_);
  row_base_.reserve(rows);
}

void ActiveCellIndex::add_row(std::int64_t first_cell, std::span<const std::int32_t> values,
                              std::int32_t whole_nodata) {
  // Cell numbers start at 1 in the bottom row: with 100 columns, 201 gives row 2.
  std::int64_t row = (first_cell - 1) / ncols_;
  // Rows come in file order, each the one after those stored.
  row_base_.push_back(count_);
  std::size_t first_word = word_of(row, 0);
  bits_.resize(first_word + stride_);
  word_base_.resize(first_word + stride_);
  std::uint32_t in_row = 0;
  for (std::size_t word = 0; word < stride_; ++word) {
    std::uint64_t bits = 0;
    std::size_t first_column = word * 64;
    // With 70 columns the second word takes 6; its padding bits stay 0, which the popcounts rely
    // on.
    std::size_t columns = std::min<std::size_t>(64, values.size() - first_column);
    for (std::size_t bit = 0; bit < columns; ++bit) {
      bits |= std::uint64_t{values[first_column + bit] != whole_nodata} << bit;
    }
    bits_[first_word + word] = bits;
    word_base_[first_word + word] = in_row;
    in_row += static_cast<std::uint32_t>(std::popcount(bits));
  }
  count_ += in_row;
}

std::int64_t ActiveCellIndex::active_number(std::int64_t cell_number) const {
  std::int64_t row = (cell_number - 1) / ncols_;
  auto bit = static_cast<std::uint64_t>((cell_number - 1) % ncols_);
  std::size_t word = word_of(row, bit);
  // For bit 3 the mask is 0b111, the columns before it; for bit 0 it is empty.
  std::uint64_t below = bits_[word] & ((std::uint64_t{1} << (bit % 64)) - 1);
  if (((bits_[word] >> (bit % 64)) & 1) == 0) return 0;
  return row_base_[stored_row(row)] + word_base_[word] + std::popcount(below) + 1;
}

std::int64_t ActiveCellIndex::active_in_row(std::int64_t row) const {
  if (stride_ == 0) return 0;
  std::size_t last = word_of(row, 0) + stride_ - 1;
  return std::int64_t{word_base_[last]} + std::popcount(bits_[last]);
}

}  // namespace run
