#include "textio/units.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "textio/run_end.h"

namespace textio {
namespace {

// Grids stream through blocks of a megabyte; the console, the steering file and the log need
// far less.
constexpr std::size_t kLargeBuffer = std::size_t{1} << 20;
constexpr std::size_t kSmallBuffer = 4096;
// No line of a grid or steering file comes near this; a longer one (a device that never ends a
// line, a binary file) fails as a read error instead of growing the buffer until memory runs out.
constexpr std::size_t kLongestLine = std::size_t{1} << 30;

// A replacement is made durable while it is written: a thread of its own syncs what has been
// written so far whenever more has come, so that the disk works while the grid is computed and the
// sync at the commit has little left to wait for. A failed sync fails the commit.
class SyncBehind {
 public:
  explicit SyncBehind(platform::Handle file)
      : file_(file), thread_([this] { sync_while_written(); }) {}
  SyncBehind(const SyncBehind&) = delete;
  SyncBehind& operator=(const SyncBehind&) = delete;
  ~SyncBehind() { finish(); }

  // More has been written: it is synced once the sync under way is done.
  void written() {
    {
      std::lock_guard lock(mutex_);
      pending_ = true;
    }
    wake_.notify_one();
  }

  // Waits for the sync under way (the commit's own sync takes what is left); false when one
  // failed.
  bool finish() {
    if (thread_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        stopping_ = true;
      }
      wake_.notify_one();
      thread_.join();
    }
    return !failed_;
  }

 private:
  void sync_while_written() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return pending_ || stopping_; });
      if (stopping_) return;
      pending_ = false;
      lock.unlock();
      bool synced = platform::make_durable(file_);
      lock.lock();
      failed_ = failed_ || !synced;
    }
  }

  platform::Handle file_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool pending_ = false;
  bool stopping_ = false;
  bool failed_ = false;
  std::thread thread_;  // last: it starts once the rest is in place
};

struct Unit {
  std::string path;
  platform::Handle fd = platform::kNoHandle;
  bool console = false;
  bool owns_fd = true;
  bool kept_open = false;  // a close only writes out what is pending
  // Replacement: writes go to a temporary file, which takes the place of `path` on commit.
  platform::Replacement replacement;
  std::unique_ptr<SyncBehind> sync_behind;
  bool replaces() const { return !replacement.target.empty(); }

  std::unique_ptr<char[]> in;
  std::size_t in_size = 0, in_pos = 0, in_end = 0;
  bool in_eof = false;
  std::int64_t in_read = 0, in_dropped = 0;  // bytes read from the file; of those, dropped from its cache

  std::unique_ptr<char[]> out;
  std::size_t out_size = 0, out_len = 0;
  std::int64_t out_written = 0, out_synced = 0;  // bytes written; of those, handed to the sync
};

platform::ConsoleHandles& console() {
  static platform::ConsoleHandles handles = platform::standard_handles();
  return handles;
}

std::map<int, Unit>& units() {
  static std::map<int, Unit> table;
  return table;
}

// Replacement files shadow their unit number for output, so that a grid can be written anew
// while the unit still reads the old one.
std::map<int, Unit>& replacements() {
  static std::map<int, Unit> table;
  return table;
}

// Folders that new files are made in by handle, by their full paths.
std::map<std::string, platform::Handle>& folder_handles() {
  static std::map<std::string, platform::Handle> folders;
  return folders;
}

platform::Handle folder_handle(const std::string& folder) {
  auto it = folder_handles().find(folder);
  return it != folder_handles().end() ? it->second : platform::kNoHandle;
}

// Replacements written completely and made durable, waiting to be put in place together.
struct SealedReplacement {
  int unit;
  std::string path;
  platform::Replacement replacement;
};

std::vector<SealedReplacement>& sealed() {
  static std::vector<SealedReplacement> waiting;
  return waiting;
}

// Files held open, and so locked, until the run ends: the run's locks, and replacements that
// have taken their file's place.
std::vector<platform::Handle>& held_to_run_end() {
  static std::vector<platform::Handle> handles;
  return handles;
}

// Closing the last handle of a replaced grid gives its space back, which the file system can take
// a while over (discarding its blocks, on a disk mounted so). Those handles are closed on threads
// of their own; the run waits for them only where it needs the space, and at its end.
std::vector<std::jthread>& background_closes() {
  static std::vector<std::jthread> closing;
  return closing;
}

void finish_background_closes() { background_closes().clear(); }  // a jthread joins as it goes

