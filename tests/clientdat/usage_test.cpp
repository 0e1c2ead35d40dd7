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

#include "darodu/command_line.h"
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
      {},     {"BW"}, {"--help", "BW"}, {"BW", "--help"}, {"--HELP"},
      {"-H"}, {"-v"}, {"--version="},   {"help"},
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
  // RunProgram keeps its stream files in a directory of its own, so whatever turned up here would
  // come from the program.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Words starting with "-" are darodu's own options or refused; every other
// word is left to the switch search, -C's directory excepted.
TEST(CommandLineTest, OnlyItsOwnOptionsAndEveryOtherWordForTheSwitches) {
  using Words = std::vector<std::string>;
  const struct {
    Words args, dirs, words;
    std::string error;
  } cases[] = {
      {{"bw", "43"}, {}, {"bw", "43"}, ""},
      {{"xbWx"}, {}, {"xbWx"}, ""},
      {{"--help", "BW"}, {}, {"--help", "BW"}, ""},
      {{"-h"}, {}, {"-h"}, ""},
      {{"-C", "bw-lawns", "IM"}, {"bw-lawns"}, {"IM"}, ""},  // the directory is no switch
      {{"BW", "-C", "a", "-C", "../b"}, {"a", "../b"}, {"BW"}, ""},
      {{"-C", "-x"}, {"-x"}, {}, ""},  // as git: the word after -C is the directory
      {{"--bogus"}, {}, {}, "unknown option \"--bogus\""},
      {{"BW", "-43"}, {}, {}, "unknown option \"-43\""},
      {{"--HELP"}, {}, {}, "unknown option \"--HELP\""},
      {{"-"}, {}, {}, "unknown option \"-\""},
      {{"IM", "-C"}, {}, {}, "-C needs a directory"},
  };
  for (const auto& c : cases) {
    Words argv_words = c.args;
    argv_words.insert(argv_words.begin(), "darodu");
    std::vector<char*> argv;
    for (std::string& word : argv_words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const darodu::CommandLine line =
        darodu::ReadCommandLine(static_cast<int>(argv_words.size()), argv.data());
    const std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(line.error, c.error) << what;
    if (!c.error.empty()) continue;
    EXPECT_EQ(line.dirs, c.dirs) << what;
    ASSERT_FALSE(line.words.empty());
    EXPECT_EQ(line.words.front(), "darodu");
    EXPECT_EQ(Words(line.words.begin() + 1, line.words.end()), c.words) << what;
  }
}

TEST(CommandLineTest, TheProgramRefusesABadCommandLineWithStatus2BeforeAnythingElse) {
  testing_support::TempDir dir;
  std::filesystem::create_directory(dir / "shop");
  dir.Write("notes", "");
  const struct {
    std::vector<std::string> args;
    std::string err;  // how it starts
  } cases[] = {
      {{"--bogus"}, "darodu: unknown option \"--bogus\"\nUsage: darodu [-C DIR]"},
      {{"BW", "-C"}, "darodu: -C needs a directory\nUsage: darodu"},
      {{"-C", "missing"}, "darodu: -C missing: No such file or directory\n"},
      {{"-C", "shop", "-C", "shop"}, "darodu: -C shop: No such file or directory\n"},
      {{"-C", "notes"}, "darodu: -C notes: Not a directory\n"},
  };
  for (const auto& c : cases) {
    const testing_support::ProgramResult result =
        testing_support::RunProgram(DARODU_PROGRAM, c.args, dir.path());
    EXPECT_EQ(result.status, 2) << c.args[0];
    EXPECT_THAT(result.err, ::testing::StartsWith(c.err));
    EXPECT_EQ(result.out, "");
  }
  const testing_support::ProgramResult version =
      testing_support::RunProgram(DARODU_PROGRAM, {"-C", "shop", "--version"}, dir.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "darodu " DARODU_VERSION "\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "shop"));
}

}  // namespace
