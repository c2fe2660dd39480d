#include "preview/preview.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "platform/platform.h"

// PNG encoding by Debian's stb_image_write, text by its stb_easy_font: both header-only, compiled
// here alone.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb_easy_font.h>
#include <stb_image_write.h>

namespace preview {
namespace {

std::string& preview_folder() {
  static std::string folder;
  return folder;
}

struct Rgb {
  std::uint8_t r, g, b;
};

// The colours of the classes; a lowered cell is shaded from light (lowered by a little) to dark
// (lowered by the whole delta).
constexpr Rgb kOutsideColour{200, 200, 200};
constexpr Rgb kWithoutLevelColour{255, 255, 255};
constexpr Rgb kLeftAloneColour{240, 228, 180};
constexpr Rgb kHeldColour{215, 48, 31};
constexpr Rgb kLightest{198, 219, 239};
constexpr Rgb kDarkest{8, 48, 107};
constexpr Rgb kInk{0, 0, 0};
constexpr Rgb kPaper{255, 255, 255};
constexpr Rgb kBeforeColour{150, 150, 150};

// The code of a shown cell: its class, and for a lowered cell 4 + 251 x the part of the delta
// it was lowered by.
constexpr int kLoweredCode = 4;
constexpr int kShades = 251;

// The colour of each code, worked out once.
Rgb colour_of(std::uint8_t code) {
  static const std::array<Rgb, 256> colours = [] {
    std::array<Rgb, 256> table{kOutsideColour, kWithoutLevelColour, kLeftAloneColour, kHeldColour};
    for (int shade = 0; shade <= kShades; ++shade) {
      double part = static_cast<double>(shade) / kShades;
      auto mix = [part](std::uint8_t light, std::uint8_t dark) {
        return static_cast<std::uint8_t>(std::lround(light + (dark - light) * part));
      };
      table[static_cast<std::size_t>(kLoweredCode + shade)] = {
          mix(kLightest.r, kDarkest.r), mix(kLightest.g, kDarkest.g), mix(kLightest.b, kDarkest.b)};
    }
    return table;
  }();
  return colours[code];
}

// The shortest text that reads back as the same 32-bit real.
std::string number(double value) {
  char text[32];
  auto [end, error] = std::to_chars(text, text + sizeof text, static_cast<float>(value));
  return std::string(text, end);
}

// An RGB picture.
class Canvas {
 public:
  Canvas(std::int64_t width, std::int64_t height, Rgb paper)
      : width_(width), height_(height), pixels_(static_cast<std::size_t>(width * height * 3)) {
    fill(0, 0, width, height, paper);
  }

  void fill(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, Rgb colour) {
    x0 = std::clamp<std::int64_t>(x0, 0, width_);
    x1 = std::clamp<std::int64_t>(x1, 0, width_);
    y0 = std::clamp<std::int64_t>(y0, 0, height_);
    y1 = std::clamp<std::int64_t>(y1, 0, height_);
    for (std::int64_t y = y0; y < y1; ++y) {
      for (std::int64_t x = x0; x < x1; ++x) {
        auto at = static_cast<std::size_t>((y * width_ + x) * 3);
        pixels_[at] = colour.r;
        pixels_[at + 1] = colour.g;
        pixels_[at + 2] = colour.b;
      }
    }
  }

  // Text with its top left corner at (x, y), each pixel of the font `scale` pixels wide.
  void text(std::int64_t x, std::int64_t y, std::string line, int scale, Rgb colour) {
    float quads[8000];  // x, y, z and a colour per vertex, four vertices a quad
    int count = stb_easy_font_print(0, 0, line.data(), nullptr, quads, sizeof quads);
    for (int quad = 0; quad < count; ++quad) {
      const float* v = &quads[quad * 16];  // 16 floats' room: 4 vertices of 4 words
      auto at = [scale](float coordinate) {
        return std::lround(coordinate * static_cast<float>(scale));
      };
      fill(x + at(v[0]), y + at(v[1]), x + at(v[8]), y + at(v[9]), colour);
    }
  }

