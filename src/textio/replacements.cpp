// Replacement and durability: new versions of files written beside them, made durable and put
// in their places together; the handles held until the run ends.
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "textio/file_threads.h"
#include "textio/run_end.h"
#include "textio/unit_table.h"
#include "textio/units.h"

namespace textio {
namespace {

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

// Lets go of the replaced files, whose last handles these are. Giving their space back takes the
// file system a while, on a disk mounted with discard about 0.16 s for each 350 MB, one file after
// the other: large ones are let go by a process that outlives the run, small ones on threads
// that the run waits for at its end.
void give_back(const std::vector<platform::Handle>& files) {
  constexpr std::int64_t kOutlivingRelease = std::int64_t{256} << 20;
  std::int64_t bytes = 0;
  for (platform::Handle file : files) {
    bytes += std::max<std::int64_t>(0, platform::regular_file_size(file));
  }
  if (bytes >= kOutlivingRelease && platform::close_after_run(files)) return;
  for (platform::Handle file : files) close_in_background(file);
}

// Lock files removed at the run's end, with their handles.
std::vector<std::pair<std::string, platform::Handle>>& lock_files() {
  static std::vector<std::pair<std::string, platform::Handle>> files;
  return files;
}

}  // namespace

void open_replacement(int unit, std::string_view name) {
  std::string path = full_path(name);
  platform::hold_standard_handles();
  Unit& opened = replacements()[unit];
  opened.path = path;
  platform::Opened created = platform::create_replacement(path, opened.replacement,
                                                          folder_handle(platform::folder_of(path)));
  if (created.handle == platform::kNoHandle) {
    replacements().erase(unit);
    fail(open_error_number(created.failure), unit, path);
  }
  opened.fd = created.handle;
  opened.write_behind = std::make_unique<WriteBehind>(opened.fd);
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
  if (!unit.write_behind->finish()) fail(kWriteError, number, unit.path);
  unit.write_behind.reset();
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
  std::vector<platform::Handle> old_files;  // the handles of replaced files, to be let go
  while (!waiting.empty()) {
    SealedReplacement& file = waiting.front();
    // The new file holds the lock from here on. Where open files cannot be replaced, the old one
    // is let go first.
    platform::FileIdentity old_file = platform::identify(file.path);
    auto release_old_file = [&](bool later) {
      std::erase_if(held_to_run_end(), [&](platform::Handle held) {
        if (!platform::identify(held).same_file(old_file)) return false;
        if (!later) return platform::close_file(held);
        old_files.push_back(held);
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
  give_back(old_files);
  return folders;
}

void hold_to_run_end(std::intptr_t file) { held_to_run_end().push_back(file); }

void remove_at_run_end(const std::string& path, std::intptr_t file) {
  lock_files().emplace_back(path, file);
}

void make_durable(int number) {
  Unit& unit = lookup(number);
  flush(number, unit);
  if (!platform::make_durable(unit.fd)) fail(kWriteError, number, unit.path);
}

void release_run_files() {
  finish_background_closes();
  for (auto& [number, unit] : replacements()) {
    unit.write_behind.reset();  // before its file goes
    platform::discard_replacement(unit.replacement);
  }
  replacements().clear();
  for (SealedReplacement& file : sealed()) platform::discard_replacement(file.replacement);
  sealed().clear();
  for (auto& [folder, handle] : folder_handles()) platform::close_file(handle);
  folder_handles().clear();
  for (platform::Handle held : held_to_run_end()) platform::close_file(held);
  held_to_run_end().clear();
  for (auto& [path, handle] : lock_files()) {
    platform::remove_file(path);
    platform::close_file(handle);
  }
  lock_files().clear();
}

}  // namespace textio
