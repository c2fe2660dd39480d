// The platform layer on Windows. Names are UTF-8 inside the program and wide at the system calls;
// the standard streams are written with WriteFile, so no C runtime text mode stands between the
// program and its bytes.
#include <windows.h>
#include <winternl.h>

#include <process.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "platform/temporary_files.h"

namespace platform {
namespace {

HANDLE handle_of(Handle file) { return reinterpret_cast<HANDLE>(file); }
Handle handle_from(HANDLE file) { return reinterpret_cast<Handle>(file); }

// A name that is no valid UTF-8 gives an empty wide name, which no call accepts.
std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                   static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        result.data(), size);
  return result;
}

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size,
                        nullptr, nullptr);
  return result;
}

bool is_folder(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The same failures as the POSIX errors that stand for them; a folder opened as a file is an
// "other" failure there too.
OpenFailure failure_of(DWORD error, const std::wstring& path) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return OpenFailure::kNotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return OpenFailure::kExists;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_WRITE_PROTECT: return is_folder(path) ? OpenFailure::kOther : OpenFailure::kDenied;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_NO_UNICODE_TRANSLATION: return OpenFailure::kBadName;
    case ERROR_NOT_READY:
    case ERROR_INVALID_DRIVE:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_NETPATH: return OpenFailure::kNoDevice;
    default: return OpenFailure::kOther;
  }
}

// Every handle lets the others of the process read, write, rename and delete the file: a grid is
// read on one handle and locked on another while its replacement takes its place.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Opened open_wide(const std::wstring& path, DWORD access, DWORD disposition, DWORD flags = 0) {
  if (path.empty()) return {kNoHandle, OpenFailure::kBadName};
  HANDLE file = ::CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL | flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {kNoHandle, failure_of(::GetLastError(), path)};
  return {handle_from(file), OpenFailure::kNone};
}

// The file named `name` in the folder opened as `folder`, whatever path leads to that folder by
// now, opened or created as `disposition` says (FILE_OPEN, FILE_CREATE): the native call takes a
// folder handle, as POSIX openat does. `path` is the file's full path, for the failure.
Opened open_in_folder(Handle folder, const std::wstring& name, const std::wstring& path,
                      DWORD access, ULONG disposition) {
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.c_str());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, handle_of(folder), nullptr);
  IO_STATUS_BLOCK status;
  HANDLE file = INVALID_HANDLE_VALUE;
  // Synchronous, as CreateFileW opens files without FILE_FLAG_OVERLAPPED.
  NTSTATUS result = ::NtCreateFile(
      &file, access | SYNCHRONIZE, &attributes, &status, nullptr, FILE_ATTRIBUTE_NORMAL, kShareAll,
      disposition, FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (!NT_SUCCESS(result)) return {kNoHandle, failure_of(::RtlNtStatusToDosError(result), path)};
  return {handle_from(file), OpenFailure::kNone};
}

// Renames the open file to `name` in the folder opened as `folder`, over a file of that name, as
// POSIX renameat does. (The native call: the system's own wrapper refuses a folder handle under
// Wine.)
bool rename_in_folder(Handle file, Handle folder, const std::wstring& name) {
  std::vector<unsigned char> rename(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(rename.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = handle_of(folder);
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::copy(name.begin(), name.end(), info->FileName);
  IO_STATUS_BLOCK status;
  return NT_SUCCESS(::NtSetInformationFile(
      handle_of(file), &status, info, static_cast<ULONG>(rename.size()), FileRenameInformation));
}

// The name of a file in its folder: its full path without the folder part.
std::wstring name_in_folder(const std::string& path) {
  return wide(path.substr(folder_of(path).size()));
}

// Interruption: the temporary files that a console control event removes.
CleanupSlots<wchar_t> cleanup_slots;

// While the run puts its replacements in place, a console event waits (on its own thread) until
// they all are.
std::atomic<bool> deferring_interrupts{false};

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  while (deferring_interrupts.load()) ::Sleep(10);
  cleanup_slots.remove_all([](const wchar_t* path) { ::DeleteFileW(path); });
  // The exit code of a process ended by Ctrl-C.
  ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

std::string fresh_temporary_name(const std::string& folder) {
  static unsigned counter = 0;
  LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  return temporary_name(folder, static_cast<std::uint64_t>(now.QuadPart) * 2654435761ULL +
                                    std::uint64_t{::GetCurrentProcessId()} * 40503ULL + ++counter);
}

// Locks cover one byte far beyond any data, so that they hold off other runs' locks without
// blocking this process's reads and writes through its other handles.
constexpr DWORD kLockOffsetHigh = DWORD{1} << 30;  // the offset 2^62

}  // namespace

Opened open_file(const std::string& path, OpenMode mode) {
  std::wstring name = wide(path);
  switch (mode) {
    case OpenMode::kReadWrite: {
      Opened opened = open_wide(name, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
      if (opened.failure == OpenFailure::kDenied)
        opened = open_wide(name, GENERIC_READ, OPEN_EXISTING);
      return opened;
    }
    case OpenMode::kRead: return open_wide(name, GENERIC_READ, OPEN_EXISTING);
    case OpenMode::kCreateNew: return open_wide(name, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    case OpenMode::kLockFile: return open_wide(name, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
  }
  return {kNoHandle, OpenFailure::kOther};
}

std::int64_t read_some(Handle file, char* data, std::size_t size) {
  DWORD got = 0;
  DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, DWORD{1} << 30));
  if (::ReadFile(handle_of(file), data, wanted, &got, nullptr)) return got;
  return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;  // a pipe whose writer has gone ends
}

bool write_all(Handle file, const char* data, std::size_t size) {
  while (size > 0) {
    DWORD written = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, DWORD{1} << 30));
    if (!::WriteFile(handle_of(file), data, chunk, &written, nullptr) || written == 0) return false;
    data += written;
    size -= written;
  }
  return true;
}

