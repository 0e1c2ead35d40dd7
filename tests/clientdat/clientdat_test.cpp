// The clientdat program, run as a user runs it, on real data files in a
// temporary directory.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/unique_fd.h"
#include "tests/clientdat/run_program.h"
#include "tests/clients/stored_record.h"
#include "tests/support/small_file_system.h"
#include "tests/support/temp_dir.h"

// POSIX leaves it to the program to declare this variable. Start passes it to posix_spawn so that
// the child inherits the environment of the test.
extern char** environ;

namespace {

using ::testing::HasSubstr;
using testing_support::ProgramResult;
using testing_support::SmallFileSystem;
using testing_support::TempDir;

// One client as its twelve stored fields (code page 437).
struct Client {
  // The number is kept apart from the text fields because it is stored as a 16-bit integer. It has
  // to equal the slot the record is written to, counted from 1, or the check command reports the
  // record.
  std::int16_t number = 0;
  std::string name, address, city, zip, phone, price, date, often, line1, line2, line3;
};

// Both cuts and fills, so the result is exactly width bytes long. It counts bytes, not characters,
// so the text must already be in code page 437, where each character is one byte.
std::string Padded(const std::string& text, std::size_t width) {
  std::string field = text.substr(0, width);
  field.resize(width, ' ');
  return field;
}

// The 316 bytes of a client record.
std::string Record(const Client& c) {
  return clients_test::StoredRecord(c.number, {c.name, c.address, c.city, c.zip, c.phone, c.price,
                                               c.date, c.often, c.line1, c.line2, c.line3});
}

// A slot of nothing but blanks is one without a client. Its length must match that of a record,
// since slots are found by position alone.
const std::string kFreeSlot(316, ' ');

// directory_iterator gives entries in no particular order, so the names are sorted before they are
// compared with a fixed list. Subdirectories and leftover working files are included, which is how
// the tests notice files that a command should not have left behind.
std::vector<std::string> Names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Whole files by path, for directories that are no TempDir of their own.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class ClientdatTest : public ::testing::Test {
 protected:
  ProgramResult Clientdat(const std::vector<std::string>& args, const std::string& input = {}) {
    return testing_support::RunProgram(CLIENTDAT_PROGRAM, args, dir_.path(), input);
  }
  // Expects a refusal: exit status 2 (1: nothing found) and a message on
  // standard error.
  void ExpectRefused(const std::vector<std::string>& args, const std::string& message,
                     int status = 2) {
    const ProgramResult result = Clientdat(args);
    EXPECT_EQ(result.status, status) << args[0];
    EXPECT_THAT(result.err, HasSubstr(message)) << args[0];
    EXPECT_EQ(result.out, "") << args[0];
  }

  // GoogleTest builds a new fixture for each test, so every test starts in an empty directory and
  // no CLIENT.DAT or CFG.DAT carries over.
  TempDir dir_;
};

const Client kSmith{1,     "SMITH",  "12 ELM ST", "SPRINGFIELD",        "12345", "555-0100",
                    "$40", "1/2/91", "WEEKLY",    "MOW FRONT AND BACK", "",      ""};
const Client kMuller{
    3, "M\x9ALLER & SONS", "4 OAK AVE", "SHELBYVILLE", "", "555-0199", "", "", "", "", "", ""};
const Client kJones{4, "JONES", "", "SPRINGFIELD", "", "", "", "", "", "", "", ""};

// --- header ---------------------------------------------------------------

TEST_F(ClientdatTest, HeaderWritesTheConfigurationRecord) {
  // The arguments are UTF-8 and the file is code page 437, so é and ü each shrink from two bytes
  // to one. Padding has to follow the conversion, or those lines would come out shorter than 30
  // bytes.
  const ProgramResult result =
      Clientdat({"header", "ACME LAWN CARE", "Caf\u00e9 M\u00fcller", "", "SPRINGFIELD 555-0100"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // The record is 5 blanks and four lines of 30 bytes, 125 bytes in all. The empty third line is
  // stored as 30 blanks and not left out, since the lines are found by their offset.
  EXPECT_EQ(dir_.Read("CFG.DAT"), std::string(5, ' ') + Padded("ACME LAWN CARE", 30) +
                                      Padded("Caf\x82 M\x81ller", 30) + std::string(30, ' ') +
                                      Padded("SPRINGFIELD 555-0100", 30));
}

TEST_F(ClientdatTest, HeaderCutsLongLinesWithAWarning) {
  // The text is 38 characters long and the cut at 30 falls right after "ALL". Too long a line is
  // only worth a warning: the command still succeeds and stores what fits.
  const std::string long_line = "THE VERY BEST LAWN CARE IN ALL OF TOWN";
  const ProgramResult result = Clientdat({"header", long_line, "", "", ""});
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.err, HasSubstr("header line 1 cut to 30 characters"));
  EXPECT_EQ(dir_.Read("CFG.DAT").substr(5, 30), long_line.substr(0, 30));
}

TEST_F(ClientdatTest, HeaderReplacesRealLinesOnlyWhenForced) {
  const std::string written =
      std::string(5, ' ') + Padded("A", 30) + Padded("B", 30) + Padded("C", 30) + Padded("D", 30);
  // What darodu leaves when it starts first, and nothing at all, are
  // written over without --force.
  const struct {
    const char* what;
    std::optional<std::string> before;
  } empty_cases[] = {
      {"missing", std::nullopt},
      {"empty", std::string()},
      {"zero bytes", std::string(125, '\0')},
      {"blanks and zero bytes", std::string(5, ' ') + std::string(120, '\0')},
  };
  for (const auto& c : empty_cases) {
    std::filesystem::remove(dir_ / "CFG.DAT");
    if (c.before) dir_.Write("CFG.DAT", *c.before);
    const ProgramResult result = Clientdat({"header", "A", "B", "C", "D"});
    EXPECT_EQ(result.status, 0) << c.what << ": " << result.err;
    EXPECT_EQ(dir_.Read("CFG.DAT"), written) << c.what;
  }

  const std::string old_file(250, 'X');
  dir_.Write("CFG.DAT", old_file);
  ExpectRefused({"header", "A", "B", "C", "D"},
                "CFG.DAT already holds header lines (see clientdat header); give --force");
  EXPECT_EQ(dir_.Read("CFG.DAT"), old_file);

  EXPECT_EQ(Clientdat({"header", "--force", "A", "B", "C", "D"}).status, 0);
  EXPECT_EQ(dir_.Read("CFG.DAT"), std::string(5, ' ') + Padded("A", 30) + Padded("B", 30) +
                                      Padded("C", 30) + Padded("D", 30));
  EXPECT_THAT(Names(dir_.path()), ::testing::ElementsAre("CFG.DAT"));
}

TEST_F(ClientdatTest, HeaderWithoutLinesPrintsTheFourLines) {
  // This must come before the first successful header command, while the directory is still empty.
  ExpectRefused({"header"}, "there is no CFG.DAT in this directory");
  ASSERT_EQ(Clientdat({"header", "ACME LAWN CARE", "Caf\u00e9", "", "  555-0100"}).status, 0);
  const ProgramResult result = Clientdat({"header"});
  EXPECT_EQ(result.status, 0) << result.err;
  // Padding at the end of a line is removed, but the two leading blanks of the fourth line are
  // kept. The empty third line is still printed, so the output has four lines whatever they hold.
  EXPECT_EQ(result.out, "ACME LAWN CARE\nCaf\u00e9\n\n  555-0100\n");
  // A short file reads as darodu reads it: the missing bytes are zeros.
  dir_.Write("CFG.DAT", std::string(5, ' ') + "GREEN");
  // The file has 10 bytes: 5 blanks and "GREEN". The other 25 bytes of the first line and all of
  // the next three count as zeros, which print as nothing.
  EXPECT_EQ(Clientdat({"header"}).out, "GREEN\n\n\n\n");
}

TEST_F(ClientdatTest, HeaderRefusesTextItCannotStore) {
  ExpectRefused({"header", "A", "PRICES IN \u20ac", "C", "D"},
                "header line 2 has a character (U+20AC) that code page 437 cannot hold");
  ExpectRefused({"header", "A", "B", "C"}, "header needs exactly four lines");
  EXPECT_TRUE(Names(dir_.path()).empty());
}

// --- list, find, export ---------------------------------------------------

class FilledDirectoryTest : public ClientdatTest {
 protected:
  void SetUp() override {
    // Four slots of 316 bytes, 1264 in all, with client 3 and client 4 behind a gap. The gap lets
    // the tests tell a slot number from a count of clients, and gives import a free slot to fill.
    dir_.Write("CLIENT.DAT", Record(kSmith) + kFreeSlot + Record(kMuller) + Record(kJones));
  }
};

TEST_F(FilledDirectoryTest, ListShowsLiveClientsInUtf8) {
  const ProgramResult result = Clientdat({"list"});
  EXPECT_EQ(result.status, 0) << result.err;
  // The number is set right in five columns, followed by two blanks. Slot 2 is skipped, yet the
  // clients after it keep their own numbers.
  EXPECT_EQ(result.out,
            "    1  SMITH\n"
            "    3  M\u00dcLLER & SONS\n"
            "    4  JONES\n");
}

TEST_F(FilledDirectoryTest, FindLooksInNameAddressCityAndPhoneIgnoringCase) {
  struct Case {
    std::string text;
    std::string listed;
  };
  const Case cases[] = {
      {"smith", "    1  SMITH\n"},
      {"m\u00fcller", "    3  M\u00dcLLER & SONS\n"},  // ü finds Ü
      {"oak", "    3  M\u00dcLLER & SONS\n"},
      {"springfield", "    1  SMITH\n    4  JONES\n"},
      {"0199", "    3  M\u00dcLLER & SONS\n"},
      {"2345", "    1  SMITH\n"},  // the zip
      {"WEEKLY", ""},              // HowOften is not searched
      {"smythe", ""},
  };
  for (const Case& c : cases) {
    const ProgramResult result = Clientdat({"find", c.text});
    // As grep: 1 when nothing matched.
    EXPECT_EQ(result.status, c.listed.empty() ? 1 : 0) << c.text << ": " << result.err;
    EXPECT_EQ(result.out, c.listed) << "find " << c.text;
  }
}

TEST_F(FilledDirectoryTest, ListLongAddsCityAndPhoneInColumns) {
  const ProgramResult result = Clientdat({"list", "--long"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "    1  SMITH                           SPRINGFIELD           555-0100\n"
            "    3  M\u00dcLLER & SONS                   SHELBYVILLE           555-0199\n"
            "    4  JONES                           SPRINGFIELD\n");
  EXPECT_EQ(Clientdat({"find", "-l", "jones"}).out,
            "    4  JONES                           SPRINGFIELD\n");
}

// --- for scripts: TSV and JSON, exit statuses, -C -----------------------------

// The rows of a TSV listing as field name -> value, by the header row.
std::vector<std::map<std::string, std::string>> TsvRows(const std::string& tsv) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream text(tsv);
  for (std::string line; std::getline(text, line);) {
    std::vector<std::string>& fields = lines.emplace_back(1);
    for (const char c : line) {
      if (c == '\t') fields.emplace_back();
      else fields.back() += c;
    }
  }
  std::vector<std::map<std::string, std::string>> rows;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].size(), lines[0].size()) << "row " << i << " of\n" << tsv;
    auto& row = rows.emplace_back();
    for (std::size_t k = 0; k < lines[0].size() && k < lines[i].size(); ++k) {
      row[lines[0][k]] = lines[i][k];
    }
  }
  return rows;
}

