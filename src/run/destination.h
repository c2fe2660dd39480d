// Where a run's work goes. The run sequence (tarvelin.cpp) is one and the same for a run and for
// a check: a run makes its log, asks the console's questions and puts its new grids in place
// (DiskDestination); a check takes every step of the run with a destination that writes nothing
// and asks nothing, and reports what the run would do (CheckDestination).
#pragma once

#include <cstdint>
#include <string>

#include "run/run_record.h"
#include "steering/run_check.h"

namespace run {

// What a run has found by its end, for the log's end block: a run that changes nothing shows no
// active cells and no author.
struct RunResult {
  std::int64_t active_cells = 0;
  std::string author = std::string(60, ' ');
};

class Destination {
 public:
  Destination() = default;
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;
  virtual ~Destination() = default;

  /// Whether the console shows the run's start text, banners and progress marks.
  virtual bool shows_progress() const = 0;

  /// Whether the new level grids are written.
  virtual bool writes_grids() const = 0;

  /// Called once the steering file's header is read.
  virtual void header_read() {}

  /// Reads the log entry on the steering unit, as STR_UIT200 does with its stops, and opens the
  /// log on the log unit; `log_name` is the name of the log opened.
  virtual void make_log(std::string& log_name) = 0;

  /// Once every entry is read: the log's end block and the new grids put in place, or what stands
  /// in for them. Returns the stop text that the run ends with.
  virtual std::string finish(const steering::RunPlan& plan, const std::string& log_name,
                             const RunResult& result) = 0;
};

// A run's own: the log is made on the disk (asking before an existing one is deleted), the new
// grids are written beside the old ones and put in their places together at the end.
class DiskDestination : public Destination {
 public:
  explicit DiskDestination(RunRecord* record) : record_(record) {}
  bool shows_progress() const override;
  bool writes_grids() const override { return true; }
  void make_log(std::string& log_name) override;
  std::string finish(const steering::RunPlan& plan, const std::string& log_name,
                     const RunResult& result) override;

 private:
  RunRecord* record_;  // filled when given
};

// A check's (--check): nothing is written and nothing is asked. The console shows the dialogue of
// a missing header on the standard error stream, as nobody is there to answer it, and nothing
// else until the report: the checks' refusals say what stops the run. Each console question that
// the run would meet is noted, with the exit code that a run without console input ends with
// there. A check that the run would pass ends with the report on the console and exit code 0.
class CheckDestination : public Destination {
 public:
  explicit CheckDestination(RunRecord& record);
  ~CheckDestination() override;
  bool shows_progress() const override { return false; }
  bool writes_grids() const override { return false; }
  void header_read() override;
  void make_log(std::string& log_name) override;
  std::string finish(const steering::RunPlan& plan, const std::string& log_name,
                     const RunResult& result) override;

 private:
  RunRecord& record_;
};

}  // namespace run