bool seek_to_end(Handle file) {
  return ::SetFilePointerEx(handle_of(file), LARGE_INTEGER{}, nullptr, FILE_END);
}

bool seek_to_start(Handle file) {
  return ::SetFilePointerEx(handle_of(file), LARGE_INTEGER{}, nullptr, FILE_BEGIN);
}

bool close_file(Handle file) { return ::CloseHandle(handle_of(file)); }

bool remove_file(const std::string& path) {
  // A file that is still open elsewhere keeps its name until the last handle closes; under a
  // temporary name it frees its own at once, as on POSIX systems, and goes when the run ends.
  Opened opened = open_wide(wide(path), DELETE, OPEN_EXISTING);
  if (opened.handle == kNoHandle) return false;
  HANDLE file = handle_of(opened.handle);
  std::wstring hidden = wide(fresh_temporary_name(folder_of(full_path(path))));
  std::vector<unsigned char> rename(sizeof(FILE_RENAME_INFO) + hidden.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(rename.data());
  info->FileNameLength = static_cast<DWORD>(hidden.size() * sizeof(wchar_t));
  std::copy(hidden.begin(), hidden.end(), info->FileName);
  ::SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(rename.size()));
  FILE_DISPOSITION_INFO deleted{TRUE};
  bool removed = ::SetFileInformationByHandle(file, FileDispositionInfo, &deleted, sizeof deleted);
  ::CloseHandle(file);
  return removed;
}

std::int64_t regular_file_size(Handle file) {
  BY_HANDLE_FILE_INFORMATION info;
  LARGE_INTEGER size;
  if (::GetFileType(handle_of(file)) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(handle_of(file), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      !::GetFileSizeEx(handle_of(file), &size)) {
    return -1;
  }
  return size.QuadPart;
}

FileIdentity identify(Handle file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle_of(file), &info)) return {};
  bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  bool regular = ::GetFileType(handle_of(file)) == FILE_TYPE_DISK && !folder;
  return {true, regular, folder, info.dwVolumeSerialNumber,
          std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}

