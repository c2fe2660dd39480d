/*
 * Turns the arguments into a CommandLine, or ends the run with a usage message.
 * handle_command_line walks the list once: it handles plain switches itself, while options with a
 * value go through the kValueOptions table, where take_value extracts the text and the row's take
 * function stores it. Only when the whole list has parsed does settle_paths change the process's
 * working folder and make the other paths full, so a misspelled option is reported before the
 * folder moves. take_preview_folder is a separate later step, which checks the settled preview
 * path and hands it to the preview code.
 */
#include "command_line.h"

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "preview/preview.h"
#include "textio/console.h"
#include "textio/run_end.h"
#include "textio/units.h"

#ifndef TARVELIN_VERSION
#error "TARVELIN_VERSION must be defined by the build (the version in the project() line)"
#endif

namespace app {
namespace {

// Has no line break at its end: lines() and usage_error each add their own after it.
constexpr std::string_view kUsage =
    "Usage: tarvelin [--check] [-q] [-C DIR] [-o DIR] [--summary FILE]\r\n"
    "                [--preview DIR]\r\n"
    "       tarvelin --help | --version";

constexpr std::string_view kHelp[] = {
    kUsage,
    "",
    "Lowers four groundwater-level grids by one delta inside a model area given by a",
    "mask grid (never below -0.2, never raising a value) and rewrites each of them",
    "under its own name with the mask grid's extent.",
    "",
    "Run it in the folder that holds the steering file Tarvelin.str. That file names",
    "the log file, the delta, the mask grid, the four level grids (ESRI ASCII grids)",
    "and the author. Progress goes to the console; the program asks there before it",
    "replaces an existing log file. Before anything changes, every entry and file the",
    "run needs is checked.",
    "",
    "  --check              read and check everything a run would, write nothing, and",
    "                       report what the run would do",
    "  -q, --quiet          show no banners, progress marks or text of a successful",
    "                       end; failure reports, warnings and questions stay",
    "  -C, --directory DIR  work in DIR (later relative paths are taken from there)",
    "  -o, --output-dir DIR write the new grids into DIR under their own file names;",
    "                       the input grids are left as they are",
    "  --summary FILE       write a JSON record of the run to FILE at its end",
    "  --preview DIR        write into DIR a PNG map of what the run does to each",
    "                       level grid, and a legend with the levels' histograms",
    "  --help               show this text and exit",
    "  --version            show the version and exit",
    "",
    "Exit codes:",
    "  0  normal end, also a run that changes nothing; with --check: a run would succeed",
    "  1  error in the steering file or a grid (the message, or the log, says which)",
    "  2  usage error: an option or argument that is not understood",
    "  other numbers: a failed file operation (\"severe error N\" on standard error)",
    "",
    "See man tarvelin.",
};

// Ends each entry, the last one too, with CR LF, so the entries of kHelp carry no line ending
// themselves.
std::string lines(std::span<const std::string_view> texts) {
  std::string joined;
  for (std::string_view text : texts) {
    joined += text;
    joined += "\r\n";
  }
  return joined;
}

// Does not return, so callers such as take_value need no path for carrying on after a bad
// argument.
[[noreturn]] void usage_error(const std::string& problem) {
  textio::stop(
      "tarvelin: " + problem + "\r\n" + std::string(kUsage) + "\r\n" + "See tarvelin --help.",
      kUsageErrorCode);
}

[[noreturn]] void unexpected(std::string_view argument) {
  usage_error("unexpected argument '" + std::string(argument) + "'");
}

// An option that takes a value: "-C DIR", "-CDIR", "--directory DIR", "--directory=DIR".
struct ValueOption {
  // An empty name has to be tested for before comparing, since any argument starts with the empty
  // string.
  std::string_view short_name;  // empty: none
  std::string_view long_name;
  // A plain function pointer is enough because the lambdas in the table capture nothing, and it
  // lets the table be constexpr.
  void (*take)(CommandLine&, std::string);
};
constexpr ValueOption kValueOptions[] = {
    {"-C", "--directory",
     [](CommandLine& line, std::string value) { line.directories.push_back(std::move(value)); }},
    {"-o", "--output-dir",
     [](CommandLine& line, std::string value) { line.output_folder = std::move(value); }},
    {"", "--summary",
     [](CommandLine& line, std::string value) { line.summary = std::move(value); }},
    {"", "--preview",
     [](CommandLine& line, std::string value) { line.preview = std::move(value); }},
};

// The value of a value option that `argument` starts, taking the next argument when it stands
// apart; nothing when `argument` is no such option.
std::optional<std::string> take_value(const ValueOption& option,
                                      std::span<const char* const> arguments, std::size_t& at) {
  // Taken before `at` moves, so the message below can quote the spelling the user typed, short or
  // long.
  std::string_view argument = arguments[at];
  std::string_view given;
  if (argument == option.long_name ||
      (!option.short_name.empty() && argument == option.short_name)) {
    // An empty next argument counts as a missing one, so -o "" is refused just like a trailing -o.
    if (at + 1 >= arguments.size() || std::string_view(arguments[at + 1]).empty()) {
      usage_error("option '" + std::string(argument) + "' needs an argument");
    }
    // Moves the caller's loop index onto the value, which keeps it from being parsed as an option:
    // in "-C --check", --check is the folder name.
    return std::string(arguments[++at]);
  }
  if (argument.starts_with(option.long_name) && argument.size() > option.long_name.size() &&
      argument[option.long_name.size()] == '=') {
    // For "--summary=out.json" the name is 9 characters long, the '=' sits at index 9 and the
    // value starts at index 10.
    given = argument.substr(option.long_name.size() + 1);
  } else if (!option.short_name.empty() && argument.starts_with(option.short_name) &&
             argument.size() > option.short_name.size()) {
    given = argument.substr(option.short_name.size());
  } else {
    // `at` is unchanged here, so the caller can try the same argument against the next row.
    return std::nullopt;
  }
  // Only the "--name=" form can get here empty, as the short form was required to be longer than
  // its name.
  if (given.empty())
    usage_error("option '" + std::string(option.long_name) + "' needs an argument");
  return std::string(given);
}

// A path given on the command line, taken from the working folder; a folder without the
// separator at its end.
std::string absolute(const std::string& given) {
  // Empty means that the option was not given, and main tests for exactly that, so it must not
  // become a path.
  if (given.empty()) return given;
  // The loop below keeps at least one character, so "/" stays "/" while "/data/out//" ends as
  // "/data/out".
  std::string path = platform::full_path(given);
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

// Works in the folder of the -C options, each taken from the one before, as make and git do,
// and takes the other paths from there.
void settle_paths(CommandLine& line) {
  // All moves come before the paths are made full, so the order of options does not matter: "-o
  // out -C data" writes to out inside data.
  for (const std::string& folder : line.directories) {
    if (!platform::change_folder(folder)) usage_error("cannot work in folder '" + folder + "'");
  }
  line.output_folder = absolute(line.output_folder);
  line.summary = absolute(line.summary);
  line.preview = absolute(line.preview);
}

}  // namespace

void take_preview_folder(const std::string& folder) {
  platform::FileIdentity identity = platform::identify(folder);
  // The order matters: the write test is reached only for something that exists and is a folder,
  // and the first failing test names the problem.
  std::string_view problem = !identity.exists                     ? "not found"
                             : !identity.folder                   ? "not a folder"
                             : !platform::folder_writable(folder) ? "cannot be written"
                                                                  : "";
  if (!problem.empty()) {
    textio::stop("tarvelin: preview folder: " + folder + ": " + std::string(problem) +
                     "; nothing was changed",
                 textio::kErrorStopCode);
  }
  preview::set_folder(folder);
}

// A repeated -C adds another folder to move into, whereas a repeated -o, --summary or --preview
// replaces the earlier value.
CommandLine handle_command_line(std::span<const char* const> arguments) {
  CommandLine line;
  std::optional<std::size_t> informative;  // where --help or --version stands
  // take_value may advance `at` as well, when a value stands in an argument of its own.
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    std::string_view argument = arguments[at];
    if (argument == "--help" || argument == "--version") {
      // Parsing goes on after this, so an unknown option later in the list is still reported
      // instead of the help being shown.
      if (!informative) informative = at;
      continue;
    }
    if (argument == "--check") {
      line.check = true;
      continue;
    }
    if (argument == "-q" || argument == "--quiet") {
      line.quiet = true;
      continue;
    }
    bool taken = false;
    for (const ValueOption& option : kValueOptions) {
      if (std::optional<std::string> value = take_value(option, arguments, at)) {
        option.take(line, std::move(*value));
        taken = true;
        break;
      }
    }
    // Reached by unknown options and by bare words alike, since the program takes no positional
    // arguments.
    if (!taken) unexpected(argument);
  }
  if (!informative) {
    settle_paths(line);
    textio::set_quiet(line.quiet);
    return line;
  }
  // --help and --version stand alone: the argument after the first one is one too many.
  if (arguments.size() > 1) unexpected(arguments[*informative == 0 ? 1 : *informative]);
  // Exactly one argument is left at this point, so arguments[0] is the --help or --version that
  // was found.
  textio::put(textio::kConsoleOut, std::string_view(arguments[0]) == "--help"
                                       ? lines(kHelp)
                                       : "tarvelin " TARVELIN_VERSION "\r\n");
  // Makes main skip both the run and the summary; the working folder has not been changed on this
  // path.
  line.run = false;
  return line;
}

}  // namespace app
