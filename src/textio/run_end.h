// The end of a run: the stop, the failure reports and the routine trace.
#pragma once

#include <string>
#include <string_view>

namespace textio {

// Error numbers of the failure reports; a severe report ends the run with its number as exit code.
enum ErrorNumber : int {
  kPermissionDenied = 9,
  kCannotOverwrite = 10,
  kEndOfFile = 24,
  kCloseError = 28,
  kFileNotFound = 29,
  kOpenFailure = 30,
  kWriteError = 38,
  kReadError = 39,
  kNoSuchDevice = 42,
  kFileNameError = 43,
  kSyntaxError = 59,
  kOutputConversion = 63,
  kInputConversion = 64,
};

// Exit code of a stop that follows an error the program found itself.
inline constexpr int kErrorStopCode = 1;

// Thrown to end the run; caught once, in main. Not a std::exception on purpose, so that no
// general handler can swallow it.
struct RunEnd {
  int code;
  std::string message;  // written as it stands to the standard error stream; may be empty
};

/// Ends the run with a stop text (a line of its own on standard error, nothing when empty).
[[noreturn]] void stop(std::string_view text, int code = 0);

/// Ends the run (exit code 1) on a file the program cannot work with: the reason, then the unit
/// and its file ("<reason>, unit 23, file /data/mask.asc").
[[noreturn]] void stop_on_file(std::string_view reason, int unit);

/// Ends the run with the severe failure report of `number` for `unit`, whose file is `path`.
[[noreturn]] void fail(int number, int unit, std::string_view path);

/// As fail, with a line of its own after the report (the line end included).
[[noreturn]] void fail(int number, int unit, std::string_view path, std::string_view after);

/// The text of a failure report (severity line and routine trace), with line ends.
std::string failure_report(int number, int unit, std::string_view path, bool severe);

/// Writes the failure report of a non-fatal error (the output conversion error) and returns.
void report_error(int number, int unit, std::string_view path);

// Marks an upper-case routine as active for the trace of a failure report.
class Routine {
 public:
  explicit Routine(const char* name);
  ~Routine();
  Routine(const Routine&) = delete;
  Routine& operator=(const Routine&) = delete;
};

}  // namespace textio
