/*
 * Ends a run by throwing RunEnd with an exit code and a finished message, and builds the failure
 * reports such messages carry. Routine objects push and pop names on one shared list, which
 * failure_report reads for its trace. The report must be built before the throw, as it is here,
 * because unwinding destroys the Routine objects and takes their names off the list. report_error
 * writes its report and returns instead.
 */
#include "textio/run_end.h"

#include <string>
#include <vector>

#include "textio/units.h"

namespace textio {
namespace {

std::vector<const char*>& active_routines() {
  static std::vector<const char*> names;
  return names;
}

std::string error_text(int number) {
  switch (number) {
    case kPermissionDenied: return "permission to access file denied";
    case kCannotOverwrite: return "cannot overwrite existing file";
    case kEndOfFile: return "end-of-file during read";
    case kCloseError: return "CLOSE error";
    case kFileNotFound: return "file not found";
    case kOpenFailure: return "open failure";
    case kWriteError: return "error during write";
    case kReadError: return "error during read";
    case kNoSuchDevice: return "no such device";
    case kFileNameError: return "file name specification error";
    case kSyntaxError: return "syntax error in free-form input";
    case kOutputConversion: return "output conversion error";
    case kInputConversion: return "input conversion error";
    default: return "error " + std::to_string(number);
  }
}

}  // namespace

// Only the pointer is kept, so the name must outlive the object. The destructor drops whichever
// name is last, so objects must end in reverse order of their making.
Routine::Routine(const char* name) { active_routines().push_back(name); }
Routine::~Routine() { active_routines().pop_back(); }

std::string failure_report(int number, int unit, std::string_view path, bool severe) {
  std::string report = "tarvelin: ";
  report += severe ? "severe error " : "error ";
  report += std::to_string(number);
  report += ": ";
  report += error_text(number);
  if (unit == kTextUnit) {
    report += ", reading from a text";
  } else {
    report += ", unit " + std::to_string(unit) + ", file ";
    report += path;
  }
  report += "\r\n";
  if (!active_routines().empty()) {
    report += "  in routine ";
    // Goes from the latest name back: A entered first, then B, gives "in routine B, called from
    // A".
    for (auto it = active_routines().rbegin(); it != active_routines().rend(); ++it) {
      if (it != active_routines().rbegin()) report += ", called from ";
      report += *it;
    }
    report += "\r\n";
  }
  return report;
}

void stop(std::string_view text, int code) {
  std::string message(text);
  if (!message.empty()) message += "\r\n";
  throw RunEnd{code, std::move(message)};
}

// Goes through stop, so unlike fail it adds no error number and no routine trace.
void stop_on_file(std::string_view reason, int unit) {
  stop(std::string(reason) + ", unit " + std::to_string(unit) + ", file " + unit_path(unit),
       kErrorStopCode);
}

void fail(int number, int unit, std::string_view path) {
  throw RunEnd{number, failure_report(number, unit, path, true)};
}

void fail(int number, int unit, std::string_view path, std::string_view after) {
  throw RunEnd{number, failure_report(number, unit, path, true) + std::string(after)};
}

void report_error(int number, int unit, std::string_view path) {
  write_error_stream(failure_report(number, unit, path, false));
}

}  // namespace textio
