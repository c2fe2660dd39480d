#include "textio/units.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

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

struct Unit {
  std::string path;
  int fd = -1;
  bool console = false;
  bool owns_fd = true;
  // Replacement: writes go to temp_path, which is renamed over `path` on commit.
  std::string temp_path;
  mode_t replaced_mode = 0;

  std::unique_ptr<char[]> in;
  std::size_t in_size = 0, in_pos = 0, in_end = 0;
  bool in_eof = false;
  off_t in_read = 0, in_dropped = 0;  // bytes read from the file; of those, dropped from its cache

  std::unique_ptr<char[]> out;
  std::size_t out_size = 0, out_len = 0;
  off_t out_written = 0, out_started = 0;  // bytes written; of those, sent on to the disk
};

struct Console {
  int in_fd = 0, out_fd = 1, err_fd = 2;
};

Console& console() {
  static Console fds;
  return fds;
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

Unit make_console_unit(int number) {
  Unit unit;
  unit.console = true;
  unit.owns_fd = false;
  unit.fd = number == kConsoleIn ? console().in_fd : console().out_fd;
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

int open_error_number(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return kFileNotFound;
    case EEXIST: return kCannotOverwrite;
    case EACCES:
    case EPERM:
    case EROFS: return kPermissionDenied;
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ: return kFileNameError;
    case ENODEV:
    case ENXIO: return kNoSuchDevice;
    default: return kOpenFailure;
  }
}

void write_all(int fd, const char* data, std::size_t size, int unit, const std::string& path) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      fail(kWriteError, unit, path);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

void flush(int number, Unit& unit) {
  if (unit.out_len == 0) return;
  std::size_t len = unit.out_len;
  unit.out_len = 0;
  write_all(unit.fd, unit.out.get(), len, number, unit.path);
  unit.out_written += static_cast<off_t>(len);
  // A replacement is sent on to the disk while it is written, so that the disk works while the
  // grid is computed rather than all at once when the file takes the old one's place. This
  // starts the writing and does not wait for it.
  constexpr off_t kStartStep = off_t{8} << 20;
  if (!unit.temp_path.empty() && unit.out_written - unit.out_started >= kStartStep) {
    ::sync_file_range(unit.fd, unit.out_started, unit.out_written - unit.out_started,
                      SYNC_FILE_RANGE_WRITE);
    unit.out_started = unit.out_written;
  }
}

// A file smaller than a large buffer is read in one block of its own size.
std::size_t input_buffer_size(const Unit& unit) {
  struct stat info;
  if (unit.console || ::fstat(unit.fd, &info) != 0 || !S_ISREG(info.st_mode)) return kSmallBuffer;
  auto size = static_cast<std::size_t>(info.st_size) + 1;
  return std::clamp(size, kSmallBuffer, kLargeBuffer);
}

void release(Unit& unit) {
  if (unit.owns_fd && unit.fd >= 0) ::close(unit.fd);
  unit.fd = -1;
}

// A standard descriptor that is closed when the run starts would be handed to the next file
// opened, and console output would go into that file (a steering file or a grid). Each closed one
// is held by /dev/null, opened the other way round, so that console traffic on it still fails as
// on a closed descriptor.
void hold_standard_descriptors() {
  [[maybe_unused]] static const bool held = [] {
    for (int fd = 0; fd <= 2; ++fd) {
      if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
      // Descriptors are handed out lowest first, so this open takes `fd`.
      [[maybe_unused]] int placeholder = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    }
    return true;
  }();
}

// Opens `path` on `number`, unless the unit is already open on that very file.
Unit* open_unit(int number, std::string_view name, int flags) {
  hold_standard_descriptors();
  std::string path = full_path(name);
  auto& table = units();
  if (auto it = table.find(number); it != table.end()) {
    if (it->second.path == path) return nullptr;
    close(number);
  }
  std::string opened = std::string(trimmed_name(name));
  int fd = ::open(opened.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0 && (errno == EACCES || errno == EROFS) && (flags & O_ACCMODE) == O_RDWR &&
      !(flags & O_CREAT)) {
    fd = ::open(opened.c_str(), (flags & ~O_ACCMODE) | O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) fail(open_error_number(errno), number, path);
  Unit& unit = table[number];
  unit.path = std::move(path);
  unit.fd = fd;
  return &unit;
}

std::string directory_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

}  // namespace

std::string_view trimmed_name(std::string_view name) {
  std::size_t first = name.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  std::size_t last = name.find_last_not_of(' ');
  return name.substr(first, last - first + 1);
}

std::string full_path(std::string_view name) {
  std::string_view trimmed = trimmed_name(name);
  if (!trimmed.empty() && trimmed.front() == '/') return std::string(trimmed);
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  std::string path = cwd ? cwd.get() : ".";
  path += '/';
  path += trimmed;
  return path;
}

bool exists(std::string_view name) {
  struct stat info;
  return ::stat(std::string(trimmed_name(name)).c_str(), &info) == 0;
}

void open_old(int unit, std::string_view name) { open_unit(unit, name, O_RDWR); }

void open_append(int unit, std::string_view name) {
  if (Unit* opened = open_unit(unit, name, O_RDWR)) {
    if (::lseek(opened->fd, 0, SEEK_END) < 0) fail(kOpenFailure, unit, opened->path);
  }
}

void open_new(int unit, std::string_view name) {
  open_unit(unit, name, O_RDWR | O_CREAT | O_EXCL);
}

void open_replacement(int unit, std::string_view name) {
  std::string path = full_path(name);
  struct stat old_file;
  if (::stat(path.c_str(), &old_file) != 0) fail(open_error_number(errno), unit, path);
  std::string temp = directory_of(path) + ".tarvelin-XXXXXX";
  hold_standard_descriptors();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) fail(open_error_number(errno), unit, path);
  Unit& opened = replacements()[unit];
  opened.path = std::move(path);
  opened.fd = fd;
  opened.temp_path = std::move(temp);
  opened.replaced_mode = old_file.st_mode & 07777;
}

