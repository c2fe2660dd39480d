#include "run/run_record.h"

#include "textio/units.h"

namespace run {

LevelRecord& note_level(RunRecord& record, const LevelGrid& level, const grid::GridHeader& mask) {
  LevelRecord& noted = record.levels.emplace_back();
  noted.input = textio::full_path(level.name);
  noted.output = textio::full_path(level.output);
  noted.header = level.header;
  noted.fits = grid::covers(level.header, mask);
  return noted;
}

}  // namespace run