// Every field of every client, under its field name, in both forms; stored
// tabs and line ends arrive as their glyphs and cannot break a row.
TEST_F(ClientdatTest, TsvAndJsonHoldEveryFieldAndAgree) {
  const Client awkward{2,
                       "\"Q\" \\ BACK",
                       "1\x09TAB",
                       "A\x0A"
                       "B\x0D"
                       "C",
                       "08001",
                       "+1 555",
                       "120.50",
                       "1/2/91",
                       "WEEKLY",
                       "=SUM(A1)",
                       "",
                       "\x81"
                       "BER"};
  dir_.Write("CLIENT.DAT", Record(kSmith) + Record(awkward) + kFreeSlot + Record(kJones));
  const ProgramResult tsv = Clientdat({"list", "--format", "tsv"});
  const ProgramResult json = Clientdat({"list", "--format", "json"});
  ASSERT_EQ(tsv.status, 0) << tsv.err;
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_THAT(tsv.out, ::testing::StartsWith(
                           "ClientNumber\tClientName\tStreetAddress\tCity\tZip\tPhone\t"
                           "QuotedPrice\tDateStarted\tHowOften\tDescription1\tDescription2\t"
                           "Description3\n1\tSMITH\t"));
  const auto rows = TsvRows(tsv.out);
  const nlohmann::json objects = nlohmann::json::parse(json.out);
  ASSERT_TRUE(objects.is_array());
  ASSERT_EQ(rows.size(), 3u);
  ASSERT_EQ(objects.size(), 3u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(objects[i].size(), 12u);
    for (const auto& [name, value] : rows[i]) {
      const nlohmann::json& field = objects[i].at(name);
      EXPECT_EQ(field.is_number() ? std::to_string(field.get<int>()) : field.get<std::string>(),
                value)
          << name;
    }
  }
  const nlohmann::json& second = objects[1];
  EXPECT_EQ(second["ClientNumber"], 2);
  EXPECT_EQ(second["ClientName"], "\"Q\" \\ BACK");
  EXPECT_EQ(second["StreetAddress"], "1\u25cbTAB");
  EXPECT_EQ(second["City"], "A\u25d9B\u266aC");
  EXPECT_EQ(second["Zip"], "08001");
  EXPECT_EQ(second["Description1"], "=SUM(A1)") << "no spreadsheet guard for scripts";
  EXPECT_EQ(second["Description3"], "\u00fcBER");
  EXPECT_EQ(objects[2]["ClientNumber"], 4) << "the slot's number";
}

TEST_F(FilledDirectoryTest, FindAndShowWriteTheSameFormsWithTheirStatuses) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;  // empty: parsed instead, for the names
    std::vector<std::string> names;
  } cases[] = {
      {{"find", "--format", "json", "springfield"}, 0, "", {"SMITH", "JONES"}},
      {{"find", "--format=json", "smythe"}, 1, "[]\n", {}},
      {{"find", "--format", "tsv", "smythe"},
       1,
       "ClientNumber\tClientName\tStreetAddress\tCity\tZip\tPhone\tQuotedPrice\t"
       "DateStarted\tHowOften\tDescription1\tDescription2\tDescription3\n",
       {}},
      {{"find", "--long", "--format", "tsv", "oak"},
       0,
       "ClientNumber\tClientName\tStreetAddress\tCity\tZip\tPhone\tQuotedPrice\t"
       "DateStarted\tHowOften\tDescription1\tDescription2\tDescription3\n"
       "3\tM\u00dcLLER & SONS\t4 OAK AVE\tSHELBYVILLE\t\t555-0199\t\t\t\t\t\t\n",
       {}},
      {{"show", "--format", "json", "4"},
       0,
       "{\"ClientNumber\":4,\"ClientName\":\"JONES\",\"StreetAddress\":\"\",\"City\":"
       "\"SPRINGFIELD\",\"Zip\":\"\",\"Phone\":\"\",\"QuotedPrice\":\"\",\"DateStarted\":"
       "\"\",\"HowOften\":\"\",\"Description1\":\"\",\"Description2\":\"\","
       "\"Description3\":\"\"}\n",
       {}},
      {{"show", "--format", "json", "2"}, 1, "", {}},
      {{"show", "--format", "text", "9"}, 1, "", {}},
  };
  for (const auto& c : cases) {
    const ProgramResult result = Clientdat(c.args);
    EXPECT_EQ(result.status, c.status) << c.args.back() << ": " << result.err;
    if (!c.names.empty()) {
      std::vector<std::string> names;
      for (const nlohmann::json& client : nlohmann::json::parse(result.out)) {
        names.push_back(client["ClientName"]);
      }
      EXPECT_EQ(names, c.names);
    } else {
      EXPECT_EQ(result.out, c.out) << c.args.back();
    }
  }
  ExpectRefused({"list", "--format", "csv"},
                "unknown format \"csv\": this command writes text, tsv or json");
  ExpectRefused({"show", "--format", "ics", "1"}, "unknown format \"ics\"");
  ExpectRefused({"find", "--format"}, "--format needs a name");
}

// 0 done, 1 nothing found (or check's findings), 2 an error or a command
// line that cannot be run.
TEST_F(FilledDirectoryTest, ExitStatusTellsDoneNothingFoundAndErrorApart) {
  const struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"list"}, 0},
      {{"check"}, 0},
      {{"find", "smythe"}, 1},
      {{"show", "2"}, 1},
      {{"due", "--on", "01/01/30"}, 1},
      {{}, 2},
      {{"remove"}, 2},
      {{"list", "extra"}, 2},
      {{"show", "x"}, 2},
      {{"edit", "2", "City=X"}, 2},
      {{"import", "missing.csv"}, 2},
      {{"--completion", "zsh"}, 2},
  };
  for (const auto& c : cases) {
    const ProgramResult result = Clientdat(c.args);
    EXPECT_EQ(result.status, c.status)
        << (c.args.empty() ? "(none)" : c.args[0]) << ": " << result.err;
  }
}

// As git -C: every file the command names is found from DIR, and each -C
// from the one before.
TEST_F(FilledDirectoryTest, MinusCWorksOnAnotherDirectorysFiles) {
  std::filesystem::create_directories(dir_ / "shop" / "old");
  std::filesystem::rename(dir_ / "CLIENT.DAT", dir_ / "shop" / "CLIENT.DAT");
  dir_.Write("shop/more.csv", "ClientName\nBAKER\n");
  EXPECT_EQ(Clientdat({"-C", "shop", "import", "more.csv"}).status, 0);
  const ProgramResult listed = Clientdat({"-C", "shop", "list"});
  EXPECT_EQ(listed.out, "    1  SMITH\n    2  BAKER\n    3  M\u00dcLLER & SONS\n    4  JONES\n");
  EXPECT_EQ(Clientdat({"-C", "shop", "-C", "old", "export", "--output", "x.csv"}).status, 2)
      << "shop/old has no CLIENT.DAT";
  EXPECT_EQ(Clientdat({"-C", "", "-C", "shop", "export", "--output", "out.csv"}).status, 0);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "shop" / "out.csv"));
  ExpectRefused({"-C", "nowhere", "list"}, "clientdat: -C nowhere: no such directory\n");
  ExpectRefused({"-C", "shop/CLIENT.DAT", "list"}, "-C shop/CLIENT.DAT: not a directory");
  ExpectRefused({"-C"}, "-C needs a directory");
  ExpectRefused({"-C", "shop"}, "Usage: clientdat [-C DIR] COMMAND");
  EXPECT_THAT(Names(dir_.path()), ::testing::ElementsAre("shop"));
}

// --- show, delete ---------------------------------------------------------

