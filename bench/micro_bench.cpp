// The real-field formatter, whole grid rows, the free-form real reader and grid rows read from
// their lines, against the standard library, on a million groundwater levels of two kinds:
// scattered (each value unlike the one before) and smooth (neighbouring cells of a level grid).
// The readers take them in each number form that grids are written in, against the exact library
// behind them (fast_float), std::from_chars and strtof. Run: build/release/bench/micro_bench
#include <benchmark/benchmark.h>
#include <fast_float/fast_float.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "textio/fields.h"
#include "textio/record_in.h"
#include "textio/record_out.h"

namespace {

constexpr std::size_t kValues = 1'000'000;

enum Kind { kScattered, kSmooth };

// Levels of -5 to 5 m with four decimals: random, or a smooth surface read row by row.
const std::vector<float>& levels(std::int64_t kind) {
  static const std::vector<float> kinds[2] = {
      [] {
        std::mt19937 random(42);
        std::uniform_int_distribution<int> ten_thousandths(-50000, 50000);
        std::vector<float> v(kValues);
        for (float& value : v) value = static_cast<float>(ten_thousandths(random)) / 10000.0f;
        return v;
      }(),
      [] {
        std::vector<float> v(kValues);
        for (std::size_t i = 0; i < kValues; ++i) {
          double x = static_cast<double>(i % 1000) / 150.0;
          double y = static_cast<double>(i / 1000) / 90.0;
          double level = 1.5 + 3.0 * std::sin(x) * std::cos(y);
          v[i] = static_cast<float>(std::round(level * 1e4) / 1e4);
        }
        return v;
      }()};
  return kinds[static_cast<std::size_t>(kind)];
}

// The number forms of grids: four decimals, GDAL's Float32 text (up to 20 significant digits),
// numpy's savetxt, this program's own 15-column fields (side by side, blanks in front), short
// exponents (C's %.1e) and whole numbers (the levels in centimetres).
enum Form { kDecimals4, kGdal, kNumpy, kFields, kExponents, kWholeNumbers, kForms };
constexpr const char* kFormNames[kForms] = {
    "4 decimals", "GDAL", "numpy", "15.7 fields", "short exponents", "whole numbers"};

std::string as_text(const std::vector<float>& values, std::int64_t form) {
  const char* formats[kForms] = {"%.4f ", "%.20g ", "%.18e ", nullptr, "%.1e ", "%.0f "};
  std::string text;
  char buffer[64];
  for (float value : values) {
    if (form == kFields) {
      text.append(buffer, textio::format_grid_value(value, buffer));
    } else {
      double scale = form == kWholeNumbers ? 100 : 1;
      std::snprintf(buffer, sizeof buffer, formats[form], static_cast<double>(value) * scale);
      text += buffer;
    }
  }
  return text + " ";
}

const std::string& level_text(std::int64_t kind, std::int64_t form) {
  static std::string texts[2][kForms];
  std::string& text = texts[kind][form];
  if (text.empty()) text = as_text(levels(kind), form);
  return text;
}

void report(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kValues));
  std::string label = state.range(0) == kSmooth ? "smooth" : "scattered";
  if (state.range(1) >= 0) label += std::string(", ") + kFormNames[state.range(1)];
  state.SetLabel(label);
}

void FormatGridValue(benchmark::State& state) {
  const std::vector<float>& input = levels(state.range(0));
  std::vector<char> out(kValues * 16);
  for (auto _ : state) {
    char* p = out.data();
    for (float value : input) p += textio::format_grid_value(value, p);
    benchmark::DoNotOptimize(p);
  }
  report(state);
}

// Whole rows of 4000 values as the level grids write them: the levels as they are, or whole
// numbers (levels in centimetres) lowered by a quarter, as grids written as whole numbers become.
void FormatGridRows(benchmark::State& state) {
  std::vector<float> values = levels(state.range(0));
  bool whole_numbers = state.range(1) == 1;
  if (whole_numbers) {
    for (float& value : values) value = std::round(value * 100) - 0.25f;
  }
  textio::GridRowText row;
  for (auto _ : state) {
    for (std::size_t at = 0; at + 4000 <= values.size(); at += 4000) {
      row.format(std::span(values).subspan(at, 4000));
      benchmark::DoNotOptimize(row.text().data());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kValues));
  state.SetLabel(std::string(state.range(0) == kSmooth ? "smooth" : "scattered") +
                 (whole_numbers ? ", whole numbers lowered" : ", levels"));
}

