#include "textio/console.h"

#include <gtest/gtest.h>

#include <string>

#include "textio/units.h"
#include "textio_fixture.h"

namespace {

using ConsoleTest = textio_test::TextioTest;

TEST_F(ConsoleTest, BellLines) {
  set_console_input("");
  textio::BELL(2);
  EXPECT_EQ(console_output(), "+ \a\r\n+ \a\r\n");
}

TEST_F(ConsoleTest, PauseGoesOnAfterAnEmptyLine) {
  set_console_input("\r\n");
  textio::pause("Program aborted");
  EXPECT_EQ(console_output(), "Program aborted\n");
}

// Console input from a file was not typed in answer to the prompt: its first line lets the run
// go on, and nothing is run. (A terminal's typed commands are run; the end-to-end tests type one.)
TEST_F(ConsoleTest, PauseFromAFileRunsNoCommand) {
  set_console_input("touch typed_at_pause\n\n");
  textio::pause("Program aborted");
  EXPECT_EQ(console_output(), "Program aborted\n");
  EXPECT_FALSE(textio::exists("typed_at_pause"));
}

TEST_F(ConsoleTest, PauseWithEmptyTextShowsTheStandardPrompt) {
  set_console_input("\n");
  textio::pause("");
  std::string output = console_output();
  ASSERT_GT(output.size(), 1u);
  EXPECT_EQ(output.back(), '\n') << "ends in a line feed";
  EXPECT_EQ(output.find('\n'), output.size() - 1) << "written once";
  EXPECT_NE(output.find("Enter"), std::string::npos) << output;
  EXPECT_EQ(output.find('\r'), std::string::npos) << output;
}

TEST_F(ConsoleTest, PauseWithClosedConsoleEndsTheRun) {
  EXPECT_RUN_END(textio::pause("Program aborted"), 24, "end-of-file during read, unit 5");
}

}  // namespace
