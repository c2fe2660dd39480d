// A whole run in process on a generated folder, and what it leaves: the exit code is one that
// the program gives, no temporary file remains, and every level grid is either untouched or a
// complete grid that reads back.
//
// Input: parts separated by lines "----": the console answers, the steering file, the mask grid
// and the four level grids (ghg.asc, glg.asc, gvg.asc, gxg.asc); a missing part is a missing
// file; a log of an earlier run, old.log, is there as well. Slashes in the steering file become
// underscores, so that every name it gives stays in the folder; console answers are made safe by
// fuzz::console_answers. Headers whose stores would outgrow the fuzzer's memory limit are passed
// over: such sizes have tests of their own.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "grid/grid.h"
#include "run/tarvelin.h"
#include "textio/record_in.h"
#include "textio/units.h"

namespace {

constexpr std::array<const char*, 5> kGrids = {"mask.asc", "ghg.asc", "glg.asc", "gvg.asc",
                                               "gxg.asc"};
constexpr std::int64_t kMostCells = 1 << 16;
constexpr std::int64_t kMostRows = 1 << 20;
constexpr int kCheckUnit = 40;
constexpr int kExitCodes[] = {0, 1, 9, 10, 24, 28, 29, 30, 38, 39, 42, 43, 59, 64};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// False when the file's header, read as a mask's, claims stores beyond the fuzzer's budget.
bool within_budget(const std::string& name) {
  bool fits = true;
  fuzz::set_console_input("\n");
  fuzz::run_to_end([&] {
    grid::GridHeader header;
    textio::open_old(kCheckUnit, name);
    grid::GET_HEADGIS(kCheckUnit, header);
    std::int64_t columns = std::max(header.ncols, 0);
    std::int64_t rows = std::max(header.nrows, 0);
    fits = columns <= kMostCells && rows <= kMostRows && columns * rows <= kMostCells;
  });
  return fits;
}

// A rewritten grid reads back whole: its header lines, nrows rows of ncols reals, nothing more.
bool reads_back(const std::string& name) {
  bool whole = false;
  fuzz::set_console_input("");
  fuzz::run_to_end([&] {
    grid::GridHeader header;
    textio::open_old(kCheckUnit, name);
    grid::GET_HEADGIS(kCheckUnit, header);
    std::vector<float> row(static_cast<std::size_t>(std::max(header.ncols, 0)));
    // Read as a run reads rows: the header may have read the first one.
    for (std::int64_t r = header.nrows - 1; r >= 0; --r) {
      grid::read_row(kCheckUnit, header, r, std::span(row));
    }
    std::string rest(1, ' ');
    whole = textio::read_text(kCheckUnit, rest, textio::ReadMode::kEndStatus) == -1;
  });
  return whole;
}

// The log file's name as the run takes it from the steering file: the answer line of the first
// entry after the header's end line and closing line. A grid of that name becomes the log.
std::string log_entry_name(std::string_view steering) {
  std::vector<std::string_view> lines;
  while (!steering.empty()) {
    std::size_t end = std::min(steering.find('\n'), steering.size());
    std::string_view line = steering.substr(0, end);
    if (end < steering.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    steering.remove_prefix(std::min(end + 1, steering.size()));
  }
  auto header_end = std::find_if(lines.begin(), lines.end(),
                                 [](std::string_view line) { return line.starts_with('='); });
  if (lines.end() - header_end < 4) return {};
  std::string_view answer = header_end[3].substr(0, 200);
  answer.remove_prefix(std::min<std::size_t>(3, answer.size()));
  return std::string(textio::trimmed_name(answer));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string_view> parts =
      fuzz::split_parts(std::string_view(reinterpret_cast<const char*>(data), size));
  std::filesystem::path folder = fuzz::enter_folder();
  fuzz::write_file("old.log", "a log of an earlier run\r\n");
  std::string log_name;
  if (parts.size() > 1) {
    std::string steering(parts[1]);
    std::replace(steering.begin(), steering.end(), '/', '_');
    fuzz::write_file("Tarvelin.str", steering);
    log_name = log_entry_name(steering);
  }
  std::vector<std::string> before(kGrids.size());
  for (std::size_t i = 0; i < kGrids.size() && i + 2 < parts.size(); ++i) {
    before[i] = parts[i + 2];
    fuzz::write_file(kGrids[i], before[i]);
  }
  bool workable = true;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    workable = workable && within_budget(entry.path().filename().string());
  }
  if (!workable) {
    fuzz::leave_folder();
    return -1;  // not kept in the corpus
  }

  fuzz::set_console_input(fuzz::console_answers(parts[0]));
  int code = fuzz::run_to_end([] { run::Tarvelin({}); });
  if (std::find(std::begin(kExitCodes), std::end(kExitCodes), code) == std::end(kExitCodes)) {
    std::abort();
  }
  // A replacement's temporary file (.tarvelin-XXXXXX) never outlives the run.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".tarvelin-") && name.size() == 16 && name != log_name) std::abort();
  }
  // Level grids that are not the log: untouched, or rewritten whole.
  for (std::size_t i = 1; i < kGrids.size() && i + 2 < parts.size(); ++i) {
    if (kGrids[i] == log_name || !std::filesystem::is_regular_file(kGrids[i])) continue;
    if (read_file(kGrids[i]) != before[i] && !reads_back(kGrids[i])) std::abort();
  }
  fuzz::leave_folder();
  return 0;
}
