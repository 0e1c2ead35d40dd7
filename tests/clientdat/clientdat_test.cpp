// The clientdat program, run as a user runs it, on real data files in a
// temporary directory.
#include <fcntl.h>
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
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "tests/clientdat/run_program.h"
#include "tests/clients/stored_record.h"
#include "tests/support/small_file_system.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

using ::testing::HasSubstr;
using testing_support::ProgramResult;
using testing_support::SmallFileSystem;
using testing_support::TempDir;

// One client as its twelve stored fields (code page 437).
struct Client {
  std::int16_t number = 0;
  std::string name, address, city, zip, phone, price, date, often, line1, line2, line3;
};

std::string Padded(const std::string& text, std::size_t width) {
  std::string field = text.substr(0, width);
  field.resize(width, ' ');
  return field;
}

// The 316 bytes of a client record.
std::string Record(const Client& c) {
  return clients_test::StoredRecord(c.number, {"", c.name, c.address, c.city, c.zip, c.phone,
                                               c.price, c.date, c.often, c.line1, c.line2,
                                               c.line3});
}

const std::string kFreeSlot(316, ' ');

std::vector<std::string> Names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class ClientdatTest : public ::testing::Test {
 protected:
  ProgramResult Clientdat(const std::vector<std::string>& args, const std::string& input = {}) {
    return testing_support::RunProgram(CLIENTDAT_PROGRAM, args, dir_.path(), input);
  }
  // Expects a refusal: exit status 1 and a message on standard error.
  void ExpectRefused(const std::vector<std::string>& args, const std::string& message) {
    const ProgramResult result = Clientdat(args);
    EXPECT_EQ(result.status, 1) << args[0];
    EXPECT_THAT(result.err, HasSubstr(message)) << args[0];
    EXPECT_EQ(result.out, "") << args[0];
  }

  TempDir dir_;
};

const Client kSmith{1, "SMITH", "12 ELM ST", "SPRINGFIELD", "12345", "555-0100", "$40", "1/2/91",
                    "WEEKLY", "MOW FRONT AND BACK", "", ""};
const Client kMuller{3, "M\x9ALLER & SONS", "4 OAK AVE", "SHELBYVILLE", "", "555-0199", "", "", "",
                     "", "", ""};
const Client kJones{4, "JONES", "", "SPRINGFIELD", "", "", "", "", "", "", "", ""};

// --- header ---------------------------------------------------------------

TEST_F(ClientdatTest, HeaderWritesTheConfigurationRecord) {
  const ProgramResult result =
      Clientdat({"header", "ACME LAWN CARE", "Caf\u00e9 M\u00fcller", "", "SPRINGFIELD 555-0100"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(dir_.Read("CFG.DAT"), std::string(5, ' ') + Padded("ACME LAWN CARE", 30) +
                                      Padded("Caf\x82 M\x81ller", 30) + std::string(30, ' ') +
                                      Padded("SPRINGFIELD 555-0100", 30));
}

TEST_F(ClientdatTest, HeaderCutsLongLinesWithAWarning) {
  const std::string long_line = "THE VERY BEST LAWN CARE IN ALL OF TOWN";
  const ProgramResult result = Clientdat({"header", long_line, "", "", ""});
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.err, HasSubstr("header line 1 cut to 30 characters"));
  EXPECT_EQ(dir_.Read("CFG.DAT").substr(5, 30), long_line.substr(0, 30));
}

TEST_F(ClientdatTest, HeaderReplacesAnExistingFileOnlyWhenForced) {
  const std::string old_file(250, 'X');
  dir_.Write("CFG.DAT", old_file);
  ExpectRefused({"header", "A", "B", "C", "D"}, "CFG.DAT already exists; give --force");
  EXPECT_EQ(dir_.Read("CFG.DAT"), old_file);

  EXPECT_EQ(Clientdat({"header", "--force", "A", "B", "C", "D"}).status, 0);
  EXPECT_EQ(dir_.Read("CFG.DAT"), std::string(5, ' ') + Padded("A", 30) + Padded("B", 30) +
                                      Padded("C", 30) + Padded("D", 30));
  EXPECT_THAT(Names(dir_.path()), ::testing::ElementsAre("CFG.DAT"));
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
    dir_.Write("CLIENT.DAT", Record(kSmith) + kFreeSlot + Record(kMuller) + Record(kJones));
  }
};

