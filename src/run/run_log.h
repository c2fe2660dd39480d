// The run log's own lines and the finished-file line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace run {

/// Appends the finished-file line of `finished_unit` to the log, then closes the log and that unit.
void TIMELOG(int log_unit, int finished_unit, const std::string& log_name);

/// The log's creation line and the empty line after it.
void write_log_created(int log_unit);

/// The log's end block, down to the closing line.
void write_end_block(int log_unit, std::int64_t active_cells, std::string_view author);

}  // namespace run