void FormatSnprintf(benchmark::State& state) {
  const std::vector<float>& input = levels(state.range(0));
  std::vector<char> out(kValues * 16);
  for (auto _ : state) {
    char* p = out.data();
    for (float value : input) {
      p += std::snprintf(p, 16, "%15.7f", static_cast<double>(value));
    }
    benchmark::DoNotOptimize(p);
  }
  report(state);
}

void FormatToChars(benchmark::State& state) {
  const std::vector<float>& input = levels(state.range(0));
  std::vector<char> out(kValues * 32);
  for (auto _ : state) {
    char* p = out.data();
    for (float value : input) {
      p = std::to_chars(p, p + 32, static_cast<double>(value), std::chars_format::fixed, 7).ptr;
    }
    benchmark::DoNotOptimize(p);
  }
  report(state);
}

void ReadFreeFormList(benchmark::State& state) {
  const std::string& text = level_text(state.range(0), state.range(1));
  std::vector<float> values(kValues);
  for (auto _ : state) {
    textio::read_list(text, std::span(values));
    benchmark::DoNotOptimize(values.data());
  }
  report(state);
}

// Grid rows of 4000 values, a line each, as the row pipeline reads them from the lines it took:
// with the number of lines given (the last line is not searched for its end) or without.
void ReadGridRows(benchmark::State& state) {
  constexpr std::size_t kColumns = 4000;
  const std::vector<float>& smooth = levels(kSmooth);
  std::vector<std::string> rows;
  for (std::size_t at = 0; at < kValues; at += kColumns) {
    std::vector<float> row(smooth.begin() + static_cast<std::ptrdiff_t>(at),
                           smooth.begin() + static_cast<std::ptrdiff_t>(at + kColumns));
    rows.push_back(as_text(row, state.range(0)) + "\n");
  }
  bool counted = state.range(1) == 1;
  std::vector<float> values(kColumns);
  for (auto _ : state) {
    for (const std::string& row : rows) {
      textio::TakenLines lines{row, counted ? 1 : -1};
      benchmark::DoNotOptimize(textio::read_row_part(0, lines, std::span(values), -9999.0f));
    }
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kValues));
  state.SetLabel(std::string(kFormNames[state.range(0)]) +
                 (counted ? ", lines counted" : ", lines searched"));
}

void ReadStrtof(benchmark::State& state) {
  const std::string& text = level_text(state.range(0), state.range(1));
  std::vector<float> values(kValues);
  for (auto _ : state) {
    const char* p = text.c_str();
    char* end = nullptr;
    for (float& value : values) {
      value = std::strtof(p, &end);
      p = end;
    }
    benchmark::DoNotOptimize(values.data());
  }
  report(state);
}

// A reader of one number that returns where it stopped, after the blanks before it.
template <class Reader>
void read_each(benchmark::State& state, Reader read) {
  const std::string& text = level_text(state.range(0), state.range(1));
  std::vector<float> values(kValues);
  for (auto _ : state) {
    const char* p = text.data();
    const char* end = p + text.size();
    for (float& value : values) {
      while (*p == ' ') ++p;
      p = read(p, end, value);
    }
    benchmark::DoNotOptimize(values.data());
  }
  report(state);
}

void ReadFromChars(benchmark::State& state) {
  read_each(state, [](const char* p, const char* end, float& value) {
    return std::from_chars(p, end, value).ptr;
  });
}

void ReadFastFloat(benchmark::State& state) {
  read_each(state, [](const char* p, const char* end, float& value) {
    return fast_float::from_chars(p, end, value).ptr;
  });
}

// Arguments: the kind of levels, then the number form (-1: the formatters, which write one).
void formatters(benchmark::internal::Benchmark* bench) {
  bench->ArgsProduct({{kScattered, kSmooth}, {-1}})->Unit(benchmark::kMillisecond);
}
void readers(benchmark::internal::Benchmark* bench) {
  bench
      ->ArgsProduct(
          {{kScattered, kSmooth}, {kDecimals4, kGdal, kNumpy, kFields, kExponents, kWholeNumbers}})
      ->Unit(benchmark::kMillisecond);
}

BENCHMARK(FormatGridValue)->Apply(formatters);
BENCHMARK(FormatGridRows)
    ->ArgsProduct({{kScattered, kSmooth}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FormatToChars)->Apply(formatters);
BENCHMARK(FormatSnprintf)->Apply(formatters);
BENCHMARK(ReadFreeFormList)->Apply(readers);
BENCHMARK(ReadGridRows)
    ->ArgsProduct({{kDecimals4, kGdal, kNumpy, kFields, kExponents, kWholeNumbers}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ReadFastFloat)->Apply(readers);
BENCHMARK(ReadFromChars)->Apply(readers);
BENCHMARK(ReadStrtof)->Apply(readers);

}  // namespace

BENCHMARK_MAIN();
