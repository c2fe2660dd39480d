// The command line: Tarvelin takes no arguments apart from --help and --version, which only
// print. Everything else a run needs comes from the steering file in the working directory.
#pragma once

#include <span>

namespace app {

// Exit code of a command line that the program does not accept.
inline constexpr int kUsageErrorCode = 2;

/// Looks at the arguments (without the program name) before anything is read or written.
/// Returns true when there are none and the run is to go on. Writes the help or the version
/// text to standard output for --help or --version alone and returns false. Any other command
/// line ends the run with a usage message on the standard error stream and exit code 2.
bool handle_command_line(std::span<const char* const> arguments);

}  // namespace app
