#include "command_line.h"

#include <string>
#include <string_view>

#include "textio/run_end.h"
#include "textio/units.h"

#ifndef TARVELIN_VERSION
#error "TARVELIN_VERSION must be defined by the build (the version in the project() line)"
#endif

namespace app {
namespace {

constexpr std::string_view kUsage = "Usage: tarvelin [--help | --version]";

constexpr std::string_view kHelp[] = {
    kUsage,
    "",
    "Lowers four groundwater-level grids by one delta inside a model area given by a",
    "mask grid (never below -0.2, never raising a value) and rewrites each of them",
    "under its own name with the mask grid's extent.",
    "",
    "Run it without arguments in the folder that holds the steering file Tarvelin.str.",
    "That file names the log file, the delta, the mask grid, the four level grids",
    "(ESRI ASCII grids) and the author. Progress goes to the console; the program",
    "asks there before it replaces an existing log file.",
    "",
    "Exit codes:",
    "  0  normal end, also a run that changes nothing",
    "  1  error in the steering file or a grid (the message, or the log, says which)",
    "  2  usage error: an argument other than --help or --version",
    "  other numbers: a failed file operation (\"severe error N\" on standard error)",
    "",
    "  --help     show this text and exit",
    "  --version  show the version and exit",
    "",
    "See man tarvelin.",
};

std::string lines(std::span<const std::string_view> texts) {
  std::string joined;
  for (std::string_view text : texts) {
    joined += text;
    joined += "\r\n";
  }
  return joined;
}

}  // namespace

bool handle_command_line(std::span<const char* const> arguments) {
  if (arguments.empty()) return true;
  if (arguments.size() == 1) {
    std::string_view only = arguments[0];
    if (only == "--help") {
      textio::put(textio::kConsoleOut, lines(kHelp));
      return false;
    }
    if (only == "--version") {
      textio::put(textio::kConsoleOut, "tarvelin " TARVELIN_VERSION "\r\n");
      return false;
    }
  }
  // Name the first argument that is not understood; with two options it is the second one.
  std::string_view unexpected = arguments[arguments.size() == 1 ? 0 : 1];
  for (std::string_view argument : arguments) {
    if (argument != "--help" && argument != "--version") {
      unexpected = argument;
      break;
    }
  }
  textio::stop("tarvelin: unexpected argument '" + std::string(unexpected) + "'\r\n" +
                   std::string(kUsage) + "\r\n" +
                   "Tarvelin takes no arguments: run it in the folder that holds Tarvelin.str."
                   " See tarvelin --help.",
               kUsageErrorCode);
}

}  // namespace app