TEST_F(FilledDirectoryTest, ShowPrintsOneClientLabelledAsTheRecordScreen) {
  const ProgramResult result = Clientdat({"show", "1"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "CLIENT #     : 1\n"
            "NAME:        :SMITH\n"
            "ADDRESS      :12 ELM ST\n"
            "CITY         :SPRINGFIELD\n"
            "ZIP CODE     :12345\n"
            "PHONE #      :555-0100\n"
            "QUOTED PRICE :$40\n"
            "DESCRIPTION  :MOW FRONT AND BACK\n"
            "DESCRIPTION  :\n"
            "DESTRIPTION  :\n"
            "DATE STARTED :1/2/91\n"
            "HOW OFTEN    :WEEKLY\n");
  ExpectRefused({"show", "2"}, "there is no client 2: its slot is free", 1);
  ExpectRefused({"show", "9"}, "there is no client 9 (CLIENT.DAT holds 4 records)", 1);
  ExpectRefused({"show", "x"}, "\"x\" is not a client number");
}

TEST_F(FilledDirectoryTest, DeleteBlanksTheSlotAsDaroduRemovesAClient) {
  const ProgramResult result = Clientdat({"delete", "3"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "deleted client 3 (M\u00dcLLER & SONS)\n");
  // 316 blanks, the file as long as before, no other client moved.
  EXPECT_EQ(dir_.Read("CLIENT.DAT"), Record(kSmith) + kFreeSlot + kFreeSlot + Record(kJones));
  // The first delete left blanks in slot 3, so a second one finds the slot free and must not
  // report success again.
  ExpectRefused({"delete", "3"}, "there is no client 3: its slot is free");
  ExpectRefused({"delete", "5"}, "there is no client 5");
  // The next addition takes the first free slot, as in darodu.
  ASSERT_EQ(Clientdat({"import", "-"}, "ClientName\nBAKER\nADAMS\n").status, 0);
  // BAKER goes to slot 2, free from the start, and ADAMS to slot 3, just emptied. JONES keeps
  // number 4 and the file does not grow.
  EXPECT_EQ(Clientdat({"list"}).out, "    1  SMITH\n    2  BAKER\n    3  ADAMS\n    4  JONES\n");
}

TEST_F(ClientdatTest, ExportWritesCsvWithFieldNamesAndQuoting) {
  const Client awkward{2, "SMITH, JOHN", "  12 ELM ST", "", "", "", "", "", "", "12\" PIPE", "",
                       ""};
  dir_.Write("CLIENT.DAT", kFreeSlot + Record(awkward));
  const ProgramResult result = Clientdat({"export"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "ClientNumber,ClientName,StreetAddress,City,Zip,Phone,QuotedPrice,DateStarted,"
            "HowOften,Description1,Description2,Description3\r\n"
            "2,\"SMITH, JOHN\",  12 ELM ST,,,,,,,\"12\"\" PIPE\",,\r\n");
}

TEST_F(FilledDirectoryTest, ExportToAFileButNeverOverTheDataFiles) {
  EXPECT_EQ(Clientdat({"export", "--output", "clients.csv"}).status, 0);
  // The file must hold the same bytes as standard output, with no change to the line ends.
  EXPECT_EQ(dir_.Read("clients.csv"), Clientdat({"export"}).out);

  const std::string before = dir_.Read("CLIENT.DAT");
  // The name is given with a leading "./", so comparing it with the plain text "CLIENT.DAT" would
  // not be enough to notice that both are the same file.
  ExpectRefused({"export", "--output", "./CLIENT.DAT"},
                "will not write the export over CLIENT.DAT");
  EXPECT_EQ(dir_.Read("CLIENT.DAT"), before);
}

TEST_F(ClientdatTest, ReadingCommandsNeedAClientFileAndCreateNone) {
  for (const char* command : {"list", "export", "check"}) {
    ExpectRefused({command}, "there is no CLIENT.DAT in this directory");
  }
  // find and edit are run apart from the loop because they need further arguments. Without those
  // they would be refused for another reason before they looked for the file.
  ExpectRefused({"find", "x"}, "there is no CLIENT.DAT");
  ExpectRefused({"edit", "1", "City=X"}, "there is no CLIENT.DAT");
  // Opening a missing file for reading must not create it as an empty one, which later commands
  // would take for a file without clients.
  EXPECT_TRUE(Names(dir_.path()).empty());
}

// --- import ---------------------------------------------------------------

TEST_F(FilledDirectoryTest, ExportThenImportIntoAnEmptyDirectoryKeepsEveryClient) {
  // Text that CSV quoting and the code page conversion must carry through.
  const Client awkward{
      5,  "\"BIG\" BOB, INC.", "1 \x01 WAY",           "A\xB1Z",     "",        "", "",
      "", "EVERY, DAY",        "LINE WITH \"QUOTES\"", "  INDENTED", "\x9B\x9C"};
  dir_.Write("CLIENT.DAT", dir_.Read("CLIENT.DAT") + Record(awkward));
  const ProgramResult exported = Clientdat({"export", "--output", "backup.csv"});
  ASSERT_EQ(exported.status, 0) << exported.err;

  TempDir empty;
  std::filesystem::copy_file(dir_ / "backup.csv", empty / "backup.csv");
  const ProgramResult imported =
      testing_support::RunProgram(CLIENTDAT_PROGRAM, {"import", "backup.csv"}, empty.path());
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.out, "added 4 clients\n");

  // The same clients, numbered by the slots they now occupy.
  Client muller = kMuller, jones = kJones;
  Client moved = awkward;
  muller.number = 2, jones.number = 3, moved.number = 4;
  EXPECT_EQ(empty.Read("CLIENT.DAT"),
            Record(kSmith) + Record(muller) + Record(jones) + Record(moved));
}

TEST_F(FilledDirectoryTest, ImportFillsFreeSlotsFirstAndAppendsTheRest) {
  const std::string csv =
      "city,CLIENTNAME,ClientNumber\n"  // any order, any case, a subset
      "NORTH HAVEN,BAKER,99\n"
      "\"SOUTH, HAVEN\",ADAMS,\n";
  const ProgramResult result = Clientdat({"import", "-"}, csv);
  EXPECT_EQ(result.status, 0) << result.err;

  // BAKER takes the free slot 2, so the 99 in the file has no effect without --keep-numbers.
  Client baker{2, "BAKER", "", "NORTH HAVEN", "", "", "", "", "", "", "", ""};
  // No free slot is left after BAKER, so ADAMS is appended as record 5. The empty ClientNumber in
  // that row is no fault here.
  Client adams{5, "ADAMS", "", "SOUTH, HAVEN", "", "", "", "", "", "", "", ""};
  EXPECT_EQ(dir_.Read("CLIENT.DAT"),
            Record(kSmith) + Record(baker) + Record(kMuller) + Record(kJones) + Record(adams));
}

TEST_F(FilledDirectoryTest, ImportWithABadRowWritesNothing) {
  const std::string good = "ClientName,City\nBAKER,X\n";
  // Enough clients before the bad row that some were written into the
  // file, past its end, before it was read.
  std::string many = good;
  for (int i = 0; i < 2000; ++i) many += "CLIENT " + std::to_string(i) + ",X\n";
  struct Case {
    std::string csv;
    std::string message;
  };
  const Case cases[] = {
      {many + "BAKER,Y\n", "clients.csv:2003: the name \"BAKER\" is also on line 2"},
      {many + "\"OPEN,X\n", "clients.csv:2003: a double quote that is never closed"},
      {good + "THIS NAME IS MUCH TOO LONG FOR ITS FIELD,X\n",
       "clients.csv:3: ClientName \"THIS NAME IS MUCH TOO LONG FOR ITS FIELD\" is longer than 30 "
       "characters; --fit stores \"THIS NAME IS MUCH TOO LONG FOR\""},
      {good + "ADAMS\n", "clients.csv:3: 1 field where the first row names 2"},
      {good + "ADAMS,\u20ac\n",
       "clients.csv:3: City \"\u20ac\" has a character (U+20AC) that code page 437 cannot hold; "
       "--fit "
       "drops it"},
      {good + "\"  \",X\n", "clients.csv:3: ClientName is empty"},
      {good + "\"ADAMS,X\n", "clients.csv:3: a double quote that is never closed"},
      {"ClientName,Town\nBAKER,X\n", "clients.csv:1: \"Town\" is not a field name"},
      {"City\nX\n", "clients.csv:1: the first row names no ClientName column"},
      {"", "clients.csv is empty"},
  };
  const std::string before = dir_.Read("CLIENT.DAT");
  for (const Case& c : cases) {
    dir_.Write("clients.csv", c.csv);
    const ProgramResult result = Clientdat({"import", "clients.csv"});
    EXPECT_EQ(result.status, 2) << c.message;
    EXPECT_THAT(result.err, HasSubstr(c.message));
    EXPECT_THAT(result.err, HasSubstr("nothing was imported")) << c.message;
    EXPECT_EQ(dir_.Read("CLIENT.DAT"), before) << c.message;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "DARODU.JNL")) << c.message;
  }
}