TEST_F(FilledDirectoryTest, ListShowsLiveClientsInUtf8) {
  const ProgramResult result = Clientdat({"list"});
  EXPECT_EQ(result.status, 0) << result.err;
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
      {"WEEKLY", ""},  // HowOften is not searched
      {"smythe", ""},
  };
  for (const Case& c : cases) {
    const ProgramResult result = Clientdat({"find", c.text});
    EXPECT_EQ(result.status, 0) << c.text << ": " << result.err;
    EXPECT_EQ(result.out, c.listed) << "find " << c.text;
  }
}

TEST_F(ClientdatTest, ExportWritesCsvWithFieldNamesAndQuoting) {
  const Client awkward{2,       "SMITH, JOHN", "  12 ELM ST", "", "", "", "", "", "",
                       "12\" PIPE", "", ""};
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
  EXPECT_EQ(dir_.Read("clients.csv"), Clientdat({"export"}).out);

  const std::string before = dir_.Read("CLIENT.DAT");
  ExpectRefused({"export", "--output", "./CLIENT.DAT"},
                "will not write the export over CLIENT.DAT");
  EXPECT_EQ(dir_.Read("CLIENT.DAT"), before);
}

TEST_F(ClientdatTest, ReadingCommandsNeedAClientFileAndCreateNone) {
  for (const char* command : {"list", "export", "check"}) {
    ExpectRefused({command}, "there is no CLIENT.DAT in this directory");
  }
  ExpectRefused({"find", "x"}, "there is no CLIENT.DAT");
  ExpectRefused({"edit", "1", "City=X"}, "there is no CLIENT.DAT");
  EXPECT_TRUE(Names(dir_.path()).empty());
}

// --- import ---------------------------------------------------------------

TEST_F(FilledDirectoryTest, ExportThenImportIntoAnEmptyDirectoryKeepsEveryClient) {
  // Text that CSV quoting and the code page conversion must carry through.
  const Client awkward{5,           "\"BIG\" BOB, INC.", "1 \x01 WAY", "A\xB1Z", "", "", "", "",
                       "EVERY, DAY", "LINE WITH \"QUOTES\"", "  INDENTED", "\x9B\x9C"};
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

  Client baker{2, "BAKER", "", "NORTH HAVEN", "", "", "", "", "", "", "", ""};
  Client adams{5, "ADAMS", "", "SOUTH, HAVEN", "", "", "", "", "", "", "", ""};
  EXPECT_EQ(dir_.Read("CLIENT.DAT"),
            Record(kSmith) + Record(baker) + Record(kMuller) + Record(kJones) + Record(adams));
}

TEST_F(FilledDirectoryTest, ImportWithABadRowWritesNothing) {
  const std::string good = "ClientName,City\nBAKER,X\n";
  struct Case {
    std::string csv;
    std::string message;
  };
  const Case cases[] = {
      {good + "THIS NAME IS MUCH TOO LONG FOR ITS FIELD,X\n",
       "clients.csv:3: ClientName is longer than 30 characters"},
      {good + "ADAMS\n", "clients.csv:3: 1 field where the first row names 2"},
      {good + "ADAMS,\u20ac\n", "clients.csv:3: City has a character (U+20AC)"},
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
    EXPECT_EQ(result.status, 1) << c.message;
    EXPECT_THAT(result.err, HasSubstr(c.message));
    EXPECT_THAT(result.err, HasSubstr("nothing was imported")) << c.message;
    EXPECT_EQ(dir_.Read("CLIENT.DAT"), before) << c.message;
  }
}

TEST_F(ClientdatTest, ImportReportsEveryBadRowAndCreatesNoFile) {
  dir_.Write("clients.csv", "ClientName,Zip\nA,123456\nB,1\nC,1234567\n");
  const ProgramResult result = Clientdat({"import", "clients.csv"});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr("clients.csv:2: Zip is longer than 5 characters"));
  EXPECT_THAT(result.err, HasSubstr("clients.csv:4: Zip is longer than 5 characters"));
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
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr("CLIENT.DAT would need 32768 records, more than 32767"));
  EXPECT_EQ(std::filesystem::file_size(dir_ / "CLIENT.DAT"), full.size());
}

// --- edit -----------------------------------------------------------------

