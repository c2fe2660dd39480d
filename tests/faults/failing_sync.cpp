// Preloaded into a run by the fault tests: the first fsync of a regular file that holds at least
// TARVELIN_FAIL_SYNC_FROM bytes (and fewer than TARVELIN_FAIL_SYNC_BELOW, where that is set), or
// with TARVELIN_FAIL_FOLDER_SYNC set the first fsync of a folder, fails with EIO, as on a disk
// that can no longer write; every other call goes on to the system. A sync that fails once and
// then passes is what a run must not take for success.
#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

extern "C" int fsync(int fd) {
  static std::atomic_flag failed;
  const char* from = std::getenv("TARVELIN_FAIL_SYNC_FROM");
  const char* below = std::getenv("TARVELIN_FAIL_SYNC_BELOW");
  bool folders = std::getenv("TARVELIN_FAIL_FOLDER_SYNC") != nullptr;
  struct stat file {};
  bool fails =
      ::fstat(fd, &file) == 0 &&
      (folders ? S_ISDIR(file.st_mode)
               : from != nullptr && S_ISREG(file.st_mode) && file.st_size >= std::atoll(from) &&
                     (below == nullptr || file.st_size < std::atoll(below)));
  if (fails && !failed.test_and_set()) {
    errno = EIO;
    return -1;
  }
  auto system_fsync = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
  return system_fsync(fd);
}
