// Pictures of what a run does (--preview DIR): for each level grid a map of the mask's extent
// whose pixels are its cells, coloured by what the run does to each, and a second picture with
// the legend and the histograms of the levels before and after. Made only when asked for.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace preview {

// What a run does to a cell of the mask's extent.
enum class Cell : std::uint8_t {
  kOutside,       // outside the model area
  kWithoutLevel,  // in the model area, without a level (no data, or no level cell on it)
  kLeftAlone,     // its level stays as it is
  kHeldAtFloor,   // lowered, but held at -0.2
  kLowered,       // lowered by the delta
};

/// The folder the pictures go to; empty (the default): no pictures are made.
void set_folder(const std::string& folder);
const std::string& folder();

// Levels counted in bins of a width that doubles whenever a level falls outside them, so that
// the histograms take the same small room whatever the levels' range.
class Histogram {
 public:
  static constexpr int kBins = 64;
  void add(float before, float after);
  double width() const { return width_; }
  double start() const { return static_cast<double>(first_) * width_; }
  const std::array<std::int64_t, kBins>& before() const { return before_; }
  const std::array<std::int64_t, kBins>& after() const { return after_; }

 private:
  std::int64_t index(double level) const;  // of the level's bin, counted from 0
  void fit(double level);
  double width_ = 0;                   // 0 until the first level
  double per_width_ = 0;               // 1 / width_
  std::int64_t first_ = 0, last_ = 0;  // the indexes of the lowest and highest bins in use
  std::array<std::int64_t, kBins> before_{}, after_{};
};

// The map of one level grid, taken cell by cell as the grid is read, and its legend.
class LevelMap {
 public:
  /// A map of the mask's extent (`ncols` by `nrows` cells) for a run with this delta.
  LevelMap(std::int64_t ncols, std::int64_t nrows, float delta);

  /// A cell, its row counted from the top row (0) and its column from the left (0); the level
  /// before and after the run for a cell with a level.
  void cell(std::int64_t row, std::int64_t column, Cell what, float before, float after) {
    ++counts_[static_cast<std::size_t>(what)];
    if (what >= Cell::kLeftAlone) histogram_.add(before, after);
    if (cells_per_pixel_ == 1) {
      shown_[static_cast<std::size_t>(row * width_ + column)] = shade(what, before, after);
    } else if (row % cells_per_pixel_ == 0 && column % cells_per_pixel_ == 0) {
      shown_[static_cast<std::size_t>(row / cells_per_pixel_ * width_ +
                                      column / cells_per_pixel_)] = shade(what, before, after);
    }
  }

  /// Writes the map and the legend of level grid `number` (1 to 4), read from `grid`, into the
  /// folder as `<number>-<name>.png` and `<number>-<name>-legend.png`, each replaced as a whole.
  /// False when one cannot be written.
  bool write(const std::string& folder, int number, const std::string& grid) const;

 private:
  std::uint8_t shade(Cell what, float before, float after) const;
  std::string map_png() const;
  std::string legend_png(const std::string& grid) const;

  float delta_;
  std::int64_t cells_per_pixel_ = 1;  // scaled down: each pixel shows the cell at its top left
  std::int64_t pixels_per_cell_ = 1;  // scaled up
  std::int64_t width_, height_;       // in shown cells
  std::vector<std::uint8_t> shown_;   // per shown cell: its class, and how far it was lowered
  std::array<std::int64_t, 5> counts_{};
  Histogram histogram_;
};

}  // namespace preview
