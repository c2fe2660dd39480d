// Where the lines of a grid body come from, one at a time: the grid's unit in a run, a text of
// its own in a test.
#pragma once

#include <string_view>

#include "textio/units.h"

namespace run {

class LineSource {
 public:
  virtual ~LineSource() = default;

  /// The next line, without its line end; false at the end. The view stays valid until the next
  /// call. A failure to read ends the run (it throws the failure's report).
  virtual bool next_line(std::string_view& line) = 0;
};

/// The lines of a unit of the text layer, from where it stands.
class UnitLines final : public LineSource {
 public:
  explicit UnitLines(int unit) : unit_(unit) {}
  bool next_line(std::string_view& line) override { return textio::next_line(unit_, line); }

 private:
  int unit_;
};

}  // namespace run
