// The platform layer on POSIX systems (Linux first: unnamed temporary files, the page-cache hint).
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "platform/platform.h"
#include "platform/temporary_files.h"

namespace platform {
namespace {

int fd_of(Handle file) { return static_cast<int>(file); }

OpenFailure failure_of(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return OpenFailure::kNotFound;
    case EEXIST: return OpenFailure::kExists;
    case EACCES:
    case EPERM:
    case EROFS: return OpenFailure::kDenied;
    case ENAMETOOLONG:
    case EINVAL:
    case EILSEQ: return OpenFailure::kBadName;
    case ENODEV:
    case ENXIO: return OpenFailure::kNoDevice;
    default: return OpenFailure::kOther;
  }
}

Opened opened(int fd) {
  return fd >= 0 ? Opened{fd, OpenFailure::kNone} : Opened{kNoHandle, failure_of(errno)};
}

// Interruption: the temporary files that an interrupt removes.
CleanupSlots<char> cleanup_slots;
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// While the run puts its replacements in place, an interrupt is only noted; it takes effect once
// they all are.
std::atomic<bool> deferring_interrupts{false};
std::atomic<int> deferred_interrupt{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

extern "C" void on_interrupt(int signal_number) {
  if (deferring_interrupts.load()) {
    deferred_interrupt.store(signal_number);
    return;
  }
  cleanup_slots.remove_all([](const char* path) { ::unlink(path); });
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);  // delivered as this handler returns
}

// A fresh name for a temporary file in `folder`, from the process, a counter and the clock.
std::string fresh_temporary_name(const std::string& folder) {
  static unsigned counter = 0;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return temporary_name(folder, static_cast<std::uint64_t>(now.tv_nsec) * 2654435761UL +
                                    static_cast<std::uint64_t>(::getpid()) * 40503UL + ++counter);
}

// Gives a temporary file a name of its own in the folder, for the rename that follows: a named
// file is made afresh; an unnamed one is linked in. Returns false with errno set.
// Where the names of a replacement are taken: in its folder's handle, by the name alone, or from
// the current folder by the full path.
int folder_fd(const Replacement& replacement) {
  return replacement.folder != kNoHandle ? fd_of(replacement.folder) : AT_FDCWD;
}
std::string in_folder(const Replacement& replacement, const std::string& path) {
  return replacement.folder != kNoHandle ? path.substr(folder_of(path).size()) : path;
}

bool name_temporary(Replacement& replacement, std::string& name, bool unnamed) {
  std::string folder = folder_of(replacement.target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = fresh_temporary_name(folder);
    replacement.cleanup_slot = cleanup_slots.claim(name);
    if (replacement.cleanup_slot < 0) {
      errno = ENAMETOOLONG;
      return false;
    }
    bool made;
    if (unnamed) {
      std::string self = "/proc/self/fd/" + std::to_string(replacement.handle);
      made = ::linkat(AT_FDCWD, self.c_str(), folder_fd(replacement),
                      in_folder(replacement, name).c_str(), AT_SYMLINK_FOLLOW) == 0;
    } else {
      int fd = ::openat(folder_fd(replacement), in_folder(replacement, name).c_str(),
                        O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      made = fd >= 0;
      if (made) replacement.handle = fd;
    }
    if (made) return true;
    int err = errno;
    cleanup_slots.release(replacement.cleanup_slot);
    errno = err;
    if (err != EEXIST) return false;
  }
  return false;
}

}  // namespace

Opened open_file(const std::string& path, OpenMode mode) {
  switch (mode) {
    case OpenMode::kReadWrite: {
      int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      }
      return opened(fd);
    }
    case OpenMode::kRead: {
      int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return opened(fd);
    }
    case OpenMode::kCreateNew:
      return opened(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    case OpenMode::kLockFile:
      // Another user's lock file in a shared sticky folder may be opened, but not with O_CREAT
      // where the system protects such files; a lock needs it open for reading only.
      for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT) return opened(fd);
        fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return opened(fd);
      }
      return opened(-1);
  }
  return {kNoHandle, OpenFailure::kOther};
}