// Files as spreadsheets and editors save them: Windows-1252 with
// semicolons, CR line ends, tabs, another encoding named. Each lands as
// the same client; the guess of an encoding is told.
TEST_F(ClientdatTest, ImportReadsTheCsvOfOtherPrograms) {
  struct Case {
    const char* what;
    std::string csv;
    std::vector<std::string> options;
    std::string told;  // on standard error
  };
  const Case cases[] = {
      {"Windows-1252, semicolons",
       "ClientName;City\r\nM\xDCLLER;\"A;B\"\r\n",
       {},
       "clientdat: in.csv: not UTF-8, so read as Windows-1252 (--encoding names another)\n"},
      {"UTF-8 with a mark, CR alone",
       "\xEF\xBB\xBF"
       "ClientName,City\rM\xC3\x9CLLER,A;B\r",
       {},
       ""},
      {"tabs", "ClientName\tCity\nM\xC3\x9CLLER\tA;B\n", {}, ""},
      {"another encoding named, semicolons said",
       "ClientName;City\nM\x9ALLER;\"A;B\"\n",
       {"--encoding", "CP437", "--separator", ";"},
       ""},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(dir_ / "CLIENT.DAT");
    dir_.Write("in.csv", c.csv);
    std::vector<std::string> args = {"import"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("in.csv");
    const ProgramResult result = Clientdat(args);
    EXPECT_EQ(result.status, 0) << c.what << ": " << result.err;
    EXPECT_EQ(result.err, c.told) << c.what;
    const Client muller{1, "M\x9ALLER", "", "A;B", "", "", "", "", "", "", "", ""};
    EXPECT_EQ(dir_.Read("CLIENT.DAT"), Record(muller)) << c.what;
  }
  ExpectRefused({"import", "--separator", "|", "in.csv"},
                "--separator takes , or ; or tab, not \"|\"");
  ExpectRefused({"import", "--encoding", "NO-SUCH-CODE", "in.csv"},
                "unknown encoding \"NO-SUCH-CODE\" (iconv --list names those known)");
  dir_.Write("in.csv", "ClientName\r\nJOS\xC9\r\n\x81\r\n");
  ExpectRefused(
      {"import", "in.csv"},
      "in.csv:3: byte 81h is no character of WINDOWS-1252 (--encoding names the file's encoding); "
      "nothing was imported");
}

TEST_F(ClientdatTest, ImportReportsEveryBadRowAndCreatesNoFile) {
  dir_.Write("clients.csv", "ClientName,Zip\nA,123456\nB,1\nC,1234567\n");
  const ProgramResult result = Clientdat({"import", "clients.csv"});
  EXPECT_EQ(result.status, 2);
  EXPECT_THAT(result.err, HasSubstr("clients.csv:2: Zip \"123456\" is longer than 5 characters"));
  EXPECT_THAT(result.err, HasSubstr("clients.csv:4: Zip \"1234567\" is longer than 5 characters"));
  EXPECT_THAT(result.err, HasSubstr("2 bad rows in clients.csv; nothing was imported"));
  EXPECT_THAT(Names(dir_.path()), ::testing::ElementsAre("clients.csv"));
}

TEST_F(ClientdatTest, ImportRefusesToNumberPastTheLargestClientNumber) {
  // Record numbers are 16-bit: a full file has no slot left for client 32768.
  Client client = kJones;
  std::string full;
  for (int n = 1; n <= 32767; ++n) {
    client.number = static_cast<std::int16_t>(n);
    full += Record(client);
  }
  dir_.Write("CLIENT.DAT", full);
  const ProgramResult result = Clientdat({"import", "-"}, "ClientName\nBAKER\n");
  EXPECT_EQ(result.status, 2);
  EXPECT_THAT(result.err, HasSubstr("CLIENT.DAT would need 32768 records, more than 32767"));
  EXPECT_EQ(std::filesystem::file_size(dir_ / "CLIENT.DAT"), full.size());
}

TEST_F(FilledDirectoryTest, ImportRefusesNamesOnFileOrGivenTwiceNamingTheLines) {
  const std::string before = dir_.Read("CLIENT.DAT");
  dir_.Write("clients.csv",
             "ClientName,City\n"
             "BAKER,X\n"
             "SMITH,Y\n"     // on file as client 1
             "BAKER   ,Z\n"  // the same name once trailing blanks go
             "smith,W\n");   // case counts, as in darodu's search
  const ProgramResult result = Clientdat({"import", "clients.csv"});
  EXPECT_EQ(result.status, 2);
  EXPECT_THAT(result.err, HasSubstr("clients.csv:4: the name \"BAKER\" is also on line 2"));
  EXPECT_THAT(result.err,
              HasSubstr("clients.csv:3: the name \"SMITH\" is already on file (client 1)"));
  EXPECT_THAT(
      result.err,
      HasSubstr("1 bad row in clients.csv, and 1 clash with CLIENT.DAT; nothing was imported"));
  dir_.Write("clients.csv", "ClientName,City\nBAKER,X\nSMITH,Y\nJONES,Z\n");
  const ProgramResult on_file = Clientdat({"import", "clients.csv"});
  EXPECT_EQ(on_file.status, 2);
  EXPECT_THAT(on_file.err,
              HasSubstr("clients.csv:3: the name \"SMITH\" is already on file (client 1)"));
  EXPECT_THAT(on_file.err,
              HasSubstr("clients.csv:4: the name \"JONES\" is already on file (client 4)"));
  EXPECT_THAT(on_file.err,
              HasSubstr("2 clashes of clients.csv with CLIENT.DAT; nothing was imported"));
  EXPECT_EQ(dir_.Read("CLIENT.DAT"), before);
}

TEST_F(FilledDirectoryTest, ImportKeepingNumbersPutsEachClientIntoItsSlot) {
  dir_.Write("clients.csv", "ClientNumber,ClientName\n2,BAKER\n7,ADAMS\n");
  const ProgramResult result = Clientdat({"import", "--keep-numbers", "clients.csv"});
  EXPECT_EQ(result.status, 0) << result.err;
  const Client baker{2, "BAKER", "", "", "", "", "", "", "", "", "", ""};
  const Client adams{7, "ADAMS", "", "", "", "", "", "", "", "", "", ""};
  // Slots 5 and 6 between the end and client 7 are free slots, as darodu
  // leaves them.
  EXPECT_EQ(dir_.Read("CLIENT.DAT"), Record(kSmith) + Record(baker) + Record(kMuller) +
                                         Record(kJones) + kFreeSlot + kFreeSlot + Record(adams));

  const std::string before = dir_.Read("CLIENT.DAT");
  const struct {
    std::string csv;
    std::string message;
  } cases[] = {
      {"ClientNumber,ClientName\n3,CARTER\n",
       "clients.csv:2: client 3 is already on file (M\u00dcLLER & SONS)"},
      {"ClientNumber,ClientName\n8,CARTER\n8,DAVIS\n",
       "clients.csv:3: ClientNumber 8 is also the number on line 2"},
      {"ClientNumber,ClientName\n0,CARTER\n",
       "clients.csv:2: ClientNumber \"0\" is not a client number"},
      {"ClientNumber,ClientName\n,CARTER\n",
       "clients.csv:2: ClientNumber \"\" is not a client number"},
      {"ClientName\nCARTER\n", "clients.csv:1: --keep-numbers needs a ClientNumber column"},
  };
  for (const auto& c : cases) {
    dir_.Write("clients.csv", c.csv);
    const ProgramResult refused = Clientdat({"import", "--keep-numbers", "clients.csv"});
    EXPECT_EQ(refused.status, 2) << c.message;
    EXPECT_THAT(refused.err, HasSubstr(c.message));
    EXPECT_EQ(dir_.Read("CLIENT.DAT"), before) << c.message;
  }
}

// Export then import --keep-numbers gives back the same CLIENT.DAT byte for
// byte, through a real file of each format, free slots, formula-like
// names and all.
TEST_F(FilledDirectoryTest, ExportThenImportKeepingNumbersGivesBackTheSameFile) {
  const Client formulas{
      5,     "=SUM(A1)",    "+1 ROAD", "-CITY-",        "@1",
      "'-5", "-40.00",      "'=X",     "EVERY 2 WEEKS", "LINE; WITH \\ AND, COMMA",
      "",    "\x9A\xB3 END"};
  dir_.Write("CLIENT.DAT", dir_.Read("CLIENT.DAT") + Record(formulas));
  const std::string original = dir_.Read("CLIENT.DAT");
  for (const char* format : {"csv", "vcard"}) {
    const ProgramResult exported =
        Clientdat({"export", "--format", format, "--output", "clients.out"});
    ASSERT_EQ(exported.status, 0) << format << ": " << exported.err;
    TempDir empty;
    std::filesystem::copy_file(dir_ / "clients.out", empty / "clients.out");
    const ProgramResult imported = testing_support::RunProgram(
        CLIENTDAT_PROGRAM, {"import", "--format", format, "--keep-numbers", "clients.out"},
        empty.path());
    EXPECT_EQ(imported.status, 0) << format << ": " << imported.err;
    EXPECT_EQ(imported.out, "added 4 clients\n") << format;
    EXPECT_TRUE(empty.Read("CLIENT.DAT") == original) << format;
  }
}

// CSV is written straight from the stored bytes: each value here is put,
// byte for byte, in City (20 bytes) and Description3 (60, the last field of
// the record), and must come out as the UTF-8 text would be written.
TEST_F(ClientdatTest, CsvExportQuotesAndGuardsStoredBytesAsTheirText) {
  struct Case {
    std::string stored;  // padded with blanks to the field's width
    std::string field;   // as exported
  };
  const Case cases[] = {
      {"A,B", "\"A,B\""},
      {"  =X", "  =X"},                                          // no guard after a blank
      {std::string("A\0B\0\0", 5), "A B"},                       // zero bytes as blanks
      {"\x81,\"", "\"\xC3\xBC,\"\"\""},                          // u-umlaut, comma, quote
      {"\x0D\x0A\x7F", "\xE2\x99\xAA\xE2\x97\x99\xE2\x8C\x82"},  // glyphs, no line ends
      {"''", "''"},
      {"-", "'-"},
      {"=1,2", "\"'=1,2\""},
      {std::string(19, 'X') + ",", "\"" + std::string(19, 'X') + ",\""},  // comma at the edge
      {std::string(20, 'Y'), std::string(20, 'Y')},
  };
  const std::size_t city = 62, line3 = 256;
  const std::string head =
      "ClientNumber,ClientName,StreetAddress,City,Zip,Phone,QuotedPrice,DateStarted,"
      "HowOften,Description1,Description2,Description3\r\n";
  for (const Case& c : cases) {
    std::string record = Record({1, "NAME", "", "", "", "", "", "", "", "", "", ""});
    record.replace(city, c.stored.size(), c.stored);
    record.replace(line3, c.stored.size(), c.stored);
    dir_.Write("CLIENT.DAT", record);
    EXPECT_EQ(Clientdat({"export"}).out,
              head + "1,NAME,," + c.field + ",,,,,,,," + c.field + "\r\n")
        << c.field;
  }
  // A value that fills the last field to its end.
  std::string record = Record({1, "NAME", "", "", "", "", "", "", "", "", "", ""});
  record.replace(line3, 60, std::string(59, 'Z') + ",");
  dir_.Write("CLIENT.DAT", record);
  EXPECT_EQ(Clientdat({"export"}).out,
            head + "1,NAME,,,,,,,,,,\"" + std::string(59, 'Z') + ",\"\r\n");
}

TEST_F(ClientdatTest, CsvExportGuardsSpreadsheetsAndImportTakesTheGuardOff) {
  const Client awkward{
      1, "=HYPERLINK(\"x\")", "+1 ROAD", "-CITY", "@A", "'=B", "''+C", "'PLAIN", "A=B", "", "", ""};
  dir_.Write("CLIENT.DAT", Record(awkward));
  const std::string fields =
      "1,\"'=HYPERLINK(\"\"x\"\")\",'+1 ROAD,'-CITY,'@A,''=B,'''+C,'PLAIN,A=B,,,,";
  const std::string head =
      "ClientNumber,ClientName,StreetAddress,City,Zip,Phone,QuotedPrice,DateStarted,"
      "HowOften,Description1,Description2,Description3\r\n";
  EXPECT_EQ(Clientdat({"export"}).out, head + fields.substr(0, fields.size() - 4) + ",,,\r\n");
  const std::string raw = "1,\"=HYPERLINK(\"\"x\"\")\",+1 ROAD,-CITY,@A,'=B,''+C,'PLAIN,A=B,,,";
  EXPECT_EQ(Clientdat({"export", "--raw"}).out, head + raw + "\r\n");
  EXPECT_EQ(Clientdat({"export", "--bom"}).out, "\xEF\xBB\xBF" + Clientdat({"export"}).out);

  // A guarded export comes back as it was; a raw one, read raw, too.
  for (const std::vector<std::string>& way :
       {std::vector<std::string>{}, std::vector<std::string>{"--raw"}}) {
    std::vector<std::string> out_args = {"export", "--bom", "--output", "out.csv"};
    out_args.insert(out_args.end(), way.begin(), way.end());
    ASSERT_EQ(Clientdat(out_args).status, 0);
    TempDir empty;
    std::filesystem::copy_file(dir_ / "out.csv", empty / "out.csv");
    std::vector<std::string> in_args = {"import", "--keep-numbers", "out.csv"};
    in_args.insert(in_args.end(), way.begin(), way.end());
    const ProgramResult imported =
        testing_support::RunProgram(CLIENTDAT_PROGRAM, in_args, empty.path());
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_TRUE(empty.Read("CLIENT.DAT") == Record(awkward)) << (way.empty() ? "guarded" : "raw");
  }
}

TEST_F(ClientdatTest, VcardExportIsRfc6350Text) {
  const Client smith{2,           "SMITH, JOHN",
                     "12 ELM ST", "SPRINGFIELD",
                     "12345",     "555-0100",
                     "40.00",     "06/01/90",
                     "WEEKLY",    "MOW AND EDGE; BAG \\ HAUL",
                     "",          "TRIM EVERY HEDGE AROUND THE HOUSE AND THE GARAGE, THEN SWEEP"};
  dir_.Write("CLIENT.DAT", kFreeSlot + Record(smith));
  const ProgramResult result = Clientdat({"export", "--format", "vcard"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "BEGIN:VCARD\r\n"
            "VERSION:4.0\r\n"
            "UID;VALUE=text:darodu-client-2\r\n"
            "FN:SMITH\\, JOHN\r\n"
            "N:SMITH;JOHN;;;\r\n"
            "ADR:;;12 ELM ST;SPRINGFIELD;;12345;\r\n"
            "TEL:555-0100\r\n"
            "NOTE:MOW AND EDGE; BAG \\\\ HAUL\\n\\nTRIM EVERY HEDGE AROUND THE HOUSE AND THE "
            "GARAGE\\, THEN SWEEP\\nPRICE: 40.00\\nSTARTED: 06/01/90\\nHOW OFTEN: WEEKLY\r\n"
            "END:VCARD\r\n");
}

// vCards are written straight from the stored bytes: each value here is
// put byte for byte into the name and the street and must come out as its
// UTF-8 text escaped, as a text in FN, as a component in ADR, and in N
// split at a single comma only.
TEST_F(ClientdatTest, VcardExportEscapesStoredBytesAsTheirText) {
  struct Case {
    std::string stored;
    std::string fn, n, street;
  };
  const Case cases[] = {
      {"SMITH; SONS", "SMITH; SONS", "SMITH\\; SONS;;;;", "SMITH\\; SONS"},
      {"DOE, JANE, JR", "DOE\\, JANE\\, JR", "DOE\\, JANE\\, JR;;;;", "DOE\\, JANE\\, JR"},
      {", JANE", "\\, JANE", "\\, JANE;;;;", "\\, JANE"},
      {"M\x9ALLER, J\x94RG", "M\u00dcLLER\\, J\u00f6RG", "M\u00dcLLER;J\u00f6RG;;;",
       "M\u00dcLLER\\, J\u00f6RG"},
      {std::string("A\0B\\", 4), "A B\\\\", "A B\\\\;;;;", "A B\\\\"},
      {std::string(29, 'X') + ",", std::string(29, 'X') + "\\,", std::string(29, 'X') + "\\,;;;;",
       std::string(29, 'X') + "\\,"},
  };
  for (const Case& c : cases) {
    std::string record = Record({1, "", "", "", "", "", "", "", "", "", "", ""});
    record.replace(2, c.stored.size(), c.stored);
    record.replace(32, c.stored.size(), c.stored);
    dir_.Write("CLIENT.DAT", record);
    EXPECT_EQ(Clientdat({"export", "--format", "vcard"}).out,
              "BEGIN:VCARD\r\nVERSION:4.0\r\nUID;VALUE=text:darodu-client-1\r\nFN:" + c.fn +
                  "\r\nN:" + c.n + "\r\nADR:;;" + c.street + ";;;;\r\nEND:VCARD\r\n")
        << c.fn;
  }
  // Version 3.0 escapes a semicolon in every text.
  dir_.Write("CLIENT.DAT", Record({1, "A;B", "", "", "", "", "", "", "", "X;Y", "", ""}));
  EXPECT_EQ(Clientdat({"export", "--format", "vcard3"}).out,
            "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:darodu-client-1\r\nFN:A\\;B\r\nN:A\\;B;;;;\r\n"
            "NOTE:X\\;Y\r\nEND:VCARD\r\n");
}

// The vCards of phones (2.1 with quoted-printable text, 3.0 with a photo,
// e-mail and a country, 4.0), of abook and khard (their own exports) and
// of a contacts program with groups and folded lines. Plain import refuses
// each, naming every property it would have to change or drop, and ends
// with what --fit would do; --fit --dry-run says what --fit does and
// writes nothing; --fit imports every card, saying per card each property
// changed or dropped, and stores what the golden export shows.
TEST_F(ClientdatTest, VcardImportFitsTheCardsOfOtherProgramsAndSaysWhat) {
  const std::filesystem::path source = std::getenv("DARODU_SOURCE_DIR");
  const std::filesystem::path golden = source / "tests/clientdat/golden";
  for (const std::string name : {"phone-2.1", "phone-3.0", "phone-4.0", "abook-export",
                                 "khard-export", "from-another-program"}) {
    TempDir dir;
    const std::string file = name + ".vcf";
    std::filesystem::copy_file(source / "tests/clientdat/fixtures" / file, dir / file);
    const auto run = [&](std::vector<std::string> args) {
      args.insert(args.begin(), {"import", "--format", "vcard"});
      args.push_back(file);
      return testing_support::RunProgram(CLIENTDAT_PROGRAM, args, dir.path());
    };
    const ProgramResult refused = run({});
    EXPECT_EQ(refused.status, 2) << name;
    EXPECT_EQ(refused.out, "") << name;
    EXPECT_EQ(refused.err, ReadFile(golden / ("import-" + name + ".refused"))) << name;
    EXPECT_THAT(Names(dir.path()), ::testing::ElementsAre(file)) << name;

    std::string report = ReadFile(golden / ("import-" + name + ".fit"));
    const ProgramResult dry = run({"--fit", "--dry-run"});
    std::string would = report;
    const std::size_t last = would.rfind("imported ");
    would.replace(last, 9, "would import ");
    would.replace(would.find(", skipped", last), 9, ", skip");
    EXPECT_EQ(dry.status, 0) << name << ": " << dry.err;
    EXPECT_EQ(dry.out, would) << name;
    EXPECT_THAT(Names(dir.path()), ::testing::ElementsAre(file)) << name;

    const ProgramResult fitted = run({"--fit"});
    EXPECT_EQ(fitted.status, 0) << name << ": " << fitted.err;
    EXPECT_EQ(fitted.err, "") << name;
    EXPECT_EQ(fitted.out, report) << name;
    EXPECT_EQ(testing_support::RunProgram(CLIENTDAT_PROGRAM, {"export"}, dir.path()).out,
              ReadFile(golden / ("import-" + name + ".csv")))
        << name;
  }
}

// Under --fit a card that cannot be stored is skipped, with its reason
// at the end; the others are imported.
TEST_F(FilledDirectoryTest, ImportFitSkipsWhatCannotBeStoredAndSaysWhy) {
  dir_.Write("cards.vcf",
             "BEGIN:VCARD\nVERSION:3.0\nFN:SMITH\nEND:VCARD\n"  // on file as client 1
             "BEGIN:VCARD\nVERSION:3.0\nFN:BAKER\nEND:VCARD\n"
             "BEGIN:VCARD\nVERSION:3.0\nEMAIL:x@example.org\nEND:VCARD\n"  // no name
             "BEGIN:VCARD\nVERSION:3.0\nFN:\u0418\u0432\u0430\u043d\nEND:VCARD\n"
             "BEGIN:VCARD\nVERSION:3.0\nFN:BAKER\nEND:VCARD\n"
             "BEGIN:VCARD\nVERSION:3.0\nFN:ADAMS\n");
  const std::string before = dir_.Read("CLIENT.DAT");
  const ProgramResult result = Clientdat({"import", "--format", "vcard", "--fit", "cards.vcf"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "imported 1, skipped 5\n"
            "  cards.vcf:3: the name \"SMITH\" is already on file (client 1)\n"
            "  cards.vcf:9: the card has no name (FN, N or ORG)\n"
            "  cards.vcf:15: FN has a character (U+0418) that code page 437 cannot hold "
            "(\"\u0418\u0432\u0430\u043d\"), and a client needs a name\n"
            "  cards.vcf:19: the name \"BAKER\" is also on line 7\n"
            "  cards.vcf:21: the card is never ended (END:VCARD)\n");
  const Client baker{2, "BAKER", "", "", "", "", "", "", "", "", "", ""};
  EXPECT_EQ(dir_.Read("CLIENT.DAT"), before.substr(0, 316) + Record(baker) + before.substr(632));
}

// --- due ------------------------------------------------------------------

TEST_F(ClientdatTest, DueListsNextServicesSoonestFirstAndTheUnreadableApart) {
  const auto client = [](std::int16_t n, std::string name, std::string date, std::string often) {
    return Record({n, name, "", "", "", "", "", date, often, "", "", ""});
  };
  dir_.Write("CLIENT.DAT",
             client(1, "SMITH", "06/01/90", "WEEKLY") + client(2, "ADAMS", "12/14/26", "weekly") +
                 client(3, "BAKER", "09/21/26", "EVERY 3 MONTHS") +
                 client(4, "CARTER", "01/01/90", "AS NEEDED") +
                 client(5, "DAVIS", "SPRING", "MONTHLY") + kFreeSlot +
                 client(7, "EVANS", "12/25/99", "YEARLY") +
                 client(8, "FOX", "01/15/24", "BIMONTHLY") + client(9, "GRAY", "01/05/27", "MO"));
  const std::string unreadable =
      "Cannot tell when these are due (the text that could not be read):\n"
      "    4  CARTER: HOW OFTEN \"AS NEEDED\"\n"
      "    5  DAVIS: DATE STARTED \"SPRING\"\n"
      "    8  FOX: HOW OFTEN \"BIMONTHLY\"\n";
  const struct {
    std::vector<std::string> args;
    std::string listed;
  } cases[] = {
      {{"due", "--on", "12/21/26"},
       "12/21/2026      2  ADAMS  (weekly)\n"
       "12/21/2026      3  BAKER  (EVERY 3 MONTHS)\n"},
      {{"due", "--on", "2026-12-21", "--within", "7"},
       "12/21/2026      2  ADAMS  (weekly)\n"
       "12/21/2026      3  BAKER  (EVERY 3 MONTHS)\n"
       "12/25/2026      1  SMITH  (WEEKLY)\n"
       "12/25/2026      7  EVANS  (YEARLY)\n"},
      {{"due", "--on", "12/22/26", "--within", "20"},
       "12/25/2026      1  SMITH  (WEEKLY)\n"
       "12/25/2026      7  EVANS  (YEARLY)\n"
       "12/28/2026      2  ADAMS  (weekly)\n"
       "01/05/2027      9  GRAY  (MO)\n"},
  };
  for (const auto& c : cases) {
    const ProgramResult result = Clientdat(c.args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, c.listed + "\n" + unreadable) << c.args[2];
  }
  // Nobody due: status 1, as find's when nothing matches.
  const ProgramResult nobody = Clientdat({"due", "--on", "12/22/26"});
  EXPECT_EQ(nobody.status, 1);
  EXPECT_EQ(nobody.out, unreadable);

  // For scripts: the same clients with the date first, in ISO form; those
  // without a schedule are told on standard error.
  const auto row = [](const char* next, const char* n, const char* name, const char* date,
                      const char* often) {
    return std::string(next) + "\t" + n + "\t" + name + "\t\t\t\t\t\t" + date + "\t" + often +
           "\t\t\t\n";
  };
  const std::vector<std::string> span{"due", "--on", "12/22/26", "--within", "20", "--format"};
  std::vector<std::string> args = span;
  args.push_back("tsv");
  const ProgramResult tsv = Clientdat(args);
  EXPECT_EQ(tsv.status, 0);
  EXPECT_EQ(tsv.out,
            "NextService\tClientNumber\tClientName\tStreetAddress\tCity\tZip\tPhone\t"
            "QuotedPrice\tDateStarted\tHowOften\tDescription1\tDescription2\t"
            "Description3\n" +
                row("2026-12-25", "1", "SMITH", "06/01/90", "WEEKLY") +
                row("2026-12-25", "7", "EVANS", "12/25/99", "YEARLY") +
                row("2026-12-28", "2", "ADAMS", "12/14/26", "weekly") +
                row("2027-01-05", "9", "GRAY", "01/05/27", "MO"));
  EXPECT_EQ(
      tsv.err,
      "clientdat: warning: cannot tell when client 4 (CARTER) is due: HOW OFTEN \"AS NEEDED\"\n"
      "clientdat: warning: cannot tell when client 5 (DAVIS) is due: DATE STARTED \"SPRING\"\n"
      "clientdat: warning: cannot tell when client 8 (FOX) is due: HOW OFTEN \"BIMONTHLY\"\n");
  args.back() = "json";
  const nlohmann::json due = nlohmann::json::parse(Clientdat(args).out);
  std::vector<std::string> dates;
  for (const nlohmann::json& one : due) dates.push_back(one["NextService"]);
  EXPECT_EQ(dates,
            (std::vector<std::string>{"2026-12-25", "2026-12-25", "2026-12-28", "2027-01-05"}));

  ExpectRefused({"due", "--on", "12/32/26"}, "--on \"12/32/26\" is not a date");
  ExpectRefused({"due", "--within", "-1"}, "--within \"-1\" is not a number of days");
  ExpectRefused({"due", "--format", "ics", "--within", "7"}, "it takes no --on or --within");
}

// --- backup, restore ------------------------------------------------------

TEST_F(FilledDirectoryTest, BackupAndRestorePutBothFilesBackWhole) {
  // FilledDirectoryTest writes only CLIENT.DAT. This command adds the CFG.DAT that makes the
  // backup consist of two files.
  ASSERT_EQ(Clientdat({"header", "ACME", "", "", ""}).status, 0);
  const std::string client = dir_.Read("CLIENT.DAT"), config = dir_.Read("CFG.DAT");
  std::filesystem::create_directory(dir_ / "backups");
  const ProgramResult backup = Clientdat({"backup", "backups"});
  ASSERT_EQ(backup.status, 0) << backup.err;
  // The names are sorted, so the copy of CFG.DAT is at index 0 and that of CLIENT.DAT at index 1.
  // The lines below rely on this order.
  std::vector<std::string> copies = Names(dir_ / "backups");
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_THAT(copies[0], ::testing::MatchesRegex("CFG-[0-9]{8}-[0-9]{6}\\.DAT"));
  EXPECT_THAT(copies[1], ::testing::MatchesRegex("CLIENT-[0-9]{8}-[0-9]{6}\\.DAT"));
  // The program reports the client file first, the reverse of the sorted names.
  EXPECT_EQ(backup.out, "wrote backups/" + copies[1] + "\nwrote backups/" + copies[0] + "\n");
  EXPECT_EQ(dir_.Read("backups/" + copies[1]), client);
  EXPECT_EQ(dir_.Read("backups/" + copies[0]), config);

  ASSERT_EQ(Clientdat({"delete", "1"}).status, 0);
  // Both files are changed before the restore, so that equal contents afterwards can only come
  // from the copies. --force is needed because CFG.DAT already holds a line.
  ASSERT_EQ(Clientdat({"header", "--force", "OTHER", "", "", ""}).status, 0);
  const ProgramResult restored =
      Clientdat({"restore", "backups/" + copies[1], "backups/" + copies[0]});
  EXPECT_EQ(restored.status, 0) << restored.err;
  // CFG.DAT is reported first although its copy was given last, so the output does not follow the
  // order of the arguments. Only the client file comes with a count, 3 clients in 4 records, as
  // the free slot is restored too.
  EXPECT_EQ(restored.out, "restored CFG.DAT from backups/" + copies[0] +
                              "\nrestored CLIENT.DAT from backups/" + copies[1] +
                              " (3 clients in 4 records)\n");
  EXPECT_EQ(dir_.Read("CLIENT.DAT"), client);
  EXPECT_EQ(dir_.Read("CFG.DAT"), config);
  EXPECT_THAT(Names(dir_.path()), ::testing::ElementsAre("CFG.DAT", "CLIENT.DAT", "backups"));
}

TEST_F(FilledDirectoryTest, BackupMakesAMissingFolderAndNamesWhatItWrote) {
  ASSERT_EQ(Clientdat({"header", "ACME", "", "", ""}).status, 0);
  // An absolute folder, as "clientdat backup ~/lawns-backups" gives it.
  const std::filesystem::path into = dir_.path() / "backups";
  const ProgramResult backup = Clientdat({"backup", into.string()});
  ASSERT_EQ(backup.status, 0) << backup.err;
  const std::vector<std::string> copies = Names(into);
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(backup.out, "wrote " + (into / copies[1]).string() + "\nwrote " +
                            (into / copies[0]).string() + "\n");

  dir_.Write("notes", "");
  ExpectRefused({"backup", "notes"}, "notes is not a directory");
  ExpectRefused({"backup", "old/backups"}, "cannot make old/backups: there is no directory old");
  std::filesystem::remove(dir_ / "CLIENT.DAT");
  ExpectRefused({"backup", "empty"}, "there is no CLIENT.DAT");
  EXPECT_THAT(Names(dir_.path()), ::testing::ElementsAre("CFG.DAT", "backups", "notes"));
}

TEST_F(FilledDirectoryTest, RestoreRefusesACopyThatCheckFindsFaultWith) {
  const std::string before = dir_.Read("CLIENT.DAT");
  dir_.Write("CLIENT-damaged.DAT", Record(kSmith) + Record(kSmith).substr(0, 100));
  dir_.Write("CLIENT-renumbered.DAT", Record(kMuller));
  dir_.Write("CFG-short.DAT", "ACME");
  dir_.Write("smith.bak", Record(kSmith));
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"restore", "CLIENT-damaged.DAT"},
       "CLIENT-damaged.DAT is 416 bytes long, not a whole number of 316-byte records"},
      {{"restore", "CLIENT-renumbered.DAT"},
       "client 1 (M\u00dcLLER & SONS) has the client number 3, not its slot number"},
      {{"restore", "CFG-short.DAT"}, "CFG-short.DAT is 4 bytes long, not a copy of CFG.DAT"},
      {{"restore", "smith.bak"}, "its name starts with neither CLIENT nor CFG"},
      {{"restore", "CLIENT-gone.DAT"}, "there is no CLIENT-gone.DAT"},
  };
  for (const auto& c : cases) {
    const ProgramResult result = Clientdat(c.args);
    EXPECT_EQ(result.status, 2) << c.message;
    EXPECT_THAT(result.err, HasSubstr(c.message));
    EXPECT_EQ(dir_.Read("CLIENT.DAT"), before) << c.message;
  }
}

