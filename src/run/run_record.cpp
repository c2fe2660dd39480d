/*
 * Fills the run record step by step, from the checked plan first and then once per level grid.
 */
#include "run/run_record.h"

#include "textio/units.h"

namespace run {

void note_plan(RunRecord& record, const steering::RunPlan& plan) {
  // An incomplete log entry leaves all three fields unset; without a full run only the log file is
  // noted.
  if (!plan.log_entry_whole) return;
  record.log_file = textio::full_path(plan.log);
  if (!plan.full_run) return;
  record.mask_file = textio::full_path(plan.mask);
  std::string author = plan.author;
  // For an all-blank author the search gives npos, and adding 1 wraps to 0, so everything is
  // erased.
  author.erase(author.find_last_not_of(' ') + 1);
  record.author = author;
}

LevelRecord& note_level(RunRecord& record, const LevelGrid& level, const grid::GridHeader& mask) {
  // The reference returned holds only until the next level is added, which may move the vector's
  // elements.
  LevelRecord& noted = record.levels.emplace_back();
  noted.input = textio::full_path(level.name);
  noted.output = textio::full_path(level.output);
  noted.header = level.header;
  noted.fits = grid::covers(level.header, mask);
  return noted;
}

}  // namespace run