FileIdentity identify(const std::string& path) {
  // No access asked for: this also identifies a file that may not be read, and a folder.
  Opened opened = open_wide(wide(path), 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (opened.handle == kNoHandle) return {};
  FileIdentity identity = identify(opened.handle);
  close_file(opened.handle);
  return identity;
}

bool may_be_replaced(const std::string& path) {
  // A read-only file is not moved over, whatever the folder allows.
  DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
  return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

bool folder_writable(const std::string& folder) {
  // The system checks the right to add a file as it opens the folder for it.
  Opened opened = open_wide(wide(folder), FILE_ADD_FILE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (opened.handle == kNoHandle) return false;
  close_file(opened.handle);
  return true;
}

std::string temporary_folder() {
  std::wstring folder(MAX_PATH + 1, L'\0');
  DWORD size = ::GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
  if (size == 0 || size > folder.size()) return ".\\";
  folder.resize(size);  // with its separator at the end
  return narrow(folder);
}

std::string current_folder() {
  std::wstring folder(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = ::GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
    if (size == 0) return ".";
    if (size < folder.size()) {
      folder.resize(size);
      return narrow(folder);
    }
    folder.resize(size);
  }
}

bool change_folder(const std::string& folder) {
  return ::SetCurrentDirectoryW(wide(folder).c_str()) != 0;
}

std::string full_path(const std::string& name) {
  // A relative name is kept as given behind the current folder (C:\models\.\ghg.asc), as on
  // POSIX systems; a name rooted on the current drive or relative to another drive is resolved.
  std::string path = name;
  std::replace(path.begin(), path.end(), '/', '\\');
  bool rooted = path.starts_with('\\');
  bool on_drive = path.size() >= 2 && path[1] == ':';
  if ((rooted && path.starts_with("\\\\")) || (on_drive && path.size() > 2 && path[2] == '\\')) {
    return path;
  }
  std::wstring relative = rooted || on_drive ? wide(path) : L".";
  std::wstring resolved(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = ::GetFullPathNameW(relative.c_str(), static_cast<DWORD>(resolved.size()),
                                    resolved.data(), nullptr);
    if (size == 0) return path;
    if (size < resolved.size()) {
      resolved.resize(size);
      break;
    }
    resolved.resize(size);
  }
  return rooted || on_drive ? narrow(resolved) : narrow(resolved) + '\\' + path;
}

std::string folder_of(const std::string& path) {
  std::size_t separator = path.find_last_of("\\/:");
  return separator == std::string::npos ? ".\\" : path.substr(0, separator + 1);
}

Handle open_folder(const std::string& folder) {
  // Write access, so that its entries can be made durable (sync_folder).
  std::string path = folder;
  if (path.size() > 3 && (path.ends_with('\\') || path.ends_with('/'))) path.pop_back();
  Opened opened = open_wide(wide(path), GENERIC_READ | GENERIC_WRITE | FILE_TRAVERSE, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS);
  return opened.handle;
}

Opened create_replacement(const std::string& target, Replacement& replacement, Handle folder) {
  std::wstring target_name = wide(target);
  // A new file gets the attributes that creating it would give.
  DWORD attributes = ::GetFileAttributesW(target_name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) return {kNoHandle, failure_of(error, target_name)};
    attributes = FILE_ATTRIBUTE_NORMAL;
  }
  replacement = Replacement{kNoHandle, target, -1, attributes, folder};
  constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE | DELETE;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = fresh_temporary_name(folder_of(target));
    std::wstring name = wide(path);
    replacement.cleanup_slot = cleanup_slots.claim(name);
    if (replacement.cleanup_slot < 0) return {kNoHandle, OpenFailure::kBadName};
    Opened opened = folder != kNoHandle
                        ? open_in_folder(folder, name_in_folder(path), name, kAccess, FILE_CREATE)
                        : open_wide(name, kAccess, CREATE_NEW);
    if (opened.handle != kNoHandle) {
      replacement.handle = opened.handle;
      return opened;
    }
    cleanup_slots.release(replacement.cleanup_slot);
    if (opened.failure != OpenFailure::kExists) return opened;
  }
  return {kNoHandle, OpenFailure::kExists};
}

FileIdentity identify_target(const Replacement& replacement) {
  if (replacement.folder == kNoHandle) return identify(replacement.target);
  std::wstring path = wide(replacement.target);
  Opened opened = open_in_folder(replacement.folder, name_in_folder(replacement.target), path,
                                 FILE_READ_ATTRIBUTES, FILE_OPEN);
  if (opened.handle == kNoHandle) return {};
  FileIdentity identity = identify(opened.handle);
  close_file(opened.handle);
  return identity;
}

bool seal_replacement(Replacement& replacement) {
  return ::FlushFileBuffers(handle_of(replacement.handle));
}

// The temporary file is named from the start.
bool name_replacement(Replacement&) { return true; }

bool put_in_place(Replacement& replacement) {
  bool moved = replacement.folder != kNoHandle
                   ? rename_in_folder(replacement.handle, replacement.folder,
                                      name_in_folder(replacement.target))
                   : ::MoveFileExW(cleanup_slots.path(replacement.cleanup_slot),
                                   wide(replacement.target).c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!moved) return false;
  cleanup_slots.release(replacement.cleanup_slot);
  // The old file's attributes (read-only, hidden), as the old permission bits on POSIX systems.
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = replacement.permissions & ~DWORD{FILE_ATTRIBUTE_DIRECTORY};
  ::SetFileInformationByHandle(handle_of(replacement.handle), FileBasicInfo, &basic, sizeof basic);
  return true;
}

// A move made with MOVEFILE_WRITE_THROUGH is on the disk when it returns; a rename by the folder's
// handle is made durable through that handle.
bool sync_folder(const std::string&, Handle handle) {
  if (handle == kNoHandle || ::FlushFileBuffers(handle_of(handle))) return true;
  return ::GetLastError() == ERROR_INVALID_FUNCTION;  // some file systems cannot flush folders
}

bool commit_replacement(Replacement& replacement) {
  return seal_replacement(replacement) && put_in_place(replacement);
}

// Closes on threads of the run's own (file_threads.cpp) do it here.
bool close_after_run(const std::vector<Handle>&) { return false; }

void discard_replacement(Replacement& replacement) {
  bool deleted = false;
  if (replacement.handle != kNoHandle) {
    // Deleted through its handle, wherever the path to its folder leads by now.
    FILE_DISPOSITION_INFO remove{TRUE};
    deleted = replacement.cleanup_slot >= 0 &&
              ::SetFileInformationByHandle(handle_of(replacement.handle), FileDispositionInfo,
                                           &remove, sizeof remove);
    ::CloseHandle(handle_of(replacement.handle));
  }
  replacement.handle = kNoHandle;
  if (replacement.cleanup_slot >= 0) {
    if (!deleted) ::DeleteFileW(cleanup_slots.path(replacement.cleanup_slot));
    cleanup_slots.release(replacement.cleanup_slot);
  }
}

bool make_durable(Handle file) { return ::FlushFileBuffers(handle_of(file)); }

// The cache manager drops read pages by itself: Windows needs no hint.
void forget_read(Handle, std::int64_t, std::int64_t) {}

LockOutcome try_lock(Handle file, Lock kind) {
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  DWORD flags =
      LOCKFILE_FAIL_IMMEDIATELY | (kind == Lock::kExclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (::LockFileEx(handle_of(file), flags, 0, 1, 0, &at)) return LockOutcome::kLocked;
  return ::GetLastError() == ERROR_LOCK_VIOLATION ? LockOutcome::kHeldElsewhere
                                                  : LockOutcome::kFailed;
}

void remove_temporaries_on_interrupt() { ::SetConsoleCtrlHandler(on_console_event, TRUE); }

void defer_interrupts(bool on) { deferring_interrupts.store(on); }

std::int64_t free_disk_bytes(const std::string& folder) {
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(wide(folder).c_str(), &available, nullptr, nullptr)) return -1;
  return static_cast<std::int64_t>(available.QuadPart);
}

double available_memory_bytes() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  ::GlobalMemoryStatusEx(&status);
  return static_cast<double>(status.ullAvailPhys);
}