void commit_replacement(int number) {
  Unit& unit = replacements().at(number);
  flush(number, unit);
  if (::fchmod(unit.fd, unit.replaced_mode) != 0) {
    fail(kWriteError, number, unit.path);
  }
  if (::close(unit.fd) != 0) {
    unit.fd = -1;
    fail(kWriteError, number, unit.path);
  }
  unit.fd = -1;
  if (::rename(unit.temp_path.c_str(), unit.path.c_str()) != 0) fail(kCloseError, number, unit.path);
  replacements().erase(number);
}

void close(int number) {
  auto& table = units();
  auto it = table.find(number);
  if (it == table.end()) return;
  Unit& unit = it->second;
  if (unit.fd >= 0) flush(number, unit);
  release(unit);
  table.erase(it);
}

void close_delete(int number) {
  auto& table = units();
  auto it = table.find(number);
  if (it == table.end()) return;
  std::string path = it->second.path;
  close(number);
  if (::unlink(path.c_str()) != 0) fail(kCloseError, number, path);
}

const std::string& unit_path(int unit) {
  // A unit that only writes a replacement is named by the file it replaces.
  if (!units().contains(unit)) {
    if (auto it = replacements().find(unit); it != replacements().end()) return it->second.path;
  }
  return lookup(unit).path;
}

int close_all(int code) {
  for (auto& [number, unit] : replacements()) {
    release(unit);
    ::unlink(unit.temp_path.c_str());
  }
  replacements().clear();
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

void set_console(int in_fd, int out_fd, int err_fd) {
  units().erase(kConsoleIn);
  units().erase(kConsoleOut);
  console() = Console{in_fd, out_fd, err_fd};
}

void write_error_stream(std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t size = bytes.size();
  while (size > 0) {
    ssize_t written = ::write(console().err_fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nowhere left to report to
    data += written;
    size -= static_cast<std::size_t>(written);
  }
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
      unit.out_size = std::max(size, unit.temp_path.empty() ? kSmallBuffer : kLargeBuffer);
      unit.out = std::make_unique_for_overwrite<char[]>(unit.out_size);
    }
  }
  return unit.out.get() + unit.out_len;
}

void advance(int number, std::size_t used) {
  Unit& unit = output_unit(number);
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
  constexpr off_t kDropStep = off_t{8} << 20;
  if (unit.in_read - unit.in_dropped < kDropStep || !replacements().contains(number)) return;
  ::posix_fadvise(unit.fd, unit.in_dropped, unit.in_read - unit.in_dropped, POSIX_FADV_DONTNEED);
  unit.in_dropped = unit.in_read;
}

}  // namespace

bool next_line(int number, std::string_view& line) {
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
    ssize_t got = ::read(unit.fd, unit.in.get() + unit.in_end, unit.in_size - unit.in_end);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail(kReadError, number, unit.path);
    }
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
