#include "run/active_cells.h"

#include <algorithm>
#include <bit>

namespace run {
namespace {

std::size_t words_per_row(std::int64_t ncols) {
  return ncols > 0 ? static_cast<std::size_t>((ncols + 63) / 64) : 0;
}

std::size_t count_of(std::int64_t value) { return value > 0 ? static_cast<std::size_t>(value) : 0; }

// Rows that get a count: a grid without columns has no cells to count, whatever its row count.
std::size_t counted_rows(std::int64_t ncols, std::int64_t nrows) {
  return words_per_row(ncols) > 0 ? count_of(nrows) : 0;
}

}  // namespace

double ActiveCellIndex::bytes_needed(std::int64_t ncols, std::int64_t nrows) {
  double words = static_cast<double>(words_per_row(ncols)) * static_cast<double>(count_of(nrows));
  return words * (sizeof(std::uint64_t) + sizeof(std::uint32_t)) +
         static_cast<double>(counted_rows(ncols, nrows)) * sizeof(std::int64_t);
}

ActiveCellIndex::ActiveCellIndex(std::int64_t ncols, std::int64_t nrows)
    : ncols_(ncols),
      stride_(words_per_row(ncols)),
      bits_(stride_ * count_of(nrows)),
      word_base_(bits_.size()),
      row_base_(counted_rows(ncols, nrows)) {}

void ActiveCellIndex::add_row(std::int64_t first_cell, std::span<const std::int32_t> values,
                              std::int32_t whole_nodata) {
  std::int64_t row = (first_cell - 1) / ncols_;
  row_base_[static_cast<std::size_t>(row)] = count_;
  std::size_t first_word = word_of(row, 0);
  std::uint32_t in_row = 0;
  for (std::size_t word = 0; word < stride_; ++word) {
    std::uint64_t bits = 0;
    std::size_t first_column = word * 64;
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
  std::uint64_t below = bits_[word] & ((std::uint64_t{1} << (bit % 64)) - 1);
  if (((bits_[word] >> (bit % 64)) & 1) == 0) return 0;
  return row_base_[static_cast<std::size_t>(row)] + word_base_[word] + std::popcount(below) + 1;
}

std::int64_t ActiveCellIndex::active_in_row(std::int64_t row) const {
  if (stride_ == 0) return 0;
  std::size_t last = word_of(row, 0) + stride_ - 1;
  return std::int64_t{word_base_[last]} + std::popcount(bits_[last]);
}

}  // namespace run
