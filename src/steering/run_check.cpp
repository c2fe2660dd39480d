#include "steering/run_check.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/platform.h"
#include "steering/entry.h"
#include "textio/fields.h"
#include "textio/record_in.h"
#include "textio/run_end.h"
#include "textio/units.h"

namespace steering {
namespace {

constexpr std::size_t kDeltaLength = 60;
constexpr const char* kNothingChanged = "; nothing was changed";

// Files this run reads: a log may not be made over one of them.
std::vector<platform::FileIdentity>& run_inputs() {
  static std::vector<platform::FileIdentity> inputs;
  return inputs;
}

// Files this run will write besides the log, whether they exist yet or not: full paths.
std::vector<std::string>& planned_writes() {
  static std::vector<std::string> writes;
  return writes;
}

// Whether the summary has been found to replace nothing that the run reads or writes.
bool summary_may_be_written = false;
bool summary_refused_by_check = false;

enum class Hold { kLocked, kInUse, kUnreadable };

// Opens the file for reading and locks it, unless this run holds it already. Once locked, the
// name must still refer to the locked file (another run may have replaced it meanwhile); if it
// does not, the newer file is taken.
Hold hold(const std::string& path, platform::Lock kind) {
  if (textio::held_to_run_end(path)) return Hold::kLocked;
  for (int attempt = 0; attempt < 3; ++attempt) {
    platform::Opened opened = platform::open_file(path, platform::OpenMode::kRead);
    if (opened.handle == platform::kNoHandle) return Hold::kUnreadable;
    platform::LockOutcome outcome = platform::try_lock(opened.handle, kind);
    if (outcome == platform::LockOutcome::kHeldElsewhere) {
      platform::close_file(opened.handle);
      return Hold::kInUse;
    }
    // A file system without locks (kFailed) leaves the file unlocked; the run goes on.
    platform::FileIdentity locked = platform::identify(opened.handle);
    if (platform::identify(path).same_file(locked)) {
      textio::hold_to_run_end(opened.handle);
      textio::read_through(path, opened.handle);  // the run reads the file it checked
      return Hold::kLocked;
    }
    platform::close_file(opened.handle);
  }
  return Hold::kInUse;
}

std::string hex(std::uint64_t value) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[value % 16]);
    value /= 16;
  } while (value != 0);
  return text;
}

