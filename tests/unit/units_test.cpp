#include "textio/units.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "textio/record_in.h"
#include "textio/record_out.h"
#include "textio/run_end.h"
#include "textio_fixture.h"

namespace {

using textio_test::read_file;
using textio_test::run_end_of;
using textio_test::write_file;

class UnitsTest : public textio_test::TextioTest {
 protected:
  std::set<std::string> files_in_work() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(work_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
};

TEST_F(UnitsTest, FailedOpensEndTheRunNamingUnitAndFullPath) {
  write_file("run.log", "old\r\n");
  std::filesystem::create_directory("folder");
  const std::string long_name(300, 'n');
  struct Row {
    const char* name;
    std::function<void()> open;
    int code;
    std::string text;
  };
  const std::vector<Row> rows = {
      {"missing file", [] { textio::open_old(10, "Tarvelin.str"); }, 29,
       "file not found, unit 10, file " + work_path("Tarvelin.str") + "\r\n"},
      {"missing file to append to", [] { textio::open_append(21, "new.log"); }, 29,
       "file not found, unit 21, file " + work_path("new.log") + "\r\n"},
      {"missing folder", [] { textio::open_old(23, "no_folder/mask.asc"); }, 29,
       "file not found, unit 23, file " + work_path("no_folder/mask.asc") + "\r\n"},
      {"create over an existing file", [] { textio::open_new(21, "run.log"); }, 10,
       "cannot overwrite existing file, unit 21, file " + work_path("run.log") + "\r\n"},
      {"name too long", [&] { textio::open_old(24, long_name); }, 43,
       "file name specification error, unit 24, file " + work_path(long_name) + "\r\n"},
      {"a folder", [] { textio::open_old(25, "folder"); }, 30,
       "open failure, unit 25, file " + work_path("folder") + "\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_RUN_END(row.open(), row.code, row.text);
  }
  EXPECT_EQ(read_file("run.log"), "old\r\n");
  EXPECT_EQ(files_in_work(), (std::set<std::string>{"folder", "run.log"}));
}

// The device refuses the write of the pending lines: when the unit is closed, or at the run's end.
TEST_F(UnitsTest, RefusedWritesEndTheRun) {
  textio::open_append(21, "/dev/full");
  textio::write_texts(21, {"lost"});
  EXPECT_RUN_END(textio::close(21), 38, "error during write, unit 21, file /dev/full\r\n");
  textio::open_append(21, "/dev/full");
  textio::write_texts(21, {"lost"});
  EXPECT_EQ(files_->end(0), 38);
  EXPECT_NE(error_output().find("error during write, unit 21, file /dev/full\r\n"),
            std::string::npos)
      << error_output();
}

TEST_F(UnitsTest, NamesAreUsedWithoutLeadingAndTrailingBlanks) {
  write_file("mask.asc", "first\r\nsecond\r\n");
  const std::string padded = "  mask.asc" + std::string(190, ' ');
  EXPECT_TRUE(textio::exists(padded));
  EXPECT_FALSE(textio::exists("  other.asc   "));
  EXPECT_EQ(textio::full_path(padded), work_path("mask.asc"));
  EXPECT_EQ(textio::full_path(" /abs/x.asc "), "/abs/x.asc");
  textio::open_old(23, padded);
  EXPECT_EQ(textio::unit_path(23), work_path("mask.asc"));
  std::string line(6, '?');
  textio::read_text(23, line);
  EXPECT_EQ(line, "first ");
}

TEST_F(UnitsTest, CreateWriteCloseAndDelete) {
  textio::open_new(21, " run.log ");
  textio::write_texts(21, {"one"});
  textio::close(21);
  EXPECT_EQ(read_file("run.log"), "one\r\n");
  textio::open_old(21, "run.log");
  textio::close_delete(21);
  EXPECT_FALSE(textio::exists("run.log"));
  EXPECT_EQ(files_in_work(), std::set<std::string>{});
}

TEST_F(UnitsTest, AppendWritesAfterTheLastLine) {
  write_file("run.log", "one\r\n");
  textio::open_append(21, "run.log");
  textio::write_texts(21, {"two"});
  // Opening the unit again on the same file changes nothing: the next line still follows.
  textio::open_append(21, "  run.log");
  textio::write_texts(21, {"three"});
  textio::close(21);
  textio::open_append(21, "run.log");
  textio::write_texts(21, {"four"});
  textio::close(21);
  EXPECT_EQ(read_file("run.log"), "one\r\ntwo\r\nthree\r\nfour\r\n");
}

TEST_F(UnitsTest, ReopeningAnOpenUnitKeepsItsPosition) {
  write_file("Tarvelin.str", "line 1\nline 2\n");
  std::string line(6, '?');
  textio::open_old(10, "Tarvelin.str");
  textio::read_text(10, line);
  textio::open_old(10, "Tarvelin.str");
  textio::read_text(10, line);
  EXPECT_EQ(line, "line 2");
}

TEST_F(UnitsTest, ReplacementTakesThePlaceOfTheFileOnCommit) {
  write_file("level.asc", "old 1\r\nold 2\r\n");
  ::chmod("level.asc", 0640);
  textio::open_old(24, "level.asc");
  textio::open_replacement(24, "level.asc");
  textio::write_texts(24, {"new"});
  // The unit still reads the old file, which stays whole until the commit.
  std::string line(5, '?');
  textio::read_text(24, line);
  EXPECT_EQ(line, "old 1");
  EXPECT_EQ(read_file("level.asc"), "old 1\r\nold 2\r\n");
  textio::seal_replacement(24);
  EXPECT_EQ(read_file("level.asc"), "old 1\r\nold 2\r\n");
  EXPECT_TRUE(textio::commit_replacements().empty());
  EXPECT_EQ(read_file("level.asc"), "new\r\n");
  EXPECT_EQ(files_in_work(), std::set<std::string>{"level.asc"});
  struct stat info {};
  ASSERT_EQ(::stat("level.asc", &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// A unit that only writes a replacement still names its file, in reports too.
TEST_F(UnitsTest, ReplacementUnitNamesItsFile) {
  write_file("level.asc", "old\r\n");
  textio::open_replacement(26, "level.asc");
  EXPECT_EQ(textio::unit_path(26), work_path("level.asc"));
  textio::Record().text("x").integer(123, 2).end(26);
  textio::seal_replacement(26);
  textio::commit_replacements();
  EXPECT_EQ(read_file("level.asc"), "x**\r\n");
  EXPECT_NE(error_output().find("output conversion error, unit 26, file " + work_path("level.asc")),
            std::string::npos)
      << error_output();
}

TEST_F(UnitsTest, RunEndWithoutCommitLeavesTheOldFile) {
  write_file("level.asc", "old\r\n");
  textio::open_replacement(25, "level.asc");
  textio::write_texts(25, {"half"});
  EXPECT_EQ(files_->end(0), 0);
  EXPECT_EQ(read_file("level.asc"), "old\r\n");
  EXPECT_EQ(files_in_work(), std::set<std::string>{"level.asc"});
}

// Sealed replacements wait for each other: a run that ends before the commit keeps every old
// file, the sealed ones too.
TEST_F(UnitsTest, SealedReplacementsWaitForTheCommit) {
  write_file("a.asc", "old a\r\n");
  write_file("b.asc", "old b\r\n");
  textio::open_replacement(24, "a.asc");
  textio::write_texts(24, {"new a"});
  textio::seal_replacement(24);
  textio::open_replacement(25, "b.asc");
  textio::write_texts(25, {"new b"});
  EXPECT_EQ(files_->end(0), 0);
  EXPECT_EQ(read_file("a.asc"), "old a\r\n");
  EXPECT_EQ(read_file("b.asc"), "old b\r\n");
  EXPECT_EQ(files_in_work(), (std::set<std::string>{"a.asc", "b.asc"}));
}

// The run's files let go of everything when the run ends, by end() or, when it is not reached,
// by their destructor: the unfinished replacement is discarded, the lock file removed, and the
// handles held to the run's end closed, so that another run can lock the same files at once.
TEST_F(UnitsTest, RunFilesLetGoOfEverything) {
  for (bool by_end : {true, false}) {
    SCOPED_TRACE(by_end ? "end()" : "destructor");
    write_file("level.asc", "old\r\n");
    write_file("run.log", "");
    int lock_file = ::open("level.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    int held = ::open("level.asc", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(lock_file, LOCK_EX), 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    textio::remove_at_run_end(work_path("level.lock"), lock_file);
    textio::hold_to_run_end(held);
    textio::open_append(21, "run.log");
    textio::write_texts(21, {"last line"});
    textio::open_replacement(24, "level.asc");
    textio::write_texts(24, {"half"});
    if (by_end) {
      EXPECT_EQ(files_->end(0), 0);
      EXPECT_EQ(read_file("run.log"), "last line\r\n");
    } else {
      files_.reset();
    }
    EXPECT_EQ(read_file("level.asc"), "old\r\n");
    EXPECT_EQ(files_in_work(), (std::set<std::string>{"level.asc", "run.log"}));
    int other = ::open("level.asc", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "the lock is still held";
    ::close(other);
    if (!files_) {
      files_.emplace();
      set_console_input("");
    }
  }
}

#ifndef _WIN32
// Replaced files let go by a process that outlives the run: the run's handles are closed at once,
// and the process holds nothing else of the run, such as a lock, beyond a moment.
TEST_F(UnitsTest, ReplacedFilesLetGoByAnotherProcessHoldNothingElse) {
  write_file("old.asc", "old\r\n");
  write_file("held.asc", "held\r\n");
  int old_file = ::open("old.asc", O_RDONLY);
  int held = ::open("held.asc", O_RDONLY);
  ASSERT_GE(old_file, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  ASSERT_EQ(::unlink("old.asc"), 0);
  ASSERT_TRUE(platform::close_after_run({old_file}));
  EXPECT_EQ(::fcntl(old_file, F_GETFD), -1);
  ::close(held);
  int other = ::open("held.asc", O_RDONLY);
  bool locked = false;
  for (int attempt = 0; attempt < 100 && !locked; ++attempt) {
    locked = ::flock(other, LOCK_EX | LOCK_NB) == 0;
    if (!locked) ::usleep(10000);
  }
  EXPECT_TRUE(locked) << "another process still holds the lock";
  ::close(other);
}
#endif

// As the program's main does: the stop's text goes to the error stream, then every open file is
// closed with its pending lines written.
TEST_F(UnitsTest, StopClosesEveryFileWithItsLines) {
  textio::open_new(21, "run.log");
  textio::write_texts(21, {"last line"});
  auto end = run_end_of([] { textio::stop("Successful end of tarvelin"); });
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 0);
  EXPECT_EQ(end->message, "Successful end of tarvelin\r\n");
  EXPECT_EQ(files_->end(end->code), 0);
  EXPECT_EQ(read_file("run.log"), "last line\r\n");
}

TEST_F(UnitsTest, StopWithEmptyTextWritesNothing) {
  auto end = run_end_of([] { textio::stop(""); });
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 0);
  EXPECT_EQ(end->message, "");
}

TEST_F(UnitsTest, CloseAllKeepsTheCodeOfTheRunEnd) {
  textio::open_new(21, "run.log");
  textio::write_texts(21, {"pending"});
  EXPECT_EQ(files_->end(29), 29);
  EXPECT_EQ(read_file("run.log"), "pending\r\n");
}

}  // namespace