std::int64_t read_some(Handle file, char* data, std::size_t size) {
  for (;;) {
    ssize_t got = ::read(fd_of(file), data, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

bool write_all(Handle file, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd_of(file), data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool seek_to_end(Handle file) { return ::lseek(fd_of(file), 0, SEEK_END) >= 0; }

bool seek_to_start(Handle file) { return ::lseek(fd_of(file), 0, SEEK_SET) == 0; }

bool close_file(Handle file) { return ::close(fd_of(file)) == 0; }

bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }

std::int64_t regular_file_size(Handle file) {
  struct stat info;
  if (::fstat(fd_of(file), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return info.st_size;
}

namespace {
FileIdentity identity_of(const struct stat& info) {
  return {true, S_ISREG(info.st_mode), S_ISDIR(info.st_mode),
          static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}
}  // namespace

FileIdentity identify(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? identity_of(info) : FileIdentity{};
}

FileIdentity identify(Handle file) {
  struct stat info;
  return ::fstat(fd_of(file), &info) == 0 ? identity_of(info) : FileIdentity{};
}

bool may_be_replaced(const std::string& path) {
#ifdef STATX_ATTR_IMMUTABLE
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), 0, 0, &info) == 0) {
    return (info.stx_attributes & (STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND)) == 0;
  }
#endif
  return true;
}

bool folder_writable(const std::string& folder) {
  return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

std::string temporary_folder() {
  const char* folder = std::getenv("TMPDIR");
  std::string path = folder != nullptr && folder[0] == '/' ? folder : "/tmp";
  return path.ends_with('/') ? path : path + '/';
}

std::string current_folder() {
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  return cwd ? cwd.get() : ".";
}

std::string full_path(const std::string& name) {
  if (!name.empty() && name.front() == '/') return name;
  return current_folder() + '/' + name;
}

bool change_folder(const std::string& folder) { return ::chdir(folder.c_str()) == 0; }

std::string folder_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

Handle open_folder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd >= 0 ? fd : kNoHandle;
}

Opened create_replacement(const std::string& target, Replacement& replacement, Handle folder) {
  replacement = Replacement{kNoHandle, target, -1, 0, folder};
  // A new file gets the permission bits that creating it would give.
  unsigned permissions;
  struct stat old_file;
  if (::fstatat(folder_fd(replacement), in_folder(replacement, target).c_str(), &old_file, 0) ==
      0) {
    permissions = old_file.st_mode & 07777u;
  } else if (errno == ENOENT) {
    mode_t creation_mask = ::umask(0);
    ::umask(creation_mask);
    permissions = 0666u & ~creation_mask;
  } else {
    return opened(-1);
  }
  replacement.permissions = permissions;
  // An unnamed file is given its name through /proc: without /proc (a minimal container) it could
  // never be named.
  static const bool can_name_unnamed = ::access("/proc/self/fd", X_OK) == 0;
  int fd = -1;
  if (can_name_unnamed) {
    std::string unnamed_in = folder != kNoHandle ? "." : folder_of(target);
    fd = ::openat(folder_fd(replacement), unnamed_in.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  }
  if (fd >= 0) {
    replacement.handle = fd;
    return {fd, OpenFailure::kNone};
  }
  // No unnamed files here (an older kernel, a file system without them, no /proc): a named one,
  // which an interrupt removes.
  if (can_name_unnamed && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return opened(-1);
  }
  std::string name;
  if (!name_temporary(replacement, name, false)) return opened(-1);
  return {replacement.handle, OpenFailure::kNone};
}

FileIdentity identify_target(const Replacement& replacement) {
  struct stat info;
  return ::fstatat(folder_fd(replacement), in_folder(replacement, replacement.target).c_str(),
                   &info, 0) == 0
             ? identity_of(info)
             : FileIdentity{};
}

bool seal_replacement(Replacement& replacement) {
  int fd = fd_of(replacement.handle);
  return ::fsync(fd) == 0 && ::fchmod(fd, replacement.permissions) == 0;
}

bool name_replacement(Replacement& replacement) {
  if (replacement.cleanup_slot >= 0) return true;  // a named temporary file from the start
  std::string name;
  return name_temporary(replacement, name, true);
}

bool put_in_place(Replacement& replacement) {
  int in = folder_fd(replacement);
  if (::renameat(in, in_folder(replacement, cleanup_slots.path(replacement.cleanup_slot)).c_str(),
                 in, in_folder(replacement, replacement.target).c_str()) != 0) {
    return false;
  }
  cleanup_slots.release(replacement.cleanup_slot);
  return true;
}

bool sync_folder(const std::string& folder, Handle handle) {
  int fd = handle != kNoHandle ? fd_of(handle)
                               : ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool synced = ::fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot sync folders
  if (handle == kNoHandle) ::close(fd);
  return synced;
}

bool commit_replacement(Replacement& replacement) {
  return seal_replacement(replacement) && name_replacement(replacement) &&
         put_in_place(replacement) && sync_folder(folder_of(replacement.target));
}

bool close_after_run(const std::vector<Handle>& files) {
  std::vector<int> kept;
  for (Handle file : files) kept.push_back(fd_of(file));
  std::sort(kept.begin(), kept.end());
  pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    // Only async-signal-safe calls here: the run has other threads. A grandchild holds the files,
    // so that the run reaps its child at once and leaves no process behind it.
    if (::fork() != 0) ::_exit(0);
    unsigned first = 0;
    for (int fd : kept) {
      auto at = static_cast<unsigned>(fd);
      if (at > first && ::close_range(first, at - 1, 0) != 0) ::_exit(1);
      first = at + 1;
    }
    if (::close_range(first, ~0U, 0) != 0) ::_exit(1);
    for (int fd : kept) ::close(fd);
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  for (int fd : kept) ::close(fd);
  return true;
}

void discard_replacement(Replacement& replacement) {
  if (replacement.handle != kNoHandle) ::close(fd_of(replacement.handle));
  replacement.handle = kNoHandle;
  if (replacement.cleanup_slot >= 0) {
    ::unlinkat(folder_fd(replacement),
               in_folder(replacement, cleanup_slots.path(replacement.cleanup_slot)).c_str(), 0);
    cleanup_slots.release(replacement.cleanup_slot);
  }
}

bool make_durable(Handle file) { return ::fsync(fd_of(file)) == 0; }

void forget_read(Handle file, std::int64_t offset, std::int64_t length) {
  ::posix_fadvise(fd_of(file), offset, length, POSIX_FADV_DONTNEED);
}

LockOutcome try_lock(Handle file, Lock kind) {
  int operation = (kind == Lock::kExclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  while (::flock(fd_of(file), operation) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? LockOutcome::kHeldElsewhere : LockOutcome::kFailed;
  }
  return LockOutcome::kLocked;
}

void remove_temporaries_on_interrupt() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kInterrupts) sigaddset(&action.sa_mask, signal_number);
  for (int signal_number : kInterrupts) {
    struct sigaction before {};
    ::sigaction(signal_number, nullptr, &before);
    // A signal that the caller ignores (a run in the background, under nohup) stays ignored.
    if (before.sa_handler != SIG_IGN) ::sigaction(signal_number, &action, nullptr);
  }
}

void defer_interrupts(bool on) {
  deferring_interrupts.store(on);
  if (on) return;
  if (int signal_number = deferred_interrupt.exchange(0); signal_number != 0) {
    on_interrupt(signal_number);
  }
}

std::int64_t free_disk_bytes(const std::string& folder) {
  struct statvfs info;
  if (::statvfs(folder.c_str(), &info) != 0) return -1;
  return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
}

double available_memory_bytes() {
  // The kernel's estimate of what can be had without swapping; all of the memory where there is
  // no such estimate.
  std::ifstream info("/proc/meminfo");
  std::string line;
  while (std::getline(info, line)) {
    if (line.starts_with("MemAvailable:")) return std::strtod(line.c_str() + 13, nullptr) * 1024;
  }
  return static_cast<double>(::sysconf(_SC_PHYS_PAGES)) *
         static_cast<double>(::sysconf(_SC_PAGESIZE));
}

int usable_processors() {
#ifdef __linux__
  cpu_set_t usable;
  if (::sched_getaffinity(0, sizeof usable, &usable) == 0) return std::max(1, CPU_COUNT(&usable));
#endif
  return static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
}

LocalTime local_time() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  LocalTime local{};
  ::localtime_r(&now.tv_sec, &local.fields);
  local.milliseconds = static_cast<int>(now.tv_nsec / 1000000);
  local.utc_offset_minutes = static_cast<int>(local.fields.tm_gmtoff / 60);
  return local;
}

ConsoleHandles standard_handles() { return {0, 1, 2}; }

bool is_terminal(Handle file) { return ::isatty(fd_of(file)) == 1; }

void hold_standard_handles() {
  [[maybe_unused]] static const bool held = [] {
    for (int fd = 0; fd <= 2; ++fd) {
      if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
      // Descriptors are handed out lowest first, so this open takes `fd`; opened the other way
      // round, so that console traffic on it still fails as on a closed descriptor.
      [[maybe_unused]] int placeholder = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    }
    return true;
  }();
}

void run_command(const std::string& line) {
  std::fflush(nullptr);
  [[maybe_unused]] int status = std::system(line.c_str());
}

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace platform