// The lock file that stands for a file that does not exist yet: in the system's folder for
// temporary files, named by the identity of the file's folder and a digest of its name, so that
// every run that would make that file takes the same lock. Empty when the folder is missing.
std::string name_lock_path(const std::string& path) {
  std::string folder = platform::folder_of(path);
  platform::FileIdentity identity = platform::identify(folder);
  if (!identity.exists) return {};
  std::uint64_t digest = 14695981039346656037ULL;  // 64-bit FNV-1a
  for (char c : path.substr(folder.size())) {
    digest = (digest ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  }
  return platform::temporary_folder() + "tarvelin-" + hex(identity.device) + "-" +
         hex(identity.file) + "-" + hex(digest) + ".lock";
}

// Locks a file this run will make before it exists, unless this run holds it already. No lock
// to be had (no folder, no room for a lock file) leaves it unlocked, as a file system without
// locks does. The lock file is removed at the run's end, while still locked; a run that locked
// it after that finds it gone from its name, and makes another.
Hold hold_name(const std::string& path) {
  std::string lock = name_lock_path(path);
  if (lock.empty() || textio::removed_at_run_end(lock)) return Hold::kLocked;
  for (int attempt = 0; attempt < 3; ++attempt) {
    platform::Opened opened = platform::open_file(lock, platform::OpenMode::kLockFile);
    if (opened.handle == platform::kNoHandle) return Hold::kLocked;
    if (platform::try_lock(opened.handle, platform::Lock::kExclusive) ==
        platform::LockOutcome::kHeldElsewhere) {
      platform::close_file(opened.handle);
      return Hold::kInUse;
    }
    if (platform::identify(lock).same_file(platform::identify(opened.handle))) {
      textio::remove_at_run_end(lock, opened.handle);
      return Hold::kLocked;
    }
    platform::close_file(opened.handle);
  }
  return Hold::kInUse;
}

// One entry of the steering file as the run will read it.
struct Entry {
  explicit Entry(std::string name) : label(std::move(name)) {}
  std::string label;   // "mask grid", "level grid 1", ...
  int line = 0;        // the answer line's number, or where a missing line was expected
  std::string answer;  // the answer line as the run reads it, cut to the entry's length
  std::string path;    // the named file's full path
  platform::FileIdentity identity;
};

std::string entry_named(std::string_view label, int line) {
  return std::string(label) + " entry (Tarvelin.str line " + std::to_string(line) + ")";
}

// Where a file is or will be: the file itself when it exists, otherwise its folder and name. Two
// names of one place are one file, whichever way they are written ("./out/a", "out/../out/a",
// a link to the folder).
bool same_place(const std::string& a, const std::string& b) {
  platform::FileIdentity file_a = platform::identify(a), file_b = platform::identify(b);
  if (file_a.exists || file_b.exists) return file_a.same_file(file_b);
  std::string folder_a = platform::folder_of(a), folder_b = platform::folder_of(b);
  return a.substr(folder_a.size()) == b.substr(folder_b.size()) &&
         platform::identify(folder_a).same_file(platform::identify(folder_b));
}

[[noreturn]] void refuse(const Entry& entry, std::string_view detail) {
  refuse_run(entry_named(entry.label, entry.line), detail);
}

[[noreturn]] void refuse_file(const Entry& entry, std::string_view problem) {
  refuse(entry, entry.path + ": " + std::string(problem));
}

// Reads the steering file forward from the entries on, one line at a time.
class EntryReader {
 public:
  explicit EntryReader(int unit) : unit_(unit) {}

  // Skips the header, which the run has already found whole, through the line after its end.
  void skip_header() {
    std::string marker(1, ' ');
    do {
      next(marker);
    } while (marker[0] != '=');
    next(marker);
  }

  // The next line cut or filled to `length`; nothing at the end of the file.
  std::optional<std::string> next(std::size_t length) {
    std::string text(length, ' ');
    if (!next(text)) return std::nullopt;
    return text;
  }

  // A question line, then its answer line; false when either is missing or lacks its marker.
  bool question_and_answer(Entry& entry, std::size_t length, std::string& problem) {
    entry.line = line_ + 1;
    std::optional<std::string> question = next(length);
    if (!question || (*question)[0] != 'Q') {
      problem = "the question line is missing";
      return false;
    }
    entry.line = line_ + 1;
    std::optional<std::string> answer = next(length);
    if (!answer || (*answer)[0] != 'A') {
      problem = "the answer line is missing";
      return false;
    }
    entry.answer = *answer;
    return true;
  }

  int line() const { return line_; }

 private:
  bool next(std::string& text) {
    if (textio::read_text(unit_, text, textio::ReadMode::kEndStatus) == -1) return false;
    ++line_;
    return true;
  }

  int unit_;
  int line_ = 0;
};

// The name of a file entry, with its path. Its answer line is read one column longer than the run
// reads it: a name that goes on into that column has lost its end when the run cut the line.
void take_name(Entry& entry) {
  std::string line = without_end_returns(entry.answer);
  if (line[kNameLength] != ' ') {
    refuse(entry, "the name goes on beyond the last column of its answer line and would be cut");
  }
  line.resize(kNameLength);
  entry.answer = line;
  entry.path = textio::full_path(answer_value(entry.answer));
  entry.identity = platform::identify(entry.path);
}

void read_file_entry(EntryReader& reader, Entry& entry) {
  std::string problem;
  if (!reader.question_and_answer(entry, kNameLength + 1, problem)) refuse(entry, problem);
  take_name(entry);
}

std::string read_author_entry(EntryReader& reader) {
  Entry author("author");
  author.line = reader.line() + 1;
  std::optional<std::string> first = reader.next(kDeltaLength);
  if (!first) refuse(author, "the entry is missing");
  if ((*first)[0] != 'Q') return *first;  // the text itself
  author.line = reader.line() + 1;
  std::optional<std::string> answer = reader.next(kDeltaLength);
  if (!answer || (*answer)[0] != 'A') refuse(author, "the answer line is missing");
  return answer_value(*answer);
}

// A grid that the run reads: an existing regular file that can be read, locked for the run; a
// level grid rewritten in place needs a folder that can be written.
void check_grid(const Entry& grid, platform::Lock lock, bool in_place,
                const platform::FileIdentity& steering_file, const std::vector<Entry>& before) {
  if (!grid.identity.exists) refuse_file(grid, "file not found");
  if (!grid.identity.regular) refuse_file(grid, "not a regular file");
  if (grid.identity.same_file(steering_file)) refuse_file(grid, "the steering file itself");
  for (const Entry& other : before) {
    if (grid.identity.same_file(other.identity)) {
      refuse_file(grid, "the same file as the " + other.label + " entry");
    }
  }
  if (in_place && !platform::folder_writable(platform::folder_of(grid.path))) {
    refuse_file(grid, "its folder cannot be written");
  }
  if (in_place && !platform::may_be_replaced(grid.path)) {
    refuse_file(grid, "may not be replaced (immutable or append-only)");
  }
  if (in_place) {
    // Its replacement is made in the folder checked now, through the handle opened now.
    std::string folder = platform::folder_of(grid.path);
    platform::Handle handle = platform::open_folder(folder);
    if (handle != platform::kNoHandle) textio::use_folder(folder, handle);
  }
  switch (hold(grid.path, lock)) {
    case Hold::kUnreadable: refuse_file(grid, "cannot be read");
    case Hold::kInUse: refuse_file(grid, "in use by another run of tarvelin");
    case Hold::kLocked: run_inputs().push_back(grid.identity);
  }
}

// A refusal of what the command line names: the output folder or the summary.
[[noreturn]] void refuse_option(std::string_view what, const std::string& path,
                                std::string_view problem) {
  refuse_run(what, path + ": " + std::string(problem));
}

[[noreturn]] void refuse_folder(const std::string& folder, std::string_view problem) {
  refuse_option("output folder", folder, problem);
}

// A folder that new files can be made in.
void check_folder(const std::string& folder) {
  platform::FileIdentity identity = platform::identify(folder);
  if (!identity.exists) refuse_folder(folder, "not found");
  if (!identity.folder) refuse_folder(folder, "not a folder");
  if (!platform::folder_writable(folder)) refuse_folder(folder, "cannot be written");
}

std::string file_name_of(const std::string& path) {
  return path.substr(platform::folder_of(path).size());
}

// The coordinate system beside the grid `input` (its name with `.prj` or `.PRJ` in place of its
// extension), to be copied beside the grid `output` under the same ending; none when the input
// has none, or the two are one file.
std::optional<FileCopy> projection_of(const std::string& input, const std::string& output) {
  auto stem = [](const std::string& path) {
    std::size_t name = path.find_last_of("/\\");
    std::size_t point = path.rfind('.');
    bool has_extension = point != std::string::npos && (name == std::string::npos || point > name);
    return has_extension ? path.substr(0, point) : path;
  };
  for (const char* ending : {".prj", ".PRJ"}) {
    FileCopy copy{stem(input) + ending, stem(output) + ending};
    platform::FileIdentity found = platform::identify(copy.source);
    if (!found.exists || !found.regular) continue;
    if (found.same_file(platform::identify(copy.target))) return std::nullopt;
    return copy;
  }
  return std::nullopt;
}

// A file that the run makes anew: when it exists, it is none of the grids it reads, a regular
// file, and not in use by another run; it is locked for this one.
void check_written_file(const Entry& file, const std::vector<Entry>& grids) {
  if (!file.identity.exists) {
    if (hold_name(file.path) == Hold::kInUse) {
      refuse_file(file, "in use by another run of tarvelin");
    }
    return;
  }
  for (const Entry& grid : grids) {
    if (file.identity.same_file(grid.identity)) {
      refuse_file(file, "the same file as the " + grid.label + " entry");
    }
  }
  if (!file.identity.regular) refuse_file(file, "exists and is not a regular file");
  if (hold(file.path, platform::Lock::kExclusive) == Hold::kInUse) {
    refuse_file(file, "in use by another run of tarvelin");
  }
}

// The files that the level grids are written to in the output folder: under their own names,
// never over a file that the run reads or writes besides (the steering file and the log
// included, whether they exist yet or not), each locked for the run.
void check_outputs(const std::string& folder, const std::vector<Entry>& grids,
                   const std::array<std::string, 4>& outputs, const std::vector<Entry>& files) {
  platform::FileIdentity identity = platform::identify(folder);
  for (const Entry& grid : grids) {
    if (identity.same_file(platform::identify(platform::folder_of(grid.path)))) {
      refuse_folder(folder, "the folder of the " + grid.label + " entry");
    }
  }
  for (std::size_t level = 0; level < outputs.size(); ++level) {
    const Entry& grid = grids[level + 1];
    for (std::size_t earlier = 0; earlier < level; ++earlier) {
      if (outputs[earlier] == outputs[level]) {
        refuse_file(grid, "the same file name as the " + grids[earlier + 1].label +
                              " entry, in the output folder");
      }
    }
    Entry output(grid.label + " output");
    output.line = grid.line;
    output.path = outputs[level];
    output.identity = platform::identify(output.path);
    for (const Entry& file : files) {
      if (file.label == output.label || file.label.ends_with(" output")) continue;
      if (!same_place(output.path, file.path)) continue;
      refuse_file(output, file.label == "steering file"
                              ? std::string("the steering file itself")
                              : "the same file as the " + file.label + " entry");
    }
    check_written_file(output, grids);
  }
}

// The summary, written at the end of the run over nothing that the run reads or writes, whether
// that exists yet or not.
void check_summary(const std::string& summary, const std::vector<Entry>& files) {
  summary_refused_by_check = true;  // until every check below has passed
  platform::FileIdentity identity = platform::identify(summary);
  for (const Entry& file : files) {
    if (same_place(summary, file.path)) {
      refuse_option("summary", summary, "the same file as the " + file.label + " entry");
    }
  }
  if (identity.exists && !identity.regular) {
    refuse_option("summary", summary, "exists and is not a regular file");
  }
  if (!platform::folder_writable(platform::folder_of(summary))) {
    refuse_option("summary", summary, "its folder cannot be written");
  }
  // Held by its name, whether it exists or not: it is replaced at the end of the run.
  if (hold_name(summary) == Hold::kInUse) {
    refuse_option("summary", summary, "in use by another run of tarvelin");
  }
  summary_refused_by_check = false;
}

void check_log(const Entry& log, const std::vector<Entry>& grids,
               const platform::FileIdentity& steering_file) {
  if (log.identity.same_file(steering_file)) refuse_file(log, "the steering file itself");
  check_written_file(log, grids);
}

}  // namespace

