// The table of clientdat's commands and what is made from it: the usage,
// each command's --help and the bash completion script the build writes,
// checked through the real program and the real bash.
#include "clientdat/commands/table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "clientdat/format.h"
#include "clients/records.h"
#include "tests/clientdat/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing_support::ProgramResult;
using testing_support::RunProgram;
using testing_support::TempDir;

ProgramResult Clientdat(const std::vector<std::string>& args, const TempDir& dir) {
  return RunProgram(CLIENTDAT_PROGRAM, args, dir.path());
}

std::string UsageLine(const clientdat::Command& command) {
  return std::string(command.name) + (command.synopsis.empty() ? "" : " ") +
         std::string(command.synopsis);
}

TEST(CommandTableTest, UsageListsEveryCommandWithItsSynopsis) {
  TempDir dir;
  const ProgramResult usage = Clientdat({"--help"}, dir);
  EXPECT_EQ(usage.status, 0);
  for (const clientdat::Command& command : clientdat::Commands()) {
    EXPECT_THAT(usage.out, HasSubstr("\n  " + UsageLine(command) + "\n")) << command.name;
  }
}

TEST(CommandTableTest, EveryCommandAnswersHelpWithItsSynopsis) {
  TempDir dir;
  for (const clientdat::Command& command : clientdat::Commands()) {
    // --help after operands too, and as an option's value: the help is
    // what a user who typed it there wants.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{std::string(command.name), "--help"},
          {std::string(command.name), "1", "x", "--help"},
          {"help", std::string(command.name)}}) {
      const ProgramResult result = Clientdat(args, dir);
      EXPECT_EQ(result.status, 0) << args[0] << ' ' << args[1] << ": " << result.err;
      EXPECT_THAT(result.out, StartsWith("Usage: clientdat " + UsageLine(command) + "\n"));
      EXPECT_EQ(result.err, "");
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "a --help touched the data files";

  const ProgramResult import_help = Clientdat({"import", "--help"}, dir);
  for (const clientdat::Format* format : clientdat::Formats()) {
    EXPECT_THAT(import_help.out, HasSubstr(std::string(format->name())));
  }
  EXPECT_THAT(import_help.out, HasSubstr("ClientName"));
}

TEST(CommandTableTest, HelpAfterTheEndOfOptionsIsAnOperand) {
  TempDir dir;
  const ProgramResult result = Clientdat({"import", "--", "--help"}, dir);
  EXPECT_EQ(result.status, 2);
  EXPECT_THAT(result.err, HasSubstr("cannot open --help"));
  EXPECT_EQ(Clientdat({"help", "remove"}, dir).err,
            "clientdat: unknown command \"remove\" (see clientdat --help)\n");
  EXPECT_EQ(Clientdat({"--completion", "zsh"}, dir).status, 2);
}

// --- the bash completion ----------------------------------------------------

// Sources the script as bash-completion would, asks the function that
// `complete -p clientdat` names to complete the words given, and prints
// what it offers, a word to a line.
constexpr char kDriver[] = R"(source "$1" || exit 3
shift
spec=$(complete -p clientdat) || exit 4
function=${spec#*-F }
function=${function%% *}
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
COMPREPLY=()
"$function"
printf '%s\n' "${COMPREPLY[@]}"
)";

class CompletionTest : public ::testing::Test {
 protected:
  CompletionTest() {
    scripts_.Write("driver.sh", kDriver);
    dir_.Write("clients.csv", "");
    std::filesystem::create_directory(dir_ / "backups");
  }

  // What the script offers for the last of words, sorted.
  std::vector<std::string> Offered(std::vector<std::string> words) const {
    words.insert(words.begin(),
                 {"--norc", "--noprofile", scripts_ / "driver.sh", CLIENTDAT_COMPLETION});
    const ProgramResult result = RunProgram("/bin/bash", words, dir_.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::vector<std::string> offered;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) offered.push_back(line);
    }
    std::sort(offered.begin(), offered.end());
    return offered;
  }

  TempDir scripts_;
  TempDir dir_;  // where the words are completed: a file and a folder
};

TEST_F(CompletionTest, TheScriptLoadsAndRegistersClientdat) {
  const ProgramResult syntax = RunProgram("/bin/bash", {"-n", CLIENTDAT_COMPLETION}, dir_.path());
  EXPECT_EQ(syntax.status, 0) << syntax.err;
  const ProgramResult loaded =
      RunProgram("/bin/bash",
                 {"--norc", "--noprofile", "-c", "source \"$0\" && complete -p clientdat",
                  CLIENTDAT_COMPLETION},
                 dir_.path());
  EXPECT_EQ(loaded.status, 0) << loaded.err;
  EXPECT_THAT(loaded.out, ::testing::MatchesRegex("complete -F [_a-z]+ clientdat\n"));
}

TEST_F(CompletionTest, OffersTheCommandsOfTheTable) {
  std::vector<std::string> expected = {"help", "--help", "--version", "-C"};
  for (const clientdat::Command& command : clientdat::Commands()) {
    expected.emplace_back(command.name);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Offered({"clientdat", ""}), expected);

  std::vector<std::string> helped = Offered({"clientdat", "help", ""});
  EXPECT_EQ(helped.size(), clientdat::Commands().size());
}

TEST_F(CompletionTest, OffersOptionsOperandsFormatsAndFields) {
  std::vector<std::string> formats;
  for (const clientdat::Format* format : clientdat::Formats()) {
    formats.emplace_back(format->name());
  }
  std::sort(formats.begin(), formats.end());
  using Words = std::vector<std::string>;
  struct Case {
    Words words;
    Words offered;
  };
  const Case cases[] = {
      {{"clientdat", "im"}, {"import"}},
      {{"clientdat", "import", "--"},
       {"--dry-run", "--encoding", "--fit", "--format", "--help", "--keep-numbers", "--raw",
        "--separator"}},
      {{"clientdat", "export", "--format", ""}, formats},
      {{"clientdat", "import", "--format", "csv", ""}, {"backups", "clients.csv"}},
      {{"clientdat", "export", "--output", "cl"}, {"clients.csv"}},
      {{"clientdat", "backup", ""}, {"backups"}},
      {{"clientdat", "restore", "clients.csv", "b"}, {"backups"}},
      // The client number first, then the fields that can change.
      {{"clientdat", "edit", ""}, {}},
      {{"clientdat", "edit", "7", "Cit"}, {"City="}},
      {{"clientdat", "edit", "7", "Zip=1", "ClientN"}, {"ClientName="}},
      {{"clientdat", "due", "--on", ""}, {}},
      // The forms list, find, show and due write, as their synopses name them.
      {{"clientdat", "list", "--format", ""}, {"json", "text", "tsv"}},
      {{"clientdat", "due", "--format", "i"}, {"ics"}},
      {{"clientdat", "show", "--format", "tsv", ""}, {}},
      // -C DIR before the command: a directory, then the commands as usual.
      {{"clientdat", "-C", ""}, {"backups"}},
      {{"clientdat", "-C", "backups", "im"}, {"import"}},
      {{"clientdat", "-C", "backups", "-C", ".", "export", "--format", ""}, formats},
      {{"clientdat", "list", ""}, {}},
      {{"clientdat", "bogus", ""}, {}},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& word : c.words) line += "[" + word + "]";
    EXPECT_EQ(Offered(c.words), c.offered) << line;
  }
}

}  // namespace