TEST_F(FilledDirectoryTest, EditChangesFieldsInPlace) {
  const ProgramResult result =
      Clientdat({"edit", "3", "city=CAPITAL CITY", "Phone=555-0123", "Description1=A=B, C"});
  EXPECT_EQ(result.status, 0) << result.err;
  Client edited = kMuller;
  edited.city = "CAPITAL CITY", edited.phone = "555-0123", edited.line1 = "A=B, C";
  EXPECT_EQ(dir_.Read("CLIENT.DAT"),
            Record(kSmith) + kFreeSlot + Record(edited) + Record(kJones));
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

// --- the lock darodu holds ------------------------------------------------

TEST_F(FilledDirectoryTest, WritingIsRefusedWhileTheClientFileIsLocked) {
  // darodu holds flock(LOCK_EX) on CLIENT.DAT for as long as it runs.
  console::UniqueFd holder(::open((dir_ / "CLIENT.DAT").c_str(), O_RDWR));
  ASSERT_TRUE(holder);
  ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
  const std::string before = dir_.Read("CLIENT.DAT");
  dir_.Write("clients.csv", "ClientName\nBAKER\n");

  ExpectRefused({"import", "clients.csv"}, "CLIENT.DAT is in use by another program");
  ExpectRefused({"edit", "1", "City=X"}, "CLIENT.DAT is in use by another program");
  EXPECT_EQ(dir_.Read("CLIENT.DAT"), before);
  // Reading takes no lock.
  EXPECT_EQ(Clientdat({"list"}).status, 0);

  holder.Close();
  EXPECT_EQ(Clientdat({"import", "clients.csv"}).status, 0);
}

// --- all or nothing -------------------------------------------------------

// n clients, numbered 1 to n, as CLIENT.DAT holds them.
std::string Clients(int n) {
  std::string bytes;
  Client client = kJones;
  for (int i = 1; i <= n; ++i) {
    client.number = static_cast<std::int16_t>(i);
    client.name = "CLIENT " + std::to_string(i);
    bytes += Record(client);
  }
  return bytes;
}

std::string ImportRows(int n) {
  std::string csv = "ClientName,City\n";
  for (int i = 1; i <= n; ++i) csv += "NEW " + std::to_string(i) + ",NORTH HAVEN\n";
  return csv;
}

TEST_F(ClientdatTest, AFullDiskChangesNothingAndAllowsARetry) {
  TempDir disk;
  SmallFileSystem small(disk.path(), "128k");
  if (!small.mounted()) {
    GTEST_SKIP() << "mounting a small tmpfs needs root (" << small.why_not() << ")";
  }
  // 250 records (79,000 bytes): a second copy of them does not fit.
  const std::string before = Clients(250);
  disk.Write("CLIENT.DAT", before);
  dir_.Write("clients.csv", ImportRows(5));
  const std::string csv = (dir_ / "clients.csv").string();
  struct Case {
    std::vector<std::string> args;
  };
  const Case cases[] = {{{"import", csv}}, {{"edit", "3", "City=SOUTH HAVEN"}}};
  for (const Case& c : cases) {
    const ProgramResult result = testing_support::RunProgram(CLIENTDAT_PROGRAM, c.args, disk.path());
    EXPECT_EQ(result.status, 1) << c.args[0];
    EXPECT_EQ(result.err, "clientdat: CLIENT.DAT: Disk full\n") << c.args[0];
    EXPECT_TRUE(disk.Read("CLIENT.DAT") == before) << c.args[0] << " changed the file";
    EXPECT_THAT(Names(disk.path()), ::testing::ElementsAre("CLIENT.DAT")) << c.args[0];
  }

  // With room again, the same import adds its clients once.
  ASSERT_TRUE(small.Grow("1m"));
  const ProgramResult retried =
      testing_support::RunProgram(CLIENTDAT_PROGRAM, {"import", csv}, disk.path());
  EXPECT_EQ(retried.out, "added 5 clients\n") << retried.err;
  EXPECT_EQ(disk.Read("CLIENT.DAT").size(), before.size() + 5 * 316);
  EXPECT_THAT(Names(disk.path()), ::testing::ElementsAre("CLIENT.DAT"));
}

TEST_F(ClientdatTest, AFileSizeLimitChangesNothing) {
  // 9 clients are 2,844 bytes, under a limit of 3,072 (6 blocks of 512);
  // a tenth would pass it.
  const std::string before = Clients(9);
  dir_.Write("CLIENT.DAT", before);
  dir_.Write("clients.csv", ImportRows(1));
  const ProgramResult result = testing_support::RunProgram(
      "/bin/sh", {"-c", "ulimit -f 6 && exec \"$0\" \"$@\"", CLIENTDAT_PROGRAM, "import", "clients.csv"},
      dir_.path());
  EXPECT_EQ(result.status, 1) << "ended by a signal: SIGXFSZ is not ignored";
  EXPECT_EQ(result.err, "clientdat: CLIENT.DAT: Disk full\n");
  EXPECT_TRUE(dir_.Read("CLIENT.DAT") == before) << "the file was changed";
  EXPECT_THAT(Names(dir_.path()), ::testing::ElementsAre("CLIENT.DAT", "clients.csv"));
}

TEST_F(FilledDirectoryTest, AnExportToAFullDeviceSaysSo) {
  const ProgramResult result = Clientdat({"export", "--output", "/dev/full"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "clientdat: cannot write /dev/full: Disk full\n");
}

TEST_F(ClientdatTest, ASymlinkedClientFileIsReplacedWhereItPoints) {
  TempDir elsewhere;
  elsewhere.Write("clients.bin", Record(kSmith));
  std::filesystem::create_symlink(elsewhere / "clients.bin", dir_ / "CLIENT.DAT");
  dir_.Write("clients.csv", "ClientName\nBAKER\n");

  ASSERT_EQ(Clientdat({"import", "clients.csv"}).status, 0);
  ASSERT_EQ(Clientdat({"edit", "1", "City=CAPITAL CITY"}).status, 0);
  Client smith = kSmith;
  smith.city = "CAPITAL CITY";
  const Client baker{2, "BAKER", "", "", "", "", "", "", "", "", "", ""};
  EXPECT_EQ(elsewhere.Read("clients.bin"), Record(smith) + Record(baker));
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "CLIENT.DAT"));
  EXPECT_EQ(std::filesystem::read_symlink(dir_ / "CLIENT.DAT"), elsewhere / "clients.bin");
  EXPECT_THAT(Names(dir_.path()), ::testing::ElementsAre("CLIENT.DAT", "clients.csv"));
  EXPECT_THAT(Names(elsewhere.path()), ::testing::ElementsAre("clients.bin"));
}

