/*
 * Writes the log's fixed lines through unit numbers. TIMELOG opens the log by name and leaves it
 * closed, so a caller must reopen it before writing more; the other two routines need the log
 * already open and leave it so.
 */
#include "run/run_log.h"

#include "textio/clock.h"
#include "textio/record_out.h"
#include "textio/units.h"

namespace run {

void TIMELOG(int log_unit, int finished_unit, const std::string& log_name) {
  textio::open_append(log_unit, log_name);
  textio::write_finished_file_line(log_unit, textio::date_and_time(), finished_unit);
  textio::close(log_unit);
  textio::close(finished_unit);
}

void write_log_created(int log_unit) {
  // One reading supplies both date and time, so the two cannot straddle midnight.
  textio::DateTime stamp = textio::date_and_time();
  textio::write_texts(log_unit, {stamp.date, " ", stamp.time, " Logfile created"});
  textio::write_empty_line(log_unit);
}

void write_end_block(int log_unit, std::int64_t active_cells, std::string_view author) {
  textio::write_free(log_unit, {std::string_view{}});
  textio::write_texts(log_unit, {"Successful end of Tarvelin"});
  textio::write_text_number(log_unit, "Number of active grid cells: ", active_cells);
  textio::write_texts(log_unit, {"Author: ", author});
  textio::write_empty_line(log_unit);
  textio::DateTime stamp = textio::date_and_time();
  textio::write_texts(log_unit, {stamp.date, " ", stamp.time, " Logfile closed"});
}

}  // namespace run