RunPlan check_run(const std::string& steering_name, int check_unit, float no_change_threshold,
                  const RunOutputs& outputs) {
  run_inputs().clear();
  planned_writes().clear();
  summary_may_be_written = false;
  summary_refused_by_check = false;
  Entry steering("steering file");
  steering.path = textio::full_path(steering_name);
  steering.identity = platform::identify(steering.path);
  if (hold(steering.path, platform::Lock::kExclusive) == Hold::kInUse) {
    refuse_option("steering file", steering.path, "in use by another run of tarvelin");
  }
  run_inputs().push_back(steering.identity);

  // Every file the run reads or writes, as far as the entries name them: the summary, which is
  // written at the end of a failed run too, may be none of them.
  std::vector<Entry> files = {steering};
  RunPlan plan;
  auto clear_summary = [&] {
    if (!outputs.summary.empty()) check_summary(outputs.summary, files);
    summary_may_be_written = true;
  };
  auto left_to_the_run = [&] {
    textio::close(check_unit);
    clear_summary();
    return plan;
  };
  textio::open_old(check_unit, steering_name);
  EntryReader reader(check_unit);
  reader.skip_header();
  // A malformed log or delta entry is reported by the run as it reads that entry.
  std::string problem;
  Entry log("log file");
  plan.log_entry_whole = reader.question_and_answer(log, kNameLength + 1, problem);
  if (!plan.log_entry_whole) return left_to_the_run();
  take_name(log);
  files.push_back(log);
  plan.log = answer_value(log.answer);
  Entry delta("delta");
  plan.delta_entry_whole =
      reader.question_and_answer(delta, kDeltaLength, problem) &&
      textio::parse_fixed_field_real(without_end_returns(delta.answer).substr(2), plan.delta) == 0;
  if (!plan.delta_entry_whole) return left_to_the_run();
  plan.full_run = std::fabs(plan.delta) >= no_change_threshold;
  std::vector<Entry> grids;
  if (plan.full_run) {
    for (const char* label : kGridLabels) grids.emplace_back(label);
    for (Entry& grid : grids) read_file_entry(reader, grid);
    for (std::size_t n = 0; n < grids.size(); ++n) plan.grid_lines[n] = grids[n].line;
    plan.author = read_author_entry(reader);
    plan.mask = answer_value(grids[0].answer);
    for (std::size_t level = 0; level < plan.levels.size(); ++level) {
      plan.levels[level] = answer_value(grids[level + 1].answer);
      plan.outputs[level] = plan.levels[level];
    }
  }

  textio::close(check_unit);

  bool in_place = outputs.folder.empty();
  for (std::size_t level = 0; !in_place && plan.full_run && level < plan.outputs.size(); ++level) {
    plan.outputs[level] = outputs.folder + "/" + file_name_of(grids[level + 1].path);
  }
  files.insert(files.end(), grids.begin(), grids.end());
  for (std::size_t level = 0; plan.full_run && level < plan.outputs.size(); ++level) {
    Entry& output = files.emplace_back(grids[level + 1].label + " output");
    output.path = textio::full_path(plan.outputs[level]);
    output.identity = platform::identify(output.path);
  }
  // A grid written into the output folder takes its coordinate system along: a file the run
  // writes too.
  std::vector<Entry> projections;
  for (std::size_t level = 0; !in_place && plan.full_run && level < plan.outputs.size(); ++level) {
    std::optional<FileCopy> copy =
        projection_of(grids[level + 1].path, textio::full_path(plan.outputs[level]));
    if (!copy) continue;
    plan.projections.push_back(*copy);
    Entry& projection = projections.emplace_back(grids[level + 1].label + " coordinate system");
    projection.line = grids[level + 1].line;
    projection.path = copy->target;
    projection.identity = platform::identify(projection.path);
  }
  files.insert(files.end(), projections.begin(), projections.end());
  clear_summary();

  if (!in_place) {
    check_folder(outputs.folder);
    // The output folder is used by the handle opened now, the one the checks below look into.
    platform::Handle folder = platform::open_folder(outputs.folder);
    if (folder != platform::kNoHandle) {
      if (!platform::identify(folder).same_file(platform::identify(outputs.folder))) {
        platform::close_file(folder);
        refuse_folder(outputs.folder, "changed while it was checked");
      }
      // Known by the folder part of its files' full paths.
      textio::use_folder(platform::folder_of(platform::full_path(outputs.folder + "/")), folder);
    }
  }
  for (auto grid = grids.begin(); grid != grids.end(); ++grid) {
    // Level grids rewritten in place are the run's own; otherwise they are only read.
    bool only_read = grid == grids.begin() || !in_place;
    check_grid(*grid, only_read ? platform::Lock::kShared : platform::Lock::kExclusive, !only_read,
               steering.identity, {grids.begin(), grid});
  }
  if (!in_place && plan.full_run) check_outputs(outputs.folder, grids, plan.outputs, files);
  for (const Entry& projection : projections) {
    for (const Entry& file : files) {
      if (file.label != projection.label && same_place(projection.path, file.path)) {
        refuse_file(projection, "the same file as the " + file.label + " entry");
      }
    }
    if (projection.identity.exists && !projection.identity.regular) {
      refuse_file(projection, "exists and is not a regular file");
    }
    // Held by its name alone: a handle on it would keep Windows from replacing it.
    if (hold_name(projection.path) == Hold::kInUse) {
      refuse_file(projection, "in use by another run of tarvelin");
    }
    planned_writes().push_back(projection.path);
  }
  for (std::size_t level = 0; !in_place && plan.full_run && level < plan.outputs.size(); ++level) {
    planned_writes().push_back(textio::full_path(plan.outputs[level]));
  }
  if (!outputs.summary.empty()) planned_writes().push_back(outputs.summary);
  check_log(log, grids, steering.identity);
  return plan;
}

void refuse_run(std::string_view what, std::string_view detail) {
  textio::stop("tarvelin: " + std::string(what) + ": " + std::string(detail) + kNothingChanged,
               textio::kErrorStopCode);
}

void refuse_grid(const RunPlan& plan, std::size_t grid, std::string_view path,
                 std::string_view problem) {
  refuse_run(entry_named(kGridLabels[grid], plan.grid_lines[grid]),
             std::string(path) + ": " + std::string(problem));
}

bool summary_cleared() { return summary_may_be_written; }

bool summary_refused() { return summary_refused_by_check; }

bool unfit_for_log(std::string_view name) {
  std::string path = textio::full_path(name);
  for (const std::string& written : planned_writes()) {
    if (same_place(path, written)) return true;
  }
  platform::FileIdentity identity = platform::identify(path);
  if (!identity.exists) return hold_name(path) == Hold::kInUse;
  for (const platform::FileIdentity& input : run_inputs()) {
    if (identity.same_file(input)) return true;
  }
  return !identity.regular || hold(path, platform::Lock::kExclusive) == Hold::kInUse;
}

void hold_log(std::string_view name) { hold(textio::full_path(name), platform::Lock::kExclusive); }

}  // namespace steering