// Starts clientdat without waiting for it.
pid_t Start(const std::vector<std::string>& args, const std::filesystem::path& dir) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<std::string> storage{CLIENTDAT_PROGRAM};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, CLIENTDAT_PROGRAM, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

TEST_F(ClientdatTest, AKilledImportLeavesTheOldFileOrTheNew) {
  const std::string before = Clients(3000);
  dir_.Write("clients.csv", ImportRows(3000));
  TempDir done;
  done.Write("CLIENT.DAT", before);
  std::filesystem::copy_file(dir_ / "clients.csv", done / "clients.csv");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(testing_support::RunProgram(CLIENTDAT_PROGRAM, {"import", "clients.csv"}, done.path())
                .status,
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
    const std::string now = dir_.Read("CLIENT.DAT");
    EXPECT_TRUE(now == before || now == after) << "kill " << k << ": " << now.size() << " bytes";
    old_seen += now == before;
    // A killed run may leave its unfinished copy; it is never CLIENT.DAT.
    for (const std::string& name : Names(dir_.path())) {
      if (name != "CLIENT.DAT" && name != "clients.csv") {
        EXPECT_TRUE(name.starts_with("CLIENT.DAT.")) << name;
        std::filesystem::remove(dir_ / name);
      }
    }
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
  renumbered.number = 8224;
  Client second_smith = kSmith;
  second_smith.number = 4;
  dir_.Write("CLIENT.DAT", Record(kSmith) + kFreeSlot + Record(renumbered) + Record(second_smith) +
                               std::string(100, 'x'));
  const ProgramResult result = Clientdat({"check"});
  EXPECT_EQ(result.status, 1);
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
  EXPECT_THAT(Clientdat({"export"}).out, ::testing::Not(HasSubstr("\n2,")));

  const ProgramResult checked = Clientdat({"check"});
  EXPECT_EQ(checked.status, 1);
  EXPECT_EQ(checked.out,
            "client 2 has a name of zero bytes: darodu takes its slot as used, yet no search "
            "can find it\n"
            "client 2 has the client number 0, not its slot number\n");
  // Editing the name repairs the record.
  EXPECT_EQ(Clientdat({"edit", "2", "ClientName=FOUND"}).status, 0);
  EXPECT_THAT(Clientdat({"list"}).out, HasSubstr("    2  FOUND\n"));
}

// --- output kept byte for byte ---------------------------------------------

std::string Golden(const std::string& name) {
  const char* source = std::getenv("DARODU_SOURCE_DIR");
  const std::filesystem::path path =
      std::filesystem::path(source != nullptr ? source : ".") / "tests/clientdat/golden" / name;
  std::ifstream file(path, std::ios::binary);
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
  for (const char* command : {"header", "list", "find", "export", "import", "edit", "check"}) {
    EXPECT_THAT(result.out, HasSubstr("\n  " + std::string(command))) << command;
  }
  const ProgramResult bare = Clientdat({});
  EXPECT_EQ(bare.status, 1);
  EXPECT_THAT(bare.err, HasSubstr("Usage: clientdat"));
  ExpectRefused({"remove"}, "unknown command \"remove\"");
}

}  // namespace
