// The operating system as the program uses it: files, their replacement and durability, locks,
// interruption, free space and memory, the clock, the console and the command interpreter. Every
// system call of the program is made here; one source file per system implements this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// An open file: a descriptor on POSIX systems, a handle on Windows.
using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

// Why a file could not be opened, in the program's own terms.
enum class OpenFailure { kNone, kNotFound, kExists, kDenied, kBadName, kNoDevice, kOther };

struct Opened {
  Handle handle = kNoHandle;
  OpenFailure failure = OpenFailure::kNone;
};

enum class OpenMode {
  kReadWrite,  // an existing file, for reading and writing; read-only where writing is refused
  kRead,       // an existing file, for reading only; never waits (a pipe without a writer)
  kCreateNew,  // a new file, for reading and writing; an existing one is a failure
  kLockFile,   // a file that stands for a lock between runs: opened, or made when missing
};

Opened open_file(const std::string& path, OpenMode mode);

/// Reads up to `size` bytes; 0 at the end of the file, -1 on failure.
std::int64_t read_some(Handle file, char* data, std::size_t size);
/// Writes every byte; false on failure.
bool write_all(Handle file, const char* data, std::size_t size);
bool seek_to_end(Handle file);
bool seek_to_start(Handle file);
bool close_file(Handle file);
bool remove_file(const std::string& path);

/// The file's size when it is a regular file, otherwise -1.
std::int64_t regular_file_size(Handle file);

// What a name or an open file refers to: two names of one file (a hard link, "./name") have the
// same identity.
struct FileIdentity {
  bool exists = false;
  bool regular = false;
  bool folder = false;
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  bool same_file(const FileIdentity& other) const {
    return exists && other.exists && device == other.device && file == other.file;
  }
};
FileIdentity identify(const std::string& path);  // follows symbolic links
FileIdentity identify(Handle file);

/// False when the file may not be replaced by another, whatever the folder allows: a file marked
/// immutable or append-only.
bool may_be_replaced(const std::string& path);

/// True when new files can be made in the folder.
bool folder_writable(const std::string& folder);

// Names.
/// The full path of a file name, relative ones taken from the current folder.
std::string full_path(const std::string& name);
/// The system's folder for temporary files, with its separator at the end.
std::string temporary_folder();
/// The current folder, in full.
std::string current_folder();
bool change_folder(const std::string& folder);
/// The folder part of a full path, with its separator at the end.
std::string folder_of(const std::string& path);

// Replacing a file: the new version is written to a temporary file in the target's folder,
// unnamed where the system offers that, and takes the target's place only when committed.
struct Replacement {
  Handle handle = kNoHandle;
  std::string target;
  int cleanup_slot = -1;      // the interruption slot that names its temporary file
  unsigned permissions = 0;   // the target's permission bits, given to the new file
  Handle folder = kNoHandle;  // the target's folder, opened before: names are taken in it
};
/// Opens a folder to make and rename files in it by handle (where the system allows; kNoHandle
/// otherwise), so that a link to it re-pointed later changes nothing. Closed by close_file.
Handle open_folder(const std::string& folder);
/// Opens a replacement for the file `target`, which need not exist yet; `failure` tells why it
/// could not be made. With `folder`, the handle of the target's folder, every name of the
/// replacement is taken in that folder, wherever its path leads by then.
Opened create_replacement(const std::string& target, Replacement& replacement,
                          Handle folder = kNoHandle);
/// The file that the replacement is to take the place of, named in the target's folder (through
/// its handle when there is one); none while there is no such file.
FileIdentity identify_target(const Replacement& replacement);
/// Makes the data durable and gives it the old file's permission bits; the target is untouched.
bool seal_replacement(Replacement& replacement);
/// Gives a sealed replacement a name of its own in the target's folder, ready for the rename;
/// the target is still untouched.
bool name_replacement(Replacement& replacement);
/// Puts a named replacement in the target's place. The handle stays open (and locked) until the
/// run ends; the folder entry is made durable by sync_folder.
bool put_in_place(Replacement& replacement);
/// Makes the entries of a folder (ending with its separator) durable; through its handle when
/// given.
bool sync_folder(const std::string& folder, Handle handle = kNoHandle);
/// A single file's replacement at once: sealed, named, put in place, its folder made durable.
bool commit_replacement(Replacement& replacement);
/// Whether a replacement can take the place of a file that is still open elsewhere in the process
/// (POSIX rename can; Windows refuses while any handle of the old file is open).
#ifdef _WIN32
inline constexpr bool kReplacesOpenFiles = false;
#else
inline constexpr bool kReplacesOpenFiles = true;
#endif
/// Closes the handles of replaced files in a process of its own, which outlives the run: giving
/// their space back can take the file system longer than the run itself (discarding the blocks
/// of gigabytes, on a disk mounted so). Nothing else of the run is held by that process. False
/// where that cannot be done; the handles are then still the caller's.
bool close_after_run(const std::vector<Handle>& files);
/// Closes and removes an unfinished replacement.
void discard_replacement(Replacement& replacement);

/// Replaces the file `path` (which need not exist) by one that holds `data`, as a whole: made
/// durable before it takes the old one's place. False when that cannot be done.
bool replace_whole_file(const std::string& path, std::string_view data);

/// Makes what was written to the file durable.
bool make_durable(Handle file);
/// A hint: these read bytes are not needed again.
void forget_read(Handle file, std::int64_t offset, std::int64_t length);

// Locks between runs, taken without waiting and held until the handle is closed.
enum class Lock { kShared, kExclusive };
enum class LockOutcome { kLocked, kHeldElsewhere, kFailed };
LockOutcome try_lock(Handle file, Lock kind);

/// From here on an interrupt (Ctrl-C, termination, hang-up, quit) first removes every temporary
/// file of an unfinished replacement, then ends the process as the signal would.
void remove_temporaries_on_interrupt();
/// With `on`, an interrupt waits: it takes effect when this is called with false, so that the
/// replacements of a run are put in place all or none. Callable from the run's thread only.
void defer_interrupts(bool on);

/// Free bytes for an unprivileged writer on the file system that holds the folder; -1 unknown.
std::int64_t free_disk_bytes(const std::string& folder);
/// The memory the process can have without pushing other processes out.
double available_memory_bytes();
/// The processors the process may run on (its affinity, where the system has one); at least 1.
int usable_processors();

/// The local time now, its milliseconds and its offset from UTC.
struct LocalTime {
  std::tm fields;
  int milliseconds;
  int utc_offset_minutes;  // east of Greenwich positive: 60 for 12:00 local at 11:00 UTC
};
LocalTime local_time();

// The console.
struct ConsoleHandles {
  Handle in, out, err;
};
ConsoleHandles standard_handles();
bool is_terminal(Handle file);
/// Makes sure that the three standard handles are taken, so that no file opened later becomes
/// one of them; a missing one is held by the null device.
void hold_standard_handles();
/// Runs a command line through the command interpreter and waits for it.
void run_command(const std::string& line);
/// Console output that may not be stopped by a closed reader: a failed write is reported instead.
void ignore_broken_pipes();

}  // namespace platform
