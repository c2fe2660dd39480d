// The destination of a run: the log made on the disk, the new grids put in place together.
#include <string>
#include <vector>

#include "platform/platform.h"
#include "run/destination.h"
#include "run/projection.h"
#include "run/run_log.h"
#include "run/run_units.h"
#include "steering/steering.h"
#include "textio/console.h"
#include "textio/record_out.h"
#include "textio/run_end.h"
#include "textio/units.h"

namespace run {
namespace {

// Interrupts wait while it lives (the process then ends by them as it is let go).
struct InterruptsDeferred {
  InterruptsDeferred() { platform::defer_interrupts(true); }
  ~InterruptsDeferred() { platform::defer_interrupts(false); }
  InterruptsDeferred(const InterruptsDeferred&) = delete;
  InterruptsDeferred& operator=(const InterruptsDeferred&) = delete;
};

}  // namespace

bool DiskDestination::shows_progress() const { return !textio::quiet(); }

void DiskDestination::make_log(std::string& log_name) {
  steering::STR_UIT200(kSteeringUnit, kLogUnit, log_name);
  steering::hold_log(log_name);
}

std::string DiskDestination::finish(const steering::RunPlan& plan, const std::string& log_name,
                                    const RunResult& result) {
  // The new grids take their old files' places together, after the log's end block is on the
  // disk and with interrupts held off: until then a failure or an interrupt leaves every grid as
  // it was, and from then on nothing that could fail stands between the first rename and the
  // last.
  textio::name_replacements();
  std::vector<std::string> unconfirmed;
  {
    InterruptsDeferred deferred;
    textio::open_append(kLogUnit, log_name);
    write_end_block(kLogUnit, result.active_cells, result.author);
    textio::make_durable(kLogUnit);
    unconfirmed = textio::commit_replacements();
  }
  if (record_ != nullptr) {
    for (LevelRecord& level : record_->levels) level.replaced = level.done;
  }
  for (const std::string& folder : unconfirmed) {
    textio::write_error_stream(
        "tarvelin: the new grids are in place, but the entries of their "
        "folder could not be made durable: a crash of the machine may yet "
        "undo them (do not run again on them): " +
        folder + "\r\n");
  }
  if (record_ != nullptr) record_->unconfirmed_folders = unconfirmed;
  // A grid written into another folder takes its coordinate system along.
  for (const steering::FileCopy& copy : plan.projections) copy_projection(copy);
  textio::keep_open(kLogUnit, false);
  textio::close(kLogUnit);
  if (shows_progress()) textio::write_free(textio::kConsoleOut, {});
  return "Successful end of tarvelin";
}

}  // namespace run
