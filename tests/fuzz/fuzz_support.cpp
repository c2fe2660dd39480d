#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "textio/run_files.h"
#include "textio/units.h"

// A console line typed at a pause is handed to the command interpreter. Fuzzed console input
// must never run anything, so this program's own system() takes the place of the C library's:
// the command is dropped and the pause goes on as after a command that did nothing. (libFuzzer
// runs commands only in its -fork and -jobs modes, which the targets are not run in.)
extern "C" int system(const char*) { return 0; }

namespace fuzz {
namespace {

int null_fd() {
  static int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  return fd;
}

int console_fd = -1;

// The run's files, as main has them: one for the whole fuzzing process, emptied after each input.
textio::RunFiles& files() {
  static textio::RunFiles run_files;
  return run_files;
}

// The working directory at start, where libFuzzer finds the corpus and artifacts it was given.
const std::filesystem::path& first_directory() {
  static const std::filesystem::path path = std::filesystem::current_path();
  return path;
}

}  // namespace

const std::filesystem::path& scratch() {
  static const std::filesystem::path folder = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tarvelin-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  return folder;
}

std::filesystem::path enter_folder() {
  first_directory();
  std::filesystem::path folder = scratch() / "run";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directory(folder);
  std::filesystem::current_path(folder);
  return folder;
}

void leave_folder() {
  std::filesystem::current_path(first_directory());
  std::error_code ignored;
  std::filesystem::remove_all(scratch() / "run", ignored);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void set_console_input(std::string_view typed) {
  if (console_fd >= 0) ::close(console_fd);
  std::filesystem::path file = scratch() / "console.in";
  write_file(file, typed);
  console_fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (console_fd < 0) std::abort();
  files();
  textio::set_console(console_fd, null_fd(), null_fd());
}

int close_units(int code) { return files().end(code); }

std::string console_answers(std::string_view text) {
  constexpr std::string_view kLetters = "yYnNjJxa";
  std::string answers;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) {
      char first = line.front();
      answers += kLetters.find(first) != std::string_view::npos
                     ? first
                     : kLetters[static_cast<unsigned char>(first) % kLetters.size()];
    }
    answers += '\n';
    at = end + 1;
  }
  return answers;
}

std::vector<std::string_view> split_parts(std::string_view data) {
  constexpr std::string_view kSeparator = "\n----\n";
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = data.find(kSeparator);
    if (at == std::string_view::npos) break;
    parts.push_back(data.substr(0, at + 1));
    data.remove_prefix(at + kSeparator.size());
  }
  parts.push_back(data);
  return parts;
}

}  // namespace fuzz
