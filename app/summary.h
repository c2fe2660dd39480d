// The JSON record of a run (--summary): what was asked, what was read, what each level grid
// became, when the run started and ended, and how it ended. Its layout is described by
// docs/summary.schema.json; schema_version counts its incompatible changes.
#pragma once

#include <string>

#include "platform/platform.h"
#include "run/run_record.h"

namespace app {

struct Outcome {
  int exit_code;
  std::string message;  // the stop text or failure report as written to standard error
};

struct RunTimes {
  platform::LocalTime started, ended;
  double seconds;  // from start to end
};

struct SummaryFacts {
  bool check;                  // --check: what a run would do
  std::string working_folder;  // full path
  const run::RunRecord& record;
  Outcome outcome;
  RunTimes times;
};

/// Writes the record to `path`, replacing it as a whole. False when it cannot be written.
bool write_summary(const std::string& path, const SummaryFacts& facts);

/// Whether a run that ended before its files were checked may write its summary to `path`: a
/// path that is not the steering file and holds no file yet, or an earlier summary of this
/// program. Anything else may be a file that the run would have read or written.
bool may_write_early_summary(const std::string& path, const std::string& steering_file);

}  // namespace app