// --- edit -----------------------------------------------------------------

TEST_F(FilledDirectoryTest, EditChangesFieldsInPlace) {
  const ProgramResult result =
      Clientdat({"edit", "3", "city=CAPITAL CITY", "Phone=555-0123", "Description1=A=B, C"});
  EXPECT_EQ(result.status, 0) << result.err;
  Client edited = kMuller;
  edited.city = "CAPITAL CITY", edited.phone = "555-0123", edited.line1 = "A=B, C";
  EXPECT_EQ(dir_.Read("CLIENT.DAT"), Record(kSmith) + kFreeSlot + Record(edited) + Record(kJones));
}

TEST_F(FilledDirectoryTest, EditRefusesBadChangesAndWritesNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"edit", "2", "City=X"}, "there is no client 2: its slot is free"},
      {{"edit", "5", "City=X"}, "there is no client 5 (CLIENT.DAT holds 4 records)"},
      {{"edit", "0", "City=X"}, "\"0\" is not a client number"},
      {{"edit", "1", "Town=X"}, "\"Town\" is not a field name"},
      {{"edit", "1", "City"}, "\"City\" is not FIELD=VALUE"},
      {{"edit", "1", "ClientNumber=7"}, "ClientNumber is the client's slot and cannot be changed"},
      {{"edit", "1", "ClientName="}, "ClientName cannot be empty"},
      {{"edit", "1", "ClientName=JONES  "}, "the name \"JONES\" is already on file (client 4)"},
      {{"edit", "1", "Zip=123456"}, "Zip is longer than 5 characters"},
      {{"edit", "1", "City=A", "City=B"}, "City is given twice"},
      {{"edit", "1"}, "edit needs a client number and FIELD=VALUE"},
  };
  const std::string before = dir_.Read("CLIENT.DAT");
  for (const Case& c : cases) {
    ExpectRefused(c.args, c.message);
    EXPECT_EQ(dir_.Read("CLIENT.DAT"), before) << c.message;
  }
}

