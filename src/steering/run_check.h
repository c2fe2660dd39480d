// The checks made before a run changes anything: the steering file's entries read ahead, the
// files they name, and the locks that keep two runs off the same files.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace steering {

// The entries of the steering file as the run will read them: names as their answer lines give
// them (columns 4 to 200).
// A file copied by the run: a grid's coordinate system (`.prj`) beside its new grid.
struct FileCopy {
  std::string source, target;  // full paths
};

struct RunPlan {
  bool log_entry_whole = false;    // false: the run stops on the log entry
  bool delta_entry_whole = false;  // false: the run stops on the delta entry
  float delta = 0;
  bool full_run = false;  // the delta is not below the threshold
  std::string log, mask;
  std::array<std::string, 4> levels;
  std::string author;                  // the text the author entry gives (a full run only)
  std::array<std::string, 4> outputs;  // the files the level grids are written to
  std::array<int, 5> grid_lines{};     // the answer lines of the mask and level grid entries
  // The coordinate systems copied once the new grids in the output folder are in place.
  std::vector<FileCopy> projections;
};

// The labels of the grid entries in refusals, the mask's first.
inline constexpr const char* kGridLabels[] = {"mask grid", "level grid 1", "level grid 2",
                                              "level grid 3", "level grid 4"};

// Where a run writes besides the log: the folder of the new grids (empty: in place) and the
// summary file (empty: none). Full paths.
struct RunOutputs {
  std::string folder;
  std::string summary;
};

/// Called right after the header of the steering file `steering_name` is read. Reads the rest of
/// that file on `check_unit` without a word on the console or in the log, and checks what the
/// run will need: every later entry present, no name cut at the end of its answer line, every
/// grid an existing, readable regular file, each level grid's folder writable, no two grid
/// entries naming one file, a log that names neither a grid nor the steering file and, if it
/// exists, is a regular file. A delta below `no_change_threshold` in magnitude needs nothing
/// after it; a malformed log or delta entry is left to the run, which reports it as it reads it.
/// Takes the run's locks: the steering file, the level grids and an existing log exclusively,
/// the mask shared; a file that another run holds is refused. A failed check stops the run with
/// one line on the standard error stream (exit code 1); nothing has been changed by then.
/// With an output folder, the level grids are written there under their own file names instead
/// of in place: the folder must exist and be writable, may not be an input grid's folder, and
/// two level grids may not share a file name; the input grids then need no writable folder and
/// are locked shared, so that scenarios can read them at once. A summary file may not be any file
/// the run reads or writes, and its folder must be writable.
RunPlan check_run(const std::string& steering_name, int check_unit, float no_change_threshold,
                  const RunOutputs& outputs);

/// Refuses the run before it changes anything: "tarvelin: <what>: <detail>; nothing was
/// changed" on the standard error stream, exit code 1.
[[noreturn]] void refuse_run(std::string_view what, std::string_view detail);

/// Refuses the run on grid entry `grid` of the plan (0 the mask, 1 to 4 the level grids), whose
/// file has the full path `path`, for `problem`.
[[noreturn]] void refuse_grid(const RunPlan& plan, std::size_t grid, std::string_view path,
                              std::string_view problem);

/// True once the checks have found that the summary replaces nothing the run reads or writes:
/// until then it is not written, not even for a run that the checks refuse.
bool summary_cleared();

/// True when the checks refused the summary file: it is then not written at all.
bool summary_refused();

/// True when a log file may not be made under this name: it names a file that the run reads or
/// will write (a new grid, the summary), an existing file that is not a regular file, or one that
/// another run holds.
bool unfit_for_log(std::string_view name);

/// Locks the newly made log against other runs for the rest of the run.
void hold_log(std::string_view name);

}  // namespace steering
