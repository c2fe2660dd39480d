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

platform::Handle folder_handle(const std::string& folder) {
  auto& folders = run_files().folders;
  auto it = folders.find(folder);
  return it != folders.end() ? it->second : platform::kNoHandle;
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
  for (platform::Handle file : files) run_files().closing.close(file);
}

}  // namespace

void open_replacement(int unit, std::string_view name) {
  std::string path = full_path(name);
  platform::hold_standard_handles();
  auto& replacements = run_files().replacements;
  Unit& opened = replacements[unit];
  opened.path = path;
  platform::Opened created = platform::create_replacement(path, opened.replacement,
                                                          folder_handle(platform::folder_of(path)));
  if (created.handle == platform::kNoHandle) {
    replacements.erase(unit);
    fail(open_error_number(created.failure), unit, path);
  }
  opened.fd = created.handle;
  opened.sync_behind = std::make_unique<SyncBehind>(opened.fd);
  // Another run that would replace the same grid waits for none: it finds the new file locked.
  platform::try_lock(opened.fd, platform::Lock::kExclusive);
}

void use_folder(const std::string& folder, std::intptr_t handle) {
  auto [it, added] = run_files().folders.emplace(folder, handle);
  if (!added) platform::close_file(handle);  // the folder is in use by an earlier handle
}

void seal_replacement(int number) {
  RunFiles& files = run_files();
  auto it = files.replacements.find(number);
  Unit& unit = it->second;
  flush(number, unit);
  if (!unit.sync_behind->finish()) fail(kWriteError, number, unit.path);
  unit.sync_behind.reset();
  if (!platform::seal_replacement(unit.replacement)) fail(kWriteError, number, unit.path);
  unit.out.reset();
  unit.out_size = 0;
  files.sealed.push_back({number, std::move(unit.path), unit.replacement});
  files.replacements.erase(it);
}

void name_replacements() {
  for (SealedReplacement& file : run_files().sealed) {
    if (!platform::name_replacement(file.replacement)) fail(kWriteError, file.unit, file.path);
  }
}

std::vector<std::string> commit_replacements() {
  name_replacements();  // those named already stay so
  RunFiles& files = run_files();
  auto& waiting = files.sealed;
  std::vector<std::string> folders;
  std::string replaced;
  std::vector<platform::Handle> old_files;  // the handles of replaced files, to be let go
  while (!waiting.empty()) {
    SealedReplacement& file = waiting.front();
    // The new file holds the lock from here on. Where open files cannot be replaced, the old one
    // is let go first.
    platform::FileIdentity old_file = platform::identify_target(file.replacement);
    auto release_old_file = [&](bool later) {
      std::erase_if(files.held, [&](platform::Handle held) {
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
    files.held.push_back(file.replacement.handle);
    waiting.erase(waiting.begin());
  }
  std::erase_if(folders, [](const std::string& folder) {
    return platform::sync_folder(folder, folder_handle(folder));
  });
  give_back(old_files);
  return folders;
}

void hold_to_run_end(std::intptr_t file) { run_files().held.push_back(file); }

void remove_at_run_end(const std::string& path, std::intptr_t file) {
  run_files().lock_files.emplace_back(path, file);
}

bool held_to_run_end(const std::string& path) {
  platform::FileIdentity file = platform::identify(path);
  return std::ranges::any_of(run_files().held, [&](platform::Handle held) {
    return platform::identify(held).same_file(file);
  });
}

bool removed_at_run_end(const std::string& path) {
  return std::ranges::any_of(run_files().lock_files,
                             [&](const auto& lock) { return lock.first == path; });
}

void make_durable(int number) {
  Unit& unit = lookup(number);
  flush(number, unit);
  if (!platform::make_durable(unit.fd)) fail(kWriteError, number, unit.path);
}

}  // namespace textio
