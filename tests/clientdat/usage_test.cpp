#include "darodu/usage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/clientdat/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using ::testing::HasSubstr;

std::optional<std::string_view> Answer(std::vector<std::string> args) {
  args.insert(args.begin(), "darodu");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return darodu::InfoAnswer(static_cast<int>(args.size()), argv.data());
}

TEST(InfoArgumentsTest, AnswersOnlyTheTwoExactArguments) {
  const std::vector<std::vector<std::string>> started_as_usual = {
      {}, {"BW"}, {"--help", "BW"}, {"BW", "--help"}, {"--HELP"}, {"-H"}, {"-v"}, {"--version="}, {"help"},
  };
  for (const auto& args : started_as_usual) {
    EXPECT_EQ(Answer(args), std::nullopt) << (args.empty() ? "(none)" : args[0]);
  }

  EXPECT_EQ(Answer({"--version"}), "darodu " DARODU_VERSION "\n");
  const std::optional<std::string_view> help = Answer({"--help"});
  ASSERT_TRUE(help.has_value());
  EXPECT_EQ(Answer({"-h"}), help) << "-h is --help";
  for (const char* item : {"BW", "IM", "43", "50", "CLIENT.DAT", "CFG.DAT", "DARODU_PRINTER",
                           "DARODU_CREDIT", "DARODU_COLORS", "DARODU_BELL", "clientdat header"}) {
    EXPECT_THAT(std::string(*help), HasSubstr(item));
  }
}

TEST(InfoArgumentsTest, TheProgramReportsAnOutputThatCannotBeWritten) {
  for (const char* argument : {"--help", "--version"}) {
    const std::string command = std::string(DARODU_PROGRAM) + " " + argument + " >/dev/full";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << argument;
    EXPECT_EQ(WEXITSTATUS(status), 1) << argument;
  }
}

TEST(InfoArgumentsTest, TheProgramAnswersWithoutTouchingTerminalOrFiles) {
  testing_support::TempDir dir;
  for (const char* argument : {"--help", "--version"}) {
    const testing_support::ProgramResult result =
        testing_support::RunProgram(DARODU_PROGRAM, {argument}, dir.path());
    EXPECT_EQ(result.status, 0) << argument << ": " << result.err;
    EXPECT_EQ(result.err, "") << argument;
    EXPECT_THAT(result.out, HasSubstr("darodu")) << argument;
    EXPECT_EQ(result.out.find('\x1b'), std::string::npos)
        << argument << " wrote a control sequence";
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