Unit make_console_unit(int number) {
  Unit unit;
  unit.console = true;
  unit.owns_fd = false;
  unit.fd = number == kConsoleIn ? console().in : console().out;
  unit.path = number == kConsoleIn ? "/dev/stdin" : "/dev/stdout";
  return unit;
}

Unit& lookup(int number) {
  auto& table = units();
  auto it = table.find(number);
  if (it != table.end()) return it->second;
  if (number == kConsoleIn || number == kConsoleOut) {
    return table.emplace(number, make_console_unit(number)).first->second;
  }
  // The program only reads and writes units it has opened.
  fail(kOpenFailure, number, "(unit not open)");
}

int open_error_number(platform::OpenFailure failure) {
  switch (failure) {
    case platform::OpenFailure::kNotFound: return kFileNotFound;
    case platform::OpenFailure::kExists: return kCannotOverwrite;
    case platform::OpenFailure::kDenied: return kPermissionDenied;
    case platform::OpenFailure::kBadName: return kFileNameError;
    case platform::OpenFailure::kNoDevice: return kNoSuchDevice;
    default: return kOpenFailure;
  }
}

void flush(int number, Unit& unit) {
  if (unit.out_len == 0) return;
  std::size_t len = unit.out_len;
  unit.out_len = 0;
  if (!platform::write_all(unit.fd, unit.out.get(), len)) fail(kWriteError, number, unit.path);
  unit.out_written += static_cast<std::int64_t>(len);
  constexpr std::int64_t kSyncStep = std::int64_t{8} << 20;
  if (unit.sync_behind && unit.out_written - unit.out_synced >= kSyncStep) {
    unit.sync_behind->written();
    unit.out_synced = unit.out_written;
  }
}

// A file smaller than a large buffer is read in one block of its own size.
std::size_t input_buffer_size(const Unit& unit) {
  std::int64_t file_size = unit.console ? -1 : platform::regular_file_size(unit.fd);
  if (file_size < 0) return kSmallBuffer;
  auto size = static_cast<std::size_t>(file_size) + 1;
  return std::clamp(size, kSmallBuffer, kLargeBuffer);
}

void release(Unit& unit) {
  if (unit.owns_fd && unit.fd != platform::kNoHandle) platform::close_file(unit.fd);
  unit.fd = platform::kNoHandle;
}

// Opens `path` on `number`, unless the unit is already open on that very file.
Unit* open_unit(int number, std::string_view name, platform::OpenMode mode) {
  platform::hold_standard_handles();
  std::string path = full_path(name);
  auto& table = units();
  if (auto it = table.find(number); it != table.end()) {
    if (it->second.path == path) return nullptr;
    close(number);
  }
  platform::Opened opened = platform::open_file(std::string(trimmed_name(name)), mode);
  if (opened.handle == platform::kNoHandle) fail(open_error_number(opened.failure), number, path);
  Unit& unit = table[number];
  unit.path = std::move(path);
  unit.fd = opened.handle;
  return &unit;
}

}  // namespace

std::string_view trimmed_name(std::string_view name) {
  std::size_t first = name.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  std::size_t last = name.find_last_not_of(' ');
  return name.substr(first, last - first + 1);
}

std::string full_path(std::string_view name) {
  return platform::full_path(std::string(trimmed_name(name)));
}

bool exists(std::string_view name) {
  return platform::identify(std::string(trimmed_name(name))).exists;
}

void open_old(int unit, std::string_view name) {
  open_unit(unit, name, platform::OpenMode::kReadWrite);
}

void open_input(int unit, std::string_view name) { open_unit(unit, name, platform::OpenMode::kRead); }

void open_append(int unit, std::string_view name) {
  if (Unit* opened = open_unit(unit, name, platform::OpenMode::kReadWrite)) {
    if (!platform::seek_to_end(opened->fd)) fail(kOpenFailure, unit, opened->path);
  }
}

void open_new(int unit, std::string_view name) {
  open_unit(unit, name, platform::OpenMode::kCreateNew);
}

void open_replacement(int unit, std::string_view name) {
  std::string path = full_path(name);
  platform::hold_standard_handles();
  Unit& opened = replacements()[unit];
  opened.path = path;
  platform::Opened created = platform::create_replacement(
      path, opened.replacement, folder_handle(platform::folder_of(path)));
  if (created.handle == platform::kNoHandle) {
    replacements().erase(unit);
    fail(open_error_number(created.failure), unit, path);
  }
  opened.fd = created.handle;
  opened.sync_behind = std::make_unique<SyncBehind>(opened.fd);
  // Another run that would replace the same grid waits for none: it finds the new file locked.
  platform::try_lock(opened.fd, platform::Lock::kExclusive);
}

