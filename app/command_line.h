// The command line: a run takes its work from the steering file in the working folder; options
// only say where to work, where the new grids go, whether to check instead of run, and where to
// record what was done. --help and --version only print.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace app {

// Exit code of a command line that the program does not accept.
inline constexpr int kUsageErrorCode = 2;

struct CommandLine {
  bool run = true;     // false once --help or --version has been answered
  bool check = false;  // --check
  bool quiet = false;  // -q: no banners, progress marks or text of a successful end
  std::vector<std::string> directories;  // -C DIR: folders to move into, each from the one before
  std::string output_folder;             // -o DIR: where the new grids go
  std::string summary;                   // --summary FILE
  std::string preview;                   // --preview DIR: where the pictures of the run go
};

/// Looks at the arguments (without the program name) before anything is read or written. Writes
/// the help or the version text to standard output for --help or --version alone. For a run, it
/// moves into the folder of -C and gives the other paths in full. Any command line it does not
/// accept ends the run with a usage message on the standard error stream and exit code 2.
CommandLine handle_command_line(std::span<const char* const> arguments);

/// Makes the pictures of --preview go into `folder`, an existing folder that can be written;
/// otherwise stops the run (exit code 1) before anything is read or written.
void take_preview_folder(const std::string& folder);

}  // namespace app