  // The pixels of row y, three bytes each.
  std::uint8_t* row(std::int64_t y) { return &pixels_[static_cast<std::size_t>(y * width_ * 3)]; }

  // The picture as a PNG file, with text chunks (keyword, text) after its header chunk.
  std::string png(const std::vector<std::pair<std::string, std::string>>& texts) const {
    // Rows unfiltered: on pictures of flat colours a fifth more bytes than with the filter found
    // best for each row, in a fifth of the time.
    stbi_write_force_png_filter = 0;
    std::string file;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
          static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                                     static_cast<std::size_t>(size));
        },
        &file, static_cast<int>(width_), static_cast<int>(height_), 3, pixels_.data(),
        static_cast<int>(width_ * 3));
    if (file.empty()) return file;
    constexpr std::size_t kAfterHeader = 8 + 12 + 13;  // the signature and the IHDR chunk
    std::string chunks;
    for (const auto& [keyword, text] : texts) chunks += text_chunk(keyword, text);
    return file.insert(kAfterHeader, chunks);
  }

 private:
  static std::uint32_t crc32(std::string_view bytes) {
    static const std::array<std::uint32_t, 256> table = [] {
      std::array<std::uint32_t, 256> entries{};
      for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        entries[n] = c;
      }
      return entries;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (char byte : bytes) c = table[(c ^ static_cast<std::uint8_t>(byte)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
  }

  static std::string big_endian(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
  }

  static std::string text_chunk(const std::string& keyword, const std::string& text) {
    std::string body = "tEXt" + keyword + '\0' + text;
    return big_endian(static_cast<std::uint32_t>(body.size() - 4)) + body + big_endian(crc32(body));
  }

  std::int64_t width_, height_;
  std::vector<std::uint8_t> pixels_;
};

std::string file_name_of(const std::string& path) {
  std::string name = path.substr(platform::folder_of(path).size());
  std::size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

void set_folder(const std::string& folder) { preview_folder() = folder; }

const std::string& folder() { return preview_folder(); }

std::int64_t Histogram::index(double level) const {
  double bins = level * per_width_;  // exact: the width is a power of two
  auto whole = static_cast<std::int64_t>(bins);
  return static_cast<double>(whole) > bins ? whole - 1 : whole;  // rounded down
}

void Histogram::fit(double level) {
  if (width_ == 0) {
    width_ = 1.0 / 1024;  // about a millimetre, for levels in metres
    per_width_ = 1024;
    first_ = last_ = index(level);
  }
  auto half = [](std::int64_t bin) { return bin >= 0 ? bin / 2 : (bin - 1) / 2; };  // floor
  std::int64_t low = std::min(first_, index(level));
  std::int64_t high = std::max(last_, index(level));
  // Twice the width, the bins merged in pairs, until the bins in use and the level's span no
  // more than all of them.
  while (high - low >= kBins) {
    std::array<std::int64_t, kBins> before{}, after{};
    for (std::int64_t n = 0; n < kBins; ++n) {
      auto merged = static_cast<std::size_t>(half(first_ + n) - half(first_));
      before[merged] += before_[static_cast<std::size_t>(n)];
      after[merged] += after_[static_cast<std::size_t>(n)];
    }
    before_ = before;
    after_ = after;
    first_ = half(first_);
    last_ = half(last_);
    width_ *= 2;
    per_width_ /= 2;
    low = std::min(first_, index(level));
    high = std::max(last_, index(level));
  }
  // The first bin is the lowest in use.
  if (low < first_) {
    auto shift = static_cast<std::size_t>(first_ - low);
    std::copy_backward(before_.begin(), before_.end() - static_cast<std::ptrdiff_t>(shift),
                       before_.end());
    std::copy_backward(after_.begin(), after_.end() - static_cast<std::ptrdiff_t>(shift),
                       after_.end());
    std::fill_n(before_.begin(), shift, 0);
    std::fill_n(after_.begin(), shift, 0);
    first_ = low;
  }
  last_ = high;
}

void Histogram::add(float before, float after) {
  // Levels of a magnitude that no bin index holds are left out (1e12 and more).
  constexpr float kLargest = 1e12f;
  if (!(std::fabs(before) < kLargest) || !(std::fabs(after) < kLargest)) return;
  std::int64_t from = index(before) - first_;
  std::int64_t to = index(after) - first_;
  if (width_ == 0 || from < 0 || from >= kBins || to < 0 || to >= kBins) {
    fit(before);
    fit(after);
    from = index(before) - first_;
    to = index(after) - first_;
  }
  ++before_[static_cast<std::size_t>(from)];
  ++after_[static_cast<std::size_t>(to)];
}

LevelMap::LevelMap(std::int64_t ncols, std::int64_t nrows, float delta) : delta_(delta) {
  // Whole factors: down for grids of more than 4000 cells a side; up so that a small grid is at
  // least 600 pixels wide, but no side longer than 4000 pixels.
  constexpr std::int64_t kLargest = 4000;
  constexpr std::int64_t kNarrowest = 600;
  std::int64_t side = std::max<std::int64_t>({ncols, nrows, 1});
  if (side > kLargest) {
    cells_per_pixel_ = (side + kLargest - 1) / kLargest;
  } else if (ncols > 0) {
    pixels_per_cell_ =
        std::clamp<std::int64_t>((kNarrowest + ncols - 1) / ncols, 1, kLargest / side);
  }
  width_ = (std::max<std::int64_t>(ncols, 0) + cells_per_pixel_ - 1) / cells_per_pixel_;
  height_ = (std::max<std::int64_t>(nrows, 0) + cells_per_pixel_ - 1) / cells_per_pixel_;
  shown_.assign(static_cast<std::size_t>(width_ * height_), 0);
}

std::uint8_t LevelMap::shade(Cell what, float before, float after) const {
  if (what != Cell::kLowered) return static_cast<std::uint8_t>(what);
  double part = std::clamp((static_cast<double>(before) - after) / std::fabs(delta_), 0.0, 1.0);
  return static_cast<std::uint8_t>(kLoweredCode + part * kShades + 0.5);
}

std::string LevelMap::map_png() const {
  Canvas map(width_ * pixels_per_cell_, height_ * pixels_per_cell_, kPaper);
  // Each row of cells is drawn once into its first row of pixels, which the others copy.
  auto row_bytes = static_cast<std::size_t>(width_ * pixels_per_cell_ * 3);
  for (std::int64_t row = 0; row < height_; ++row) {
    std::uint8_t* first = map.row(row * pixels_per_cell_);
    std::uint8_t* pixel = first;
    for (std::int64_t column = 0; column < width_; ++column) {
      Rgb colour = colour_of(shown_[static_cast<std::size_t>(row * width_ + column)]);
      for (std::int64_t n = 0; n < pixels_per_cell_; ++n) {
        *pixel++ = colour.r;
        *pixel++ = colour.g;
        *pixel++ = colour.b;
      }
    }
    for (std::int64_t n = 1; n < pixels_per_cell_; ++n) {
      std::copy_n(first, row_bytes, map.row(row * pixels_per_cell_ + n));
    }
  }
  std::string scale = cells_per_pixel_ > 1
                          ? "1 pixel per " + std::to_string(cells_per_pixel_) + " cells"
                          : std::to_string(pixels_per_cell_) + " pixels per cell";
  return map.png({{"Scale", scale}, {"Software", "tarvelin"}});
}

std::string LevelMap::legend_png(const std::string& grid) const {
  constexpr std::int64_t kWidth = 800;
  constexpr std::int64_t kHeight = 480;
  Canvas legend(kWidth, kHeight, kPaper);
  legend.text(16, 12, grid + ": what a run with the delta " + number(delta_) + " does", 2, kInk);

  // The classes: a swatch, the words and the count of cells.
  std::int64_t y = 48;
  auto entry = [&](Rgb colour, const std::string& words, Cell what) {
    legend.fill(16, y, 56, y + 18, kInk);
    legend.fill(17, y + 1, 55, y + 17, colour);
    legend.text(68, y + 2,
                words + ": " + std::to_string(counts_[static_cast<std::size_t>(what)]) + " cells",
                2, kInk);
    y += 28;
  };
  // The lowered cells' swatch is the ramp of their shades.
  for (std::int64_t x = 0; x < 38; ++x) {
    legend.fill(17 + x, y + 1, 18 + x, y + 17,
                colour_of(static_cast<std::uint8_t>(kLoweredCode + x * kShades / 37)));
  }
  legend.text(68, y + 2,
              "lowered by " + number(delta_) + " (lighter: by less): " +
                  std::to_string(counts_[static_cast<std::size_t>(Cell::kLowered)]) + " cells",
              2, kInk);
  y += 28;
  entry(kHeldColour, "held at -0.2", Cell::kHeldAtFloor);
  entry(kLeftAloneColour, "left alone", Cell::kLeftAlone);
  entry(kWithoutLevelColour, "without a level", Cell::kWithoutLevel);
  entry(kOutsideColour, "outside the model area", Cell::kOutside);

  // The histograms of the levels before (grey) and after (blue), in the bins that hold any.
  const auto& before = histogram_.before();
  const auto& after = histogram_.after();
  int first = 0;
  int last = Histogram::kBins - 1;
  while (first < last && before[static_cast<std::size_t>(first)] == 0 &&
         after[static_cast<std::size_t>(first)] == 0) {
    ++first;
  }
  while (last > first && before[static_cast<std::size_t>(last)] == 0 &&
         after[static_cast<std::size_t>(last)] == 0) {
    --last;
  }
  std::int64_t most = 1;
  for (int bin = first; bin <= last; ++bin) {
    auto at = static_cast<std::size_t>(bin);
    most = std::max({most, before[at], after[at]});
  }
  constexpr std::int64_t kLeft = 40, kRight = kWidth - 40, kTop = 230, kBottom = 420;
  legend.text(kLeft, kTop - 24, "levels of the cells with a level: before (grey), after (blue)", 2,
              kInk);
  std::int64_t bins = last - first + 1;
  std::int64_t bar = std::max<std::int64_t>((kRight - kLeft) / bins, 2);
  for (int bin = first; bin <= last; ++bin) {
    std::int64_t x = kLeft + (bin - first) * bar;
    auto height = [&](std::int64_t count) { return (kBottom - kTop) * count / most; };
    legend.fill(x, kBottom - height(before[static_cast<std::size_t>(bin)]), x + bar / 2, kBottom,
                kBeforeColour);
    legend.fill(x + bar / 2, kBottom - height(after[static_cast<std::size_t>(bin)]), x + bar,
                kBottom, kDarkest);
  }
  legend.fill(kLeft, kBottom, kLeft + bins * bar, kBottom + 1, kInk);
  double low = histogram_.start() + first * histogram_.width();
  double high = histogram_.start() + (last + 1) * histogram_.width();
  legend.text(kLeft, kBottom + 8, number(low), 2, kInk);
  std::string top = number(high);
  legend.text(kLeft + bins * bar - stb_easy_font_width(top.data()) * 2, kBottom + 8, top, 2, kInk);
  legend.text(
      kLeft, kBottom + 32,
      "most cells in one bin: " + std::to_string(most) + "; bins of " + number(histogram_.width()),
      2, kInk);
  return legend.png({{"Software", "tarvelin"}});
}

bool LevelMap::write(const std::string& folder, int number, const std::string& grid) const {
  if (width_ == 0 || height_ == 0) return true;  // a mask without cells: nothing to show
  std::string name = folder + "/" + std::to_string(number) + "-" + file_name_of(grid);
  std::string map = map_png();
  std::string legend = legend_png(grid.substr(platform::folder_of(grid).size()));
  return !map.empty() && !legend.empty() && platform::replace_whole_file(name + ".png", map) &&
         platform::replace_whole_file(name + "-legend.png", legend);
}

}  // namespace preview