int usable_processors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    return std::popcount(static_cast<std::uint64_t>(process));
  }
  return 1;
}

LocalTime local_time() {
  // One reading of the clock in UTC, turned into local time: their difference is the offset.
  SYSTEMTIME utc;
  SYSTEMTIME now;
  ::GetSystemTime(&utc);
  if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &now)) now = utc;
  FILETIME utc_ticks;
  FILETIME local_ticks;
  ::SystemTimeToFileTime(&utc, &utc_ticks);
  ::SystemTimeToFileTime(&now, &local_ticks);
  auto ticks = [](const FILETIME& time) {
    return static_cast<std::int64_t>((std::uint64_t{time.dwHighDateTime} << 32) |
                                     time.dwLowDateTime);
  };
  LocalTime local{};
  local.utc_offset_minutes =
      static_cast<int>((ticks(local_ticks) - ticks(utc_ticks)) / (60LL * 10000000LL));
  local.fields.tm_year = now.wYear - 1900;
  local.fields.tm_mon = now.wMonth - 1;
  local.fields.tm_mday = now.wDay;
  local.fields.tm_hour = now.wHour;
  local.fields.tm_min = now.wMinute;
  local.fields.tm_sec = now.wSecond;
  local.fields.tm_wday = now.wDayOfWeek;
  local.milliseconds = now.wMilliseconds;
  return local;
}

ConsoleHandles standard_handles() {
  return {handle_from(::GetStdHandle(STD_INPUT_HANDLE)),
          handle_from(::GetStdHandle(STD_OUTPUT_HANDLE)),
          handle_from(::GetStdHandle(STD_ERROR_HANDLE))};
}

bool is_terminal(Handle file) {
  DWORD mode;
  return ::GetConsoleMode(handle_of(file), &mode);
}

// A handle opened later never becomes a standard handle on Windows: a missing standard handle
// stays missing, and console traffic on it fails.
void hold_standard_handles() {}

void run_command(const std::string& line) {
  [[maybe_unused]] int status = ::_wsystem(wide(line).c_str());
}

// A write to a closed pipe fails with an error on Windows; there is no signal to turn off.
void ignore_broken_pipes() {}

}  // namespace platform