// --- beside other programs ------------------------------------------------

// Another program's hold of the data files' lock, as darodu and clientdat
// take it: open file description locks on CLIENT.DAT's bytes 1 GiB and
// 1 GiB + 1 (F_RDLCK: reading, F_WRLCK: a writer at work).
base::UniqueFd HoldLock(const std::filesystem::path& file, short type) {
  base::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = off_t{1} << 30;
  lock.l_len = 2;
  EXPECT_EQ(::fcntl(fd.get(), F_OFD_SETLK, &lock), 0);
  return fd;
}

TEST_F(FilledDirectoryTest, CommandsShareTheLockWithReadersAndWaitForAWriter) {
  const std::string before = dir_.Read("CLIENT.DAT");
  dir_.Write("CFG.DAT", "     ACME" + std::string(116, ' '));
  dir_.Write("clients.csv", "ClientName\nBAKER\n");
  std::filesystem::create_directory(dir_ / "backups");
  ::setenv("DARODU_LOCK_TIMEOUT", "0.2", 1);
  const std::vector<std::vector<std::string>> readers = {
      {"list"}, {"show", "1"}, {"check"}, {"export"}, {"header"}, {"backup", "backups"}};
  const std::vector<std::vector<std::string>> writers = {{"import", "clients.csv"},
                                                         {"edit", "1", "City=X"},
                                                         {"delete", "1"},
                                                         {"header", "--force", "A", "B", "C", "D"}};
  constexpr char kInUse[] = "CLIENT.DAT is in use by another darodu or clientdat";
  {
    // Beside a reader, reading goes on; a change waits for it, and past the
    // wait is refused with nothing written.
    const base::UniqueFd reader = HoldLock(dir_ / "CLIENT.DAT", F_RDLCK);
    for (const auto& args : readers) EXPECT_EQ(Clientdat(args).status, 0) << args[0];
    for (const auto& args : writers) {
      ExpectRefused(args, std::string(kInUse) + " (clientdat_test, process " +
                              std::to_string(::getpid()) + "); nothing was written");
    }
  }
  {
    // While a change is made, nobody reads.
    const base::UniqueFd writer = HoldLock(dir_ / "CLIENT.DAT", F_WRLCK);
    for (const auto& args : readers) ExpectRefused(args, kInUse);
  }
  EXPECT_EQ(dir_.Read("CLIENT.DAT"), before);
  ::unsetenv("DARODU_LOCK_TIMEOUT");

  // Within the wait, a holder that lets go lets the command through.
  std::optional<base::UniqueFd> writer(HoldLock(dir_ / "CLIENT.DAT", F_WRLCK));
  std::thread letting_go([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    writer.reset();
  });
  const ProgramResult imported = Clientdat({"import", "clients.csv"});
  letting_go.join();
  EXPECT_EQ(imported.status, 0) << imported.err;
}

