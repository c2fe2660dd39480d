// What a run is asked to do beyond the steering file, and the record of what it did: the figures
// of a check's report and of a run's summary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "grid/grid.h"
#include "run/level_grids.h"
#include "steering/run_check.h"

namespace run {

struct LevelRecord {
  std::string input;  // full paths
  std::string output;
  grid::GridHeader header;
  bool fits = true;       // covers the mask with the mask's cell size
  bool done = false;      // read to its end (and written whole, in a run)
  bool replaced = false;  // the written grid has taken its output file's place
  LevelFigures figures;
};

// A console question that a run will meet, and how a run without console input ends there.
struct ConsoleQuestion {
  std::string question;  // as the console shows it
  std::string file;      // full path of the file it asks about
  int exit_code_without_input = 0;
};

struct RunRecord {
  std::string steering_file;                       // full path
  std::optional<std::string> log_file, mask_file;  // full paths, once the entries are read
  std::optional<std::string> author;               // without its trailing blanks
  std::optional<float> delta;
  bool full_run = false;
  std::optional<grid::GridHeader> mask;
  std::int64_t active_cells = 0;
  std::vector<LevelRecord> levels;
  std::vector<ConsoleQuestion> questions;  // found by a check
  // Folders whose new grids are in place but whose entries could not be made durable.
  std::vector<std::string> unconfirmed_folders;
};

/// Notes the files and the author that the checked steering file names.
void note_plan(RunRecord& record, const steering::RunPlan& plan);

/// Adds the level grid whose header has just been read to the record.
LevelRecord& note_level(RunRecord& record, const LevelGrid& level, const grid::GridHeader& mask);

struct RunOptions {
  bool check = false;           // read and check everything, write nothing
  std::string output_folder;    // full path; empty: the level grids are rewritten in place
  std::string summary;          // full path of the summary written at the end; empty: none
  RunRecord* record = nullptr;  // filled as the run goes, figures included, when given
};

}  // namespace run
