// The JSON record of a run (--summary): what was asked, what was read, what each level grid
// became, and how the run ended.
#pragma once

#include <string>

#include "run/run_record.h"

namespace app {

struct Outcome {
  int exit_code;
  std::string message;  // the stop text or failure report, without line ends at its end
};

/// Writes the record to `path`, replacing it as a whole. False when it cannot be written.
bool write_summary(const std::string& path, const std::string& working_folder,
                   const run::RunRecord& record, const Outcome& outcome);

}  // namespace app