void use_folder(const std::string& folder, std::intptr_t handle) {
  auto [it, added] = folder_handles().emplace(folder, handle);
  if (!added) platform::close_file(handle);  // the folder is in use by an earlier handle
}

void seal_replacement(int number) {
  auto it = replacements().find(number);
  Unit& unit = it->second;
  flush(number, unit);
  if (!unit.sync_behind->finish()) fail(kWriteError, number, unit.path);
  unit.sync_behind.reset();
  if (!platform::seal_replacement(unit.replacement)) fail(kWriteError, number, unit.path);
  unit.out.reset();
  unit.out_size = 0;
  sealed().push_back({number, std::move(unit.path), unit.replacement});
  replacements().erase(it);
}

void name_replacements() {
  for (SealedReplacement& file : sealed()) {
    if (!platform::name_replacement(file.replacement)) fail(kWriteError, file.unit, file.path);
  }
}

std::vector<std::string> commit_replacements() {
  name_replacements();  // those named already stay so
  auto& waiting = sealed();
  std::vector<std::string> folders;
  std::string replaced;
  while (!waiting.empty()) {
    SealedReplacement& file = waiting.front();
    // The new file holds the lock from here on; the old one's space is given back now rather than
    // at the end of the run. Where open files cannot be replaced, the old one is let go first.
    platform::FileIdentity old_file = platform::identify(file.path);
    auto release_old_file = [&](bool in_background) {
      std::erase_if(held_to_run_end(), [&](platform::Handle held) {
        if (!platform::identify(held).same_file(old_file)) return false;
        if (!in_background) return platform::close_file(held);
        background_closes().emplace_back([held] { platform::close_file(held); });
        return true;
      });
    };
    if (!platform::kReplacesOpenFiles) release_old_file(false);
    if (!platform::put_in_place(file.replacement)) {
      if (replaced.empty()) fail(kWriteError, file.unit, file.path);
      throw RunEnd{kWriteError, failure_report(kWriteError, file.unit, file.path, true) +
                                    "tarvelin: already replaced, the others not:" + replaced +
                                    "\r\n"};
    }
    if (platform::kReplacesOpenFiles) release_old_file(true);
    replaced += " " + file.path;
    std::string folder = platform::folder_of(file.path);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(folder);
    }
    held_to_run_end().push_back(file.replacement.handle);
    waiting.erase(waiting.begin());
  }
  std::erase_if(folders, [](const std::string& folder) {
    return platform::sync_folder(folder, folder_handle(folder));
  });
  return folders;
}

void hold_to_run_end(std::intptr_t file) { held_to_run_end().push_back(file); }

void make_durable(int number) {
  Unit& unit = lookup(number);
  flush(number, unit);
  if (!platform::make_durable(unit.fd)) fail(kWriteError, number, unit.path);
}

bool console_is_terminal() { return platform::is_terminal(console().in); }

void close(int number) {
  auto& table = units();
  auto it = table.find(number);
  if (it == table.end()) return;
  Unit& unit = it->second;
  if (unit.fd != platform::kNoHandle) flush(number, unit);
  if (unit.kept_open) return;
  release(unit);
  table.erase(it);
}

void keep_open(int number, bool on) { lookup(number).kept_open = on; }

void close_delete(int number) {
  auto& table = units();
  auto it = table.find(number);
  if (it == table.end()) return;
  std::string path = it->second.path;
  close(number);
  if (!platform::remove_file(path)) fail(kCloseError, number, path);
}

std::int64_t file_size(int unit) { return platform::regular_file_size(lookup(unit).fd); }

const std::string& unit_path(int unit) {
  // A unit that only writes a replacement is named by the file it replaces.
  if (!units().contains(unit)) {
    if (auto it = replacements().find(unit); it != replacements().end()) return it->second.path;
  }
  return lookup(unit).path;
}

int close_all(int code) {
  finish_background_closes();
  for (auto& [number, unit] : replacements()) {
    unit.sync_behind.reset();  // before its file goes
    platform::discard_replacement(unit.replacement);
  }
  replacements().clear();
  for (SealedReplacement& file : sealed()) platform::discard_replacement(file.replacement);
  sealed().clear();
  for (auto& [folder, handle] : folder_handles()) platform::close_file(handle);
  folder_handles().clear();
  for (platform::Handle held : held_to_run_end()) platform::close_file(held);
  held_to_run_end().clear();
  auto& table = units();
  while (!table.empty()) {
    auto it = table.begin();
    try {
      flush(it->first, it->second);
    } catch (const RunEnd& failed) {
      write_error_stream(failed.message);
      if (code == 0) code = failed.code;
    }
    release(it->second);
    table.erase(it);
  }
  return code;
}

