// A fresh temp folder as working directory and the console on files in it, for the tests of
// the text-record layer; and EXPECT_RUN_END for the end of a run.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "textio/run_end.h"
#include "textio/run_files.h"
#include "textio/units.h"

namespace textio_test {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The RunEnd that `body` throws, if any.
template <class Body>
std::optional<textio::RunEnd> run_end_of(Body&& body) {
  try {
    body();
  } catch (const textio::RunEnd& end) {
    return end;
  }
  return std::nullopt;
}

// The working directory is <root>/work; the console files stand beside it in <root>, so that a
// test can list the working directory without meeting them.
class TextioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "textio-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    work_ = root_ / "work";
    std::filesystem::create_directory(work_);
    std::filesystem::current_path(work_);
    files_.emplace();
    set_console_input("");
  }

  void TearDown() override {
    files_->end(0);
    files_.reset();
    textio::set_console(0, 1, 2);
    close_console();
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(root_);
  }

  // Points the console at fresh files, with `typed` as everything the user types.
  void set_console_input(std::string_view typed) {
    close_console();
    write_file(root_ / "console.in", typed);
    in_fd_ = ::open((root_ / "console.in").c_str(), O_RDONLY | O_CLOEXEC);
    out_fd_ =
        ::open((root_ / "console.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    err_fd_ =
        ::open((root_ / "console.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(in_fd_, 0);
    ASSERT_GE(out_fd_, 0);
    ASSERT_GE(err_fd_, 0);
    textio::set_console(in_fd_, out_fd_, err_fd_);
  }

  // Console output and the error stream on one file, to see their order.
  void merge_error_into_output() { textio::set_console(in_fd_, out_fd_, out_fd_); }

  std::string console_output() const { return read_file(root_ / "console.out"); }
  std::string error_output() const { return read_file(root_ / "console.err"); }
  std::string work_path(std::string_view name) const { return (work_ / name).string(); }

  std::filesystem::path root_;
  std::filesystem::path work_;
  std::optional<textio::RunFiles> files_;  // the run's files, as main has them

 private:
  void close_console() {
    for (int* fd : {&in_fd_, &out_fd_, &err_fd_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

  std::filesystem::path old_cwd_;
  int in_fd_ = -1, out_fd_ = -1, err_fd_ = -1;
};

}  // namespace textio_test

// Expects `statement` to end the run with that exit code and a message that holds the text.
#define EXPECT_RUN_END(statement, expected_code, expected_text)                             \
  do {                                                                                      \
    auto run_end_ = ::textio_test::run_end_of([&] { statement; });                          \
    if (!run_end_) {                                                                        \
      ADD_FAILURE() << #statement " did not end the run";                                   \
    } else {                                                                                \
      EXPECT_EQ(run_end_->code, (expected_code)) << run_end_->message;                      \
      EXPECT_NE(run_end_->message.find(expected_text), std::string::npos)                   \
          << "message: " << run_end_->message << "\nexpected to hold: " << (expected_text); \
    }                                                                                       \
  } while (false)