// --- all or nothing -------------------------------------------------------

// n clients, numbered 1 to n, as CLIENT.DAT holds them.
std::string Clients(int n) {
  std::string bytes;
  Client client = kJones;
  for (int i = 1; i <= n; ++i) {
    client.number = static_cast<std::int16_t>(i);
    // Each client needs a name of its own. Names that repeat would be reported by check, and the
    // index makes it possible to tell the records apart.
    client.name = "CLIENT " + std::to_string(i);
    bytes += Record(client);
  }
  return bytes;
}

std::string ImportRows(int n) {
  std::string csv = "ClientName,City\n";
  // The names start with NEW, so they cannot clash with those that Clients gives. Otherwise the
  // import would be refused for its names before it came to write anything.
  for (int i = 1; i <= n; ++i) csv += "NEW " + std::to_string(i) + ",NORTH HAVEN\n";
  return csv;
}

TEST_F(ClientdatTest, AFullDiskChangesNothingAndAllowsARetry) {
  TempDir mount_point;
  SmallFileSystem small(mount_point.path(), "128k");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs (" << small.why_not() << ")";
  const std::filesystem::path& disk = small.path();
  // 414 records (130,824 bytes) fill the disk's 32 pages: not even the
  // journal of a change fits.
  const std::string before = Clients(414);
  WriteFile(disk / "CLIENT.DAT", before);
  dir_.Write("clients.csv", ImportRows(5));
  const std::string csv = (dir_ / "clients.csv").string();
  struct Case {
    std::vector<std::string> args;
  };
  const Case cases[] = {{{"import", csv}}, {{"edit", "3", "City=SOUTH HAVEN"}}, {{"delete", "3"}}};
  for (const Case& c : cases) {
    const ProgramResult result = testing_support::RunProgram(CLIENTDAT_PROGRAM, c.args, disk);
    EXPECT_EQ(result.status, 2) << c.args[0];
    EXPECT_EQ(result.err, "clientdat: CLIENT.DAT: the disk is full; nothing was changed\n")
        << c.args[0];
    EXPECT_TRUE(ReadFile(disk / "CLIENT.DAT") == before) << c.args[0] << " changed the file";
    EXPECT_THAT(Names(disk), ::testing::ElementsAre("CLIENT.DAT")) << c.args[0];
  }

  // With room again, the same import adds its clients once.
  ASSERT_TRUE(small.Grow("1m"));
  const ProgramResult retried =
      testing_support::RunProgram(CLIENTDAT_PROGRAM, {"import", csv}, disk);
  EXPECT_EQ(retried.out, "added 5 clients\n") << retried.err;
  EXPECT_EQ(ReadFile(disk / "CLIENT.DAT").size(), before.size() + 5 * 316);
  EXPECT_THAT(Names(disk), ::testing::ElementsAre("CLIENT.DAT"));
}

TEST_F(ClientdatTest, AFileSizeLimitChangesNothing) {
  // 9 clients are 2,844 bytes, under a limit of 3,072 (6 blocks of 512);
  // a tenth would pass it.
  const std::string before = Clients(9);
  dir_.Write("CLIENT.DAT", before);
  dir_.Write("clients.csv", ImportRows(1));
  const ProgramResult result = testing_support::RunProgram(
      "/bin/sh",
      {"-c", "ulimit -f 6 && exec \"$0\" \"$@\"", CLIENTDAT_PROGRAM, "import", "clients.csv"},
      dir_.path());
  EXPECT_EQ(result.status, 2) << "ended by a signal: SIGXFSZ is not ignored";
  EXPECT_EQ(
      result.err,
      "clientdat: CLIENT.DAT: the file-size limit is reached (ulimit -f); nothing was changed\n");
  EXPECT_TRUE(dir_.Read("CLIENT.DAT") == before) << "the file was changed";
  EXPECT_THAT(Names(dir_.path()), ::testing::ElementsAre("CLIENT.DAT", "clients.csv"));
}

TEST_F(FilledDirectoryTest, AnExportToAFullDeviceSaysSo) {
  const ProgramResult result = Clientdat({"export", "--output", "/dev/full"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "clientdat: cannot write /dev/full: the disk is full\n");
}

TEST_F(ClientdatTest, ASymlinkedClientFileIsReplacedWhereItPoints) {
  TempDir elsewhere;
  // The file has another name and lies in another directory, so the test can tell whether the
  // program works on the link or on its target.
  elsewhere.Write("clients.bin", Record(kSmith));
  std::filesystem::create_symlink(elsewhere / "clients.bin", dir_ / "CLIENT.DAT");
  dir_.Write("clients.csv", "ClientName\nBAKER\n");

  ASSERT_EQ(Clientdat({"import", "clients.csv"}).status, 0);
  // Both kinds of change are made one after the other, because each replaces the file and either
  // of them could lose the link.
  ASSERT_EQ(Clientdat({"edit", "1", "City=CAPITAL CITY"}).status, 0);
  Client smith = kSmith;
  smith.city = "CAPITAL CITY";
  const Client baker{2, "BAKER", "", "", "", "", "", "", "", "", "", ""};
  EXPECT_EQ(elsewhere.Read("clients.bin"), Record(smith) + Record(baker));
  // Renaming a new copy onto the name CLIENT.DAT would put a regular file in place of the link and
  // leave the target with the old data. The program has to resolve the link first.
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "CLIENT.DAT"));
  EXPECT_EQ(std::filesystem::read_symlink(dir_ / "CLIENT.DAT"), elsewhere / "clients.bin");
  EXPECT_THAT(Names(dir_.path()), ::testing::ElementsAre("CLIENT.DAT", "clients.csv"));
  // No unfinished copy may stay beside the target either.
  EXPECT_THAT(Names(elsewhere.path()), ::testing::ElementsAre("clients.bin"));
}

// Starts clientdat without waiting for it, its output to out (by default
// nowhere).
pid_t Start(const std::vector<std::string>& args, const std::filesystem::path& dir, int out = -1) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<std::string> storage{CLIENTDAT_PROGRAM};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, CLIENTDAT_PROGRAM, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// A reader of the output slower than the command (a pager, a pipe not yet
// read) keeps no writer waiting, and what it reads is the file as it was
// when the command began.
TEST_F(ClientdatTest, ASlowReaderOfTheOutputKeepsNobodyWaiting) {
  dir_.Write("CLIENT.DAT", Clients(3000));
  ASSERT_EQ(Clientdat({"export", "--format", "vcard", "--output", "before.vcf"}).status, 0);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const base::UniqueFd from(ends[0]);
  base::UniqueFd to(ends[1]);
  const pid_t pid = Start({"export", "--format", "vcard"}, dir_.path(), to.get());
  ASSERT_GT(pid, 0);
  to.Close();
  // Its first bytes: the export is under way, the pipe soon full.
  pollfd ready{from.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 10000), 1);

  const ProgramResult edit = Clientdat({"edit", "1", "City=NORTH HAVEN"});
  EXPECT_EQ(edit.status, 0) << edit.err;
  std::string read;
  char chunk[64 * 1024];
  for (ssize_t got; (got = ::read(from.get(), chunk, sizeof chunk)) > 0;) {
    read.append(chunk, static_cast<std::size_t>(got));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(read == dir_.Read("before.vcf")) << "the export is not the file it began with";
}