void set_console(std::intptr_t in, std::intptr_t out, std::intptr_t err) {
  units().erase(kConsoleIn);
  units().erase(kConsoleOut);
  console() = platform::ConsoleHandles{in, out, err};
}

void write_error_stream(std::string_view bytes) {
  // A failed write has nowhere left to be reported.
  platform::write_all(console().err, bytes.data(), bytes.size());
}

namespace {

Unit& output_unit(int number) {
  auto it = replacements().find(number);
  return it != replacements().end() ? it->second : lookup(number);
}

}  // namespace

char* output_space(int number, std::size_t size) {
  Unit& unit = output_unit(number);
  if (unit.out_len + size > unit.out_size) {
    flush(number, unit);
    if (size > unit.out_size) {
      unit.out_size = std::max(size, unit.replaces() ? kLargeBuffer : kSmallBuffer);
      unit.out = std::make_unique_for_overwrite<char[]>(unit.out_size);
    }
  }
  return unit.out.get() + unit.out_len;
}

namespace {
bool unattended = false;
bool muted = false;
}  // namespace

void set_unattended(bool on) { unattended = on; }

void set_console_muted(bool on) { muted = on; }

void advance(int number, std::size_t used) {
  Unit& unit = output_unit(number);
  if (muted && number == kConsoleOut) return;
  if (unattended && number == kConsoleOut) {
    write_error_stream({unit.out.get() + unit.out_len, used});
    return;
  }
  unit.out_len += used;
  if (unit.console) flush(number, unit);
}

void put(int unit, std::string_view bytes) {
  char* space = output_space(unit, bytes.size());
  std::memcpy(space, bytes.data(), bytes.size());
  advance(unit, bytes.size());
}

namespace {

// A file that is being replaced is not read again: the pages of it that were read leave the page
// cache (only clean pages do; the file itself is untouched), so that writing its replacement
// reuses them instead of taking memory from the rest of the machine.
void drop_replaced_pages(int number, Unit& unit) {
  constexpr std::int64_t kDropStep = std::int64_t{8} << 20;
  if (unit.in_read - unit.in_dropped < kDropStep || !replacements().contains(number)) return;
  platform::forget_read(unit.fd, unit.in_dropped, unit.in_read - unit.in_dropped);
  unit.in_dropped = unit.in_read;
}

}  // namespace

bool next_line(int number, std::string_view& line) {
  if ((unattended || muted) && number == kConsoleIn) {
    line = std::string_view("");  // as if Enter were pressed
    return true;
  }
  Unit& unit = lookup(number);
  if (!unit.in) {
    unit.in_size = input_buffer_size(unit);
    unit.in = std::make_unique_for_overwrite<char[]>(unit.in_size);
  }
  std::size_t scan = unit.in_pos;
  for (;;) {
    char* data = unit.in.get();
    if (auto* lf = static_cast<char*>(std::memchr(data + scan, '\n', unit.in_end - scan))) {
      std::size_t end = static_cast<std::size_t>(lf - data);
      line = std::string_view(data + unit.in_pos, end - unit.in_pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      unit.in_pos = end + 1;
      return true;
    }
    scan = unit.in_end;
    if (unit.in_eof) {
      if (unit.in_pos == unit.in_end) return false;
      line = std::string_view(data + unit.in_pos, unit.in_end - unit.in_pos);
      unit.in_pos = unit.in_end;
      return true;
    }
    // Keep the partial line, move it to the front and read more behind it.
    std::size_t kept = unit.in_end - unit.in_pos;
    if (unit.in_pos > 0) {
      std::memmove(data, data + unit.in_pos, kept);
      scan -= unit.in_pos;
      unit.in_pos = 0;
      unit.in_end = kept;
    }
    if (unit.in_end == unit.in_size) {
      if (unit.in_size >= kLongestLine) fail(kReadError, number, unit.path);
      auto grown = std::make_unique_for_overwrite<char[]>(unit.in_size * 2);
      std::memcpy(grown.get(), data, unit.in_end);
      unit.in = std::move(grown);
      unit.in_size *= 2;
    }
    std::int64_t got = platform::read_some(unit.fd, unit.in.get() + unit.in_end, unit.in_size - unit.in_end);
    if (got < 0) fail(kReadError, number, unit.path);
    if (got == 0) {
      unit.in_eof = true;
    } else {
      unit.in_end += static_cast<std::size_t>(got);
      unit.in_read += got;
      drop_replaced_pages(number, unit);
    }
  }
}

}  // namespace textio
