// The real-field formatter and the free-form real reader against the standard library, on a
// million typical groundwater levels. Run: build/release/bench/micro_bench
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "textio/fields.h"
#include "textio/record_in.h"

namespace {

constexpr std::size_t kValues = 1'000'000;

// Levels of -5 to 5 m as a GIS writes them: four decimals.
const std::vector<float>& levels() {
  static const std::vector<float> values = [] {
    std::mt19937 random(42);
    std::uniform_int_distribution<int> ten_thousandths(-50000, 50000);
    std::vector<float> v(kValues);
    for (float& value : v) value = static_cast<float>(ten_thousandths(random)) / 10000.0f;
    return v;
  }();
  return values;
}

const std::string& level_text() {
  static const std::string text = [] {
    std::string t;
    char buffer[32];
    for (float value : levels()) {
      std::snprintf(buffer, sizeof buffer, "%.4f ", static_cast<double>(value));
      t += buffer;
    }
    return t;
  }();
  return text;
}

void report(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kValues));
}

void FormatGridValue(benchmark::State& state) {
  std::vector<char> out(kValues * 16);
  for (auto _ : state) {
    char* p = out.data();
    for (float value : levels()) p += textio::format_grid_value(value, p);
    benchmark::DoNotOptimize(p);
  }
  report(state);
}

void FormatSnprintf(benchmark::State& state) {
  std::vector<char> out(kValues * 16);
  for (auto _ : state) {
    char* p = out.data();
    for (float value : levels()) p += std::snprintf(p, 16, "%15.7f", static_cast<double>(value));
    benchmark::DoNotOptimize(p);
  }
  report(state);
}

void FormatToChars(benchmark::State& state) {
  std::vector<char> out(kValues * 32);
  for (auto _ : state) {
    char* p = out.data();
    for (float value : levels()) {
      p = std::to_chars(p, p + 32, static_cast<double>(value), std::chars_format::fixed, 7).ptr;
    }
    benchmark::DoNotOptimize(p);
  }
  report(state);
}

void ReadFreeFormList(benchmark::State& state) {
  std::vector<float> values(kValues);
  for (auto _ : state) {
    textio::read_list(level_text(), std::span(values));
    benchmark::DoNotOptimize(values.data());
  }
  report(state);
}

void ReadStrtof(benchmark::State& state) {
  std::vector<float> values(kValues);
  for (auto _ : state) {
    const char* p = level_text().c_str();
    char* end = nullptr;
    for (float& value : values) {
      value = std::strtof(p, &end);
      p = end;
    }
    benchmark::DoNotOptimize(values.data());
  }
  report(state);
}

void ReadFromChars(benchmark::State& state) {
  std::vector<float> values(kValues);
  for (auto _ : state) {
    const char* p = level_text().data();
    const char* end = p + level_text().size();
    for (float& value : values) {
      p = std::from_chars(p, end, value).ptr + 1;  // each value is followed by one blank
    }
    benchmark::DoNotOptimize(values.data());
  }
  report(state);
}

BENCHMARK(FormatGridValue)->Unit(benchmark::kMillisecond);
BENCHMARK(FormatToChars)->Unit(benchmark::kMillisecond);
BENCHMARK(FormatSnprintf)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadFreeFormList)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadFromChars)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadStrtof)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
