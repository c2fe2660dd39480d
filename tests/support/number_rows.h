// Grids whose rows repeat one random number form over many values, some values one byte off it,
// read through the run's row reader and held value by value against a plain exact reference.
// Shared by a unit test (fixed seeds) and a fuzz target (the fuzzer's bytes choose).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace number_rows {

/// The choices that make a grid: from given bytes while they last, then from a generator seeded
/// by them.
class Choices {
 public:
  explicit Choices(std::string_view bytes);
  explicit Choices(std::uint64_t seed) : random_(seed) {}
  /// A number from 0 to n - 1.
  unsigned below(unsigned n);
  bool one_in(unsigned n) { return below(n) == 0; }

 private:
  std::string_view bytes_;
  std::mt19937_64 random_;
};

/// What a value's text reads as: its float, or the error number a reader reports for it.
struct Reading {
  float value = 0;
  int error = 0;
};

/// The value of one token by the list rules, read the plain way: its digits and exponent handed
/// whole to an exact decimal-to-float conversion, with no fast path of any kind.
Reading reference_reading(std::string_view token);

/// A grid body and the texts of its values, row by row (top row first).
struct Grid {
  std::string text;  // the whole file, header included
  int columns = 0;
  std::vector<std::vector<std::string>> rows;
};

/// A grid of rows of one form each (a row's form often that of the row before), values spread
/// over one or more lines a row, with one in `mutate_one_in` values a byte off its form.
Grid make_grid(Choices& choices, unsigned mutate_one_in = 12);

/// Reads the grid at `path` through the run's header and row readers: with the rows converted on
/// both threads, or on the run's thread alone. Each row's values, up to the row whose reading
/// ended the run, whose exit code is then `failure`.
struct RowsRead {
  std::vector<std::vector<float>> rows;
  std::optional<int> failure;
};
RowsRead read_grid(const std::filesystem::path& path, bool both_threads);

/// Compares what the reader made of `grid` with the reference, value by value and bit for bit:
/// an empty text when they agree, else the first difference with its row.
std::string compare(const Grid& grid, const RowsRead& read);

}  // namespace number_rows
