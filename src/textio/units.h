// Units: the fixed numbers by which the program names its open files and the console, and the
// file operations on them. Every failure ends the run with its failure report (run_end.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace textio {

inline constexpr int kConsoleIn = 5;
inline constexpr int kConsoleOut = 6;
inline constexpr int kTextUnit = -1;  // stands for "a read from a text" in failure reports

/// A file name without its leading and trailing blanks.
std::string_view trimmed_name(std::string_view name);

/// The trimmed name as a full path: relative names are taken from the working directory.
std::string full_path(std::string_view name);

/// True when a file (or folder) of that name exists; opens nothing.
bool exists(std::string_view name);

/// Opens an existing file for reading and writing (reading only when it may not be written),
/// at its first line. A unit already open on the same file stays as it is.
void open_old(int unit, std::string_view name);

/// Opens an existing file for reading only, at its first line; through the handle given to
/// read_through for it, if any.
void open_input(int unit, std::string_view name);

/// From here on, opening the file `path` (a full path) for reading only goes through `handle`,
/// the file as it was opened, checked and locked, from its start: its name is not looked up
/// again, so a link on the way to it re-pointed meanwhile changes nothing. The handle stays the
/// caller's (held to the run's end).
void read_through(const std::string& path, std::intptr_t handle);

/// As open_old, positioned at the end so that the next write appends.
void open_append(int unit, std::string_view name);

/// Creates a new, empty file; an existing file is a failure (error 10).
void open_new(int unit, std::string_view name);

/// Opens a unit that writes nowhere, named by `name` as if it were open on that file: for a run
/// that writes nothing. Opening the same file on the unit again changes nothing.
void open_discarding(int unit, std::string_view name);

/// Opens a new version of an existing file, written beside it as a temporary file that is locked
/// against other runs. The old file stays whole until commit_replacements puts the new one in
/// its place; a run that ends before then (an interrupt too) removes the temporary file.
void open_replacement(int unit, std::string_view name);

/// From here on, replacements in `folder` (a full path with its separator at the end) are made,
/// named and renamed through `handle`, the folder opened before: a link on the way to it that is
/// re-pointed meanwhile changes nothing. The handle is closed when the run ends.
void use_folder(const std::string& folder, std::intptr_t handle);

/// Writes out a replacement unit and makes it durable; it waits, complete, for
/// commit_replacements. The unit's number is free for another replacement.
void seal_replacement(int unit);

/// Gives every sealed replacement a name beside the file it replaces; a failure ends the run with
/// every file as it was.
void name_replacements();

/// Puts every sealed replacement in the place of the file it replaces, in the order they were
/// sealed: each is named (name_replacements; a failure then replaces none), then each is renamed
/// over its file. A rename that fails after others were made ends the run with its
/// failure report and the files already replaced. Each replacement stays open, and locked, until
/// the run ends. Returns the folders whose entries could not be made durable afterwards: their
/// new files are in place, but a crash of the machine may yet undo them.
std::vector<std::string> commit_replacements();

/// Keeps an open lock file open until the run's files are let go (run_files.h), which removes it
/// by `path`, still locked, before it closes it.
void remove_at_run_end(const std::string& path, std::intptr_t file);

/// Keeps an open file (a lock's) open until the run's files are let go.
void hold_to_run_end(std::intptr_t file);

/// True when a file held to the run's end (hold_to_run_end) is the file at `path`.
bool held_to_run_end(const std::string& path);

/// True when the lock file at `path` is to be removed at the run's end (remove_at_run_end).
bool removed_at_run_end(const std::string& path);

/// Writes out what is pending on the unit and makes its file durable.
void make_durable(int unit);

/// True when the console input is a terminal (someone typing) rather than a pipe or a file.
bool console_is_terminal();

/// Writes out what is pending and frees the unit. Closing a unit that is not open does nothing.
void close(int unit);

/// With `on`, the unit's file stays open through the closes that follow: each writes out what is
/// pending, and the next open of the same file on the unit goes on with the same handle, so that
/// the file is never looked up by its name again (a link put in its place meanwhile receives
/// nothing). With false, the next close frees the unit.
void keep_open(int unit, bool on);

/// Closes the unit and deletes its file (error 28 when it cannot be deleted).
void close_delete(int unit);

/// The size of the file open on the unit, or -1 when it is not a regular file.
std::int64_t file_size(int unit);

/// The full path of the file open on the unit, or the console device's name.
const std::string& unit_path(int unit);

/// Points the console units and the standard error stream at other files (tests).
void set_console(std::intptr_t in, std::intptr_t out, std::intptr_t err);

/// With `on`, nobody is at the console: console output goes to the standard error stream, and
/// every console line reads as an empty one (Enter), so that nothing waits for an answer.
void set_unattended(bool on);

/// With `on`, console output goes nowhere and every console line reads as an empty one: for
/// reading ahead what the run will read, whose first failure alone is reported.
void set_console_muted(bool on);

/// Writes bytes to the standard error stream.
void write_error_stream(std::string_view bytes);

// Stream access for the record layer.

/// Appends bytes to the unit's output; the console is written out at once.
void put(int unit, std::string_view bytes);

/// Room for `size` bytes at the end of the unit's output buffer; `advance` then keeps `used`.
char* output_space(int unit, std::size_t size);
void advance(int unit, std::size_t used);

/// The next line of the unit, without its line end (LF, or CR LF). False at the end of the file.
/// The view stays valid until the unit's next read.
bool next_line(int unit, std::string_view& line);

}  // namespace textio