TEST_F(ClientdatTest, AKilledImportLeavesTheOldFileOrTheNew) {
  const std::string before = Clients(3000);
  dir_.Write("clients.csv", ImportRows(3000));
  TempDir done;
  done.Write("CLIENT.DAT", before);
  std::filesystem::copy_file(dir_ / "clients.csv", done / "clients.csv");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(
      testing_support::RunProgram(CLIENTDAT_PROGRAM, {"import", "clients.csv"}, done.path()).status,
      0);
  const auto whole_run = std::chrono::steady_clock::now() - start;
  const std::string after = done.Read("CLIENT.DAT");

  // Killed at moments spread over a whole run, and once more after it.
  constexpr int kKills = 24;
  int old_seen = 0;
  for (int k = 0; k <= kKills; ++k) {
    dir_.Write("CLIENT.DAT", before);
    const pid_t pid = Start({"import", "clients.csv"}, dir_.path());
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(whole_run * k / kKills);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A killed run may leave its journal: the next command that opens the
    // file puts the old records back.
    ASSERT_EQ(Clientdat({"list"}).status, 0) << "kill " << k;
    const std::string now = dir_.Read("CLIENT.DAT");
    EXPECT_TRUE(now == before || now == after) << "kill " << k << ": " << now.size() << " bytes";
    old_seen += now == before;
    EXPECT_THAT(Names(dir_.path()), ::testing::ElementsAre("CLIENT.DAT", "clients.csv")) << k;
  }
  EXPECT_GT(old_seen, 0);
}

// --- check ----------------------------------------------------------------

TEST_F(FilledDirectoryTest, CheckPassesAHealthyFile) {
  const ProgramResult result = Clientdat({"check"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "no problems found (3 clients in 4 records)\n");
}

TEST_F(ClientdatTest, CheckReportsDamage) {
  Client renumbered = kJones;
  // Any number other than 3 would do, as this record goes into slot 3.
  renumbered.number = 8224;
  Client second_smith = kSmith;
  // Its number is set to the slot it takes, so the repeated name is the only fault of this record.
  second_smith.number = 4;
  dir_.Write("CLIENT.DAT", Record(kSmith) + kFreeSlot + Record(renumbered) + Record(second_smith) +
                               std::string(100, 'x'));
  const ProgramResult result = Clientdat({"check"});
  EXPECT_EQ(result.status, 1);
  // Four records and 100 bytes make 1364. The partial record does not stop the check: the four
  // whole ones are still examined, and the report goes on to numbers and then to names.
  EXPECT_EQ(result.out,
            "CLIENT.DAT is 1364 bytes long, not a whole number of 316-byte records "
            "(4 records and 100 bytes more)\n"
            "client 3 (JONES) has the client number 8224, not its slot number\n"
            "the name \"SMITH\" is used by clients 1, 4 (darodu's search finds only the first)\n");
}

TEST_F(ClientdatTest, ZeroFilledRecordsAreReportedNotExported) {
  // darodu takes a slot of zero bytes as used, but nobody can find it.
  dir_.Write("CLIENT.DAT", Record(kSmith) + std::string(316, '\0'));
  const ProgramResult listed = Clientdat({"list"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, "    1  SMITH\n");
  EXPECT_THAT(listed.err, HasSubstr("warning: client 2 has a name of zero bytes"));
  // A row for client 2 would start with "2," after a line end. Searching for both together avoids
  // a match on a 2 inside some other value.
  EXPECT_THAT(Clientdat({"export"}).out, ::testing::Not(HasSubstr("\n2,")));

  const ProgramResult checked = Clientdat({"check"});
  EXPECT_EQ(checked.status, 1);
  // One slot gives two reports, because its number is read from zero bytes too and comes out as 0
  // instead of 2.
  EXPECT_EQ(checked.out,
            "client 2 has a name of zero bytes: darodu takes its slot as used, yet no search "
            "can find it\n"
            "client 2 has the client number 0, not its slot number\n");
  // Editing the name repairs the record.
  EXPECT_EQ(Clientdat({"edit", "2", "ClientName=FOUND"}).status, 0);
  EXPECT_THAT(Clientdat({"list"}).out, HasSubstr("    2  FOUND\n"));
}

// --- a file of many windows -------------------------------------------------

// The reading commands go through CLIENT.DAT a read-ahead window (about 400
// records) at a time. Free slots on either side of a window's edge and
// outputs larger than any buffer: every client comes once, in slot order,
// from its own record, an export reads back into the same file, and check
// finds a name used twice windows apart.
TEST_F(ClientdatTest, AFileOfManyWindowsIsReadWholeAndInOrder) {
  constexpr int kCount = 2000;
  const std::set<int> free_slots = {414, 415, 829, kCount};
  const char* const cities[] = {"SPRINGFIELD", "SHELBYVILLE", "OGDENVILLE"};
  std::string file, listed;
  for (int n = 1; n <= kCount; ++n) {
    if (free_slots.contains(n)) {
      file += kFreeSlot;
      continue;
    }
    const std::string number = std::to_string(n);
    const std::string name = "CLIENT " + number;
    file += Record({static_cast<std::int16_t>(n), name, number + " ELM ST", cities[n % 3],
                    std::to_string(10000 + n), "555-" + number, "$" + number, "1/2/91", "WEEKLY",
                    "MOW, TRIM; EDGE " + number, n % 2 ? "" : "RAKE", "END " + number});
    listed += std::string(5 - number.size(), ' ') + number + "  " + name + "\n";
  }
  dir_.Write("CLIENT.DAT", file);

  const ProgramResult list = Clientdat({"list"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_TRUE(list.out == listed) << "list differs";
  for (const char* format : {"csv", "vcard"}) {
    ASSERT_EQ(Clientdat({"export", "--format", format, "--output", "clients.out"}).status, 0);
    EXPECT_TRUE(Clientdat({"export", "--format", format}).out == dir_.Read("clients.out"))
        << format << ": standard output and the file differ";
    TempDir empty;
    std::filesystem::copy_file(dir_ / "clients.out", empty / "clients.out");
    const ProgramResult imported = testing_support::RunProgram(
        CLIENTDAT_PROGRAM, {"import", "--format", format, "--keep-numbers", "clients.out"},
        empty.path());
    EXPECT_EQ(imported.status, 0) << format << ": " << imported.err;
    // The last slot was free: the file read back ends before it.
    EXPECT_TRUE(empty.Read("CLIENT.DAT") == file.substr(0, file.size() - 316)) << format;
  }

  EXPECT_EQ(Clientdat({"check"}).out, "no problems found (1996 clients in 2000 records)\n");
  Client again = kJones;
  again.number = 1900;
  again.name = "CLIENT 3";
  dir_.Write("CLIENT.DAT", file.replace(1899 * 316, 316, Record(again)));
  const ProgramResult check = Clientdat({"check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out,
            "the name \"CLIENT 3\" is used by clients 3, 1900 (darodu's search finds only the "
            "first)\n");
}

// --- output kept byte for byte ---------------------------------------------

std::string Golden(const std::string& name) {
  // Outside the usual test run the variable may be unset, and the path then starts from the
  // current directory.
  const char* source = std::getenv("DARODU_SOURCE_DIR");
  const std::filesystem::path path =
      std::filesystem::path(source != nullptr ? source : ".") / "tests/clientdat/golden" / name;
  std::ifstream file(path, std::ios::binary);
  // ASSERT macros return without a value and cannot be used in a function that returns a string.
  // An unreadable file is therefore recorded as a failure here, and the caller goes on with an
  // empty string.
  EXPECT_TRUE(file) << "cannot read " << path;
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A file with free slots, a nameless slot, code page 437 letters and
// glyphs, zero bytes inside fields, quotes, commas, full-width fields, a
// renumbered client, a name used twice and a partial last record: each
// reading command prints exactly what the files beside it hold.
TEST_F(ClientdatTest, ReadingCommandsKeepTheirOutputByteForByte) {
  dir_.Write("CLIENT.DAT", Golden("CLIENT.DAT"));
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    int status;
  };
  const std::string warnings = Golden("warnings.err");
  const Case cases[] = {
      {{"list"}, "list.out", warnings, 0},
      {{"find", "smith"}, "find-smith.out", warnings, 0},
      {{"find", "\u00fc"}, "find-u.out", warnings, 0},
      {{"find", "555"}, "find-555.out", warnings, 0},
      {{"export"}, "export.csv", warnings, 0},
      {{"list", "--format", "tsv"}, "list.tsv", warnings, 0},
      {{"list", "--format", "json"}, "list.json", warnings, 0},
      {{"show", "--format", "json", "4"}, "show-4.json", "", 0},
      {{"check"}, "check.out", "", 1},
  };
  for (const Case& c : cases) {
    const ProgramResult result = Clientdat(c.args);
    EXPECT_EQ(result.status, c.status) << c.args[0];
    EXPECT_TRUE(result.out == Golden(c.out)) << c.out << " differs:\n" << result.out;
    EXPECT_EQ(result.err, c.err) << c.args[0];
  }
  EXPECT_EQ(Clientdat({"export", "--output", "clients.csv"}).status, 0);
  EXPECT_TRUE(dir_.Read("clients.csv") == Golden("export.csv"));
}

// --- the command line -----------------------------------------------------

TEST_F(ClientdatTest, HelpDocumentsEveryCommand) {
  const ProgramResult result = Clientdat({"--help"});
  EXPECT_EQ(result.status, 0);
  for (const char* command : {"header", "list", "find", "show", "export", "import", "edit",
                              "delete", "check", "backup", "restore", "due"}) {
    EXPECT_THAT(result.out, HasSubstr("\n  " + std::string(command))) << command;
  }
  const ProgramResult bare = Clientdat({});
  EXPECT_EQ(bare.status, 2);
  EXPECT_THAT(bare.err, HasSubstr("Usage: clientdat"));
  ExpectRefused({"remove"}, "unknown command \"remove\"");
}

}  // namespace
