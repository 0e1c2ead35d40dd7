/*
 * Tests the help and version arguments twice over: by calling the handler with a string stream,
 * and by running the built program as a child process. The handler returns an exit status when it
 * has answered, and nullopt when the program is to start as usual.
 */
#include "darodu/usage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/clientdat/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using ::testing::HasSubstr;

// Builds the argument vector main would get: the program name first and a null pointer last, which
// the count leaves out. args is taken by value because argv needs writable strings.
std::optional<int> Handle(std::vector<std::string> args, std::ostream& out) {
  args.insert(args.begin(), "darodu");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return darodu::HandleInfoArguments(static_cast<int>(args.size()), argv.data(), out);
}

TEST(InfoArgumentsTest, AnswersOnlyTheTwoExactArguments) {
  // A known argument beside another one, in other letters or with something attached is no request
  // for information.
  const std::vector<std::vector<std::string>> started_as_usual = {
      {}, {"BW"}, {"--help", "BW"}, {"BW", "--help"}, {"--HELP"}, {"-H"}, {"-v"}, {"--version="}, {"help"},
  };
  for (const auto& args : started_as_usual) {
    std::ostringstream out;
    EXPECT_EQ(Handle(args, out), std::nullopt) << (args.empty() ? "(none)" : args[0]);
    EXPECT_EQ(out.str(), "");
  }

  std::ostringstream version;
  EXPECT_EQ(Handle({"--version"}, version), 0);
  EXPECT_EQ(version.str(), "darodu " DARODU_VERSION "\n");

  std::ostringstream short_help;
  EXPECT_EQ(Handle({"-h"}, short_help), 0);
  std::ostringstream help;
  EXPECT_EQ(Handle({"--help"}, help), 0);
  EXPECT_EQ(short_help.str(), help.str()) << "-h is --help";
  for (const char* item : {"BW", "IM", "43", "50", "CLIENT.DAT", "CFG.DAT", "DARODU_PRINTER",
                           "DARODU_CREDIT", "DARODU_COLORS", "DARODU_BELL", "clientdat header"}) {
    EXPECT_THAT(help.str(), HasSubstr(item));
  }
}

TEST(InfoArgumentsTest, ReportsAnOutputThatCannotBeWritten) {
  std::ostringstream broken;
  // With badbit set each insertion fails, as on a closed or full output, and the status must
  // become 1.
  broken.setstate(std::ios::badbit);
  EXPECT_EQ(Handle({"--help"}, broken), 1);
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

}  // namespace
