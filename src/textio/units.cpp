// Units: opening and closing them, buffered reading and writing, the console. Replacement and
// durability are in replacements.cpp, the threads besides the run's own in file_threads.cpp.
#include "textio/units.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "platform/platform.h"
#include "textio/run_end.h"
#include "textio/unit_table.h"

namespace textio {
namespace {

// Grids stream through blocks of a megabyte; the console, the steering file and the log need
// far less.
constexpr std::size_t kLargeBuffer = std::size_t{1} << 20;
constexpr std::size_t kSmallBuffer = 4096;
// No line of a grid or steering file comes near this; a longer one (a device that never ends a
// line, a binary file) fails as a read error instead of growing the buffer until memory runs out.
constexpr std::size_t kLongestLine = std::size_t{1} << 30;

Unit make_console_unit(int number) {
  Unit unit;
  unit.console = true;
  unit.owns_fd = false;
  unit.fd = number == kConsoleIn ? console().in : console().out;
  unit.path = number == kConsoleIn ? "/dev/stdin" : "/dev/stdout";
  return unit;
}

// A file smaller than a large buffer is read in one block of its own size.
std::size_t input_buffer_size(const Unit& unit) {
  std::int64_t file_size = unit.console ? -1 : platform::regular_file_size(unit.fd);
  if (file_size < 0) return kSmallBuffer;
  auto size = static_cast<std::size_t>(file_size) + 1;
  return std::clamp(size, kSmallBuffer, kLargeBuffer);
}

void close_handle(Unit& unit) {
  if (unit.owns_fd && unit.fd != platform::kNoHandle) platform::close_file(unit.fd);
  unit.fd = platform::kNoHandle;
}

RunFiles* current_run_files = nullptr;

// Opens `path` on `number`, unless the unit is already open on that very file.
Unit* open_unit(int number, std::string_view name, platform::OpenMode mode) {
  platform::hold_standard_handles();
  std::string path = full_path(name);
  RunFiles& files = run_files();
  auto& table = files.units;
  if (auto it = table.find(number); it != table.end()) {
    if (it->second.path == path) return nullptr;
    close(number);
  }
  auto checked = files.checked_files.find(path);
  if (mode == platform::OpenMode::kRead && checked != files.checked_files.end()) {
    if (!platform::seek_to_start(checked->second)) fail(kOpenFailure, number, path);
    Unit& unit = table[number];
    unit.path = std::move(path);
    unit.fd = checked->second;
    unit.owns_fd = false;
    return &unit;
  }
  platform::Opened opened = platform::open_file(std::string(trimmed_name(name)), mode);
  if (opened.handle == platform::kNoHandle) fail(open_error_number(opened.failure), number, path);
  Unit& unit = table[number];
  unit.path = std::move(path);
  unit.fd = opened.handle;
  return &unit;
}

}  // namespace

platform::ConsoleHandles& console() {
  static platform::ConsoleHandles handles = platform::standard_handles();
  return handles;
}

RunFiles::RunFiles() { current_run_files = this; }

RunFiles::~RunFiles() {
  release();
  current_run_files = nullptr;
}

int RunFiles::end(int code) {
  for (auto& [number, unit] : units) {
    try {
      flush(number, unit);
    } catch (const RunEnd& failed) {
      write_error_stream(failed.message);
      if (code == 0) code = failed.code;
    }
  }
  release();
  return code;
}

void RunFiles::release() {
  closing.finish();
  for (auto& [number, unit] : replacements) {
    unit.sync_behind.reset();  // before its file goes
    platform::discard_replacement(unit.replacement);
  }
  replacements.clear();
  for (SealedReplacement& file : sealed) platform::discard_replacement(file.replacement);
  sealed.clear();
  for (auto& [number, unit] : units) close_handle(unit);
  units.clear();
  checked_files.clear();
  for (auto& [folder, handle] : folders) platform::close_file(handle);
  folders.clear();
  for (platform::Handle handle : held) platform::close_file(handle);
  held.clear();
  for (auto& [path, handle] : lock_files) {
    platform::remove_file(path);
    platform::close_file(handle);
  }
  lock_files.clear();
}

RunFiles& run_files() {
  // The program and its tests make the run's files before any unit is used.
  if (current_run_files == nullptr) std::abort();
  return *current_run_files;
}

Unit& lookup(int number) {
  auto& table = run_files().units;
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
  if (unit.discards) unit.out_len = 0;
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

void open_input(int unit, std::string_view name) {
  open_unit(unit, name, platform::OpenMode::kRead);
}

void read_through(const std::string& path, std::intptr_t handle) {
  run_files().checked_files[path] = handle;
}

void open_append(int unit, std::string_view name) {
  if (Unit* opened = open_unit(unit, name, platform::OpenMode::kReadWrite)) {
    if (!platform::seek_to_end(opened->fd)) fail(kOpenFailure, unit, opened->path);
  }
}

void open_new(int unit, std::string_view name) {
  open_unit(unit, name, platform::OpenMode::kCreateNew);
}

void open_discarding(int number, std::string_view name) {
  std::string path = full_path(name);
  auto& table = run_files().units;
  if (auto it = table.find(number); it != table.end()) {
    if (it->second.path == path) return;
    close(number);
  }
  Unit& unit = table[number];
  unit.path = std::move(path);
  unit.discards = true;
}

bool console_is_terminal() { return platform::is_terminal(console().in); }

void close(int number) {
  auto& table = run_files().units;
  auto it = table.find(number);
  if (it == table.end()) return;
  Unit& unit = it->second;
  if (unit.fd != platform::kNoHandle) flush(number, unit);
  if (unit.kept_open) return;
  close_handle(unit);
  table.erase(it);
}

void keep_open(int number, bool on) { lookup(number).kept_open = on; }

void close_delete(int number) {
  auto& table = run_files().units;
  auto it = table.find(number);
  if (it == table.end()) return;
  std::string path = it->second.path;
  close(number);
  if (!platform::remove_file(path)) fail(kCloseError, number, path);
}

std::int64_t file_size(int unit) { return platform::regular_file_size(lookup(unit).fd); }

const std::string& unit_path(int unit) {
  // A unit that only writes a replacement is named by the file it replaces.
  RunFiles& files = run_files();
  if (!files.units.contains(unit)) {
    auto it = files.replacements.find(unit);
    if (it != files.replacements.end()) return it->second.path;
  }
  return lookup(unit).path;
}

void set_console(std::intptr_t in, std::intptr_t out, std::intptr_t err) {
  if (current_run_files != nullptr) {
    current_run_files->units.erase(kConsoleIn);
    current_run_files->units.erase(kConsoleOut);
  }
  console() = platform::ConsoleHandles{in, out, err};
}

void write_error_stream(std::string_view bytes) {
  // A failed write has nowhere left to be reported.
  platform::write_all(console().err, bytes.data(), bytes.size());
}

namespace {

Unit& output_unit(int number) {
  auto& replacements = run_files().replacements;
  auto it = replacements.find(number);
  return it != replacements.end() ? it->second : lookup(number);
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
  if (unit.in_read - unit.in_dropped < kDropStep) return;
  if (!run_files().replacements.contains(number)) return;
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
    std::int64_t got =
        platform::read_some(unit.fd, unit.in.get() + unit.in_end, unit.in_size - unit.in_end);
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
