// clientdat's writes as a hostile environment meets them: system calls
// failing (injected with strace), another member of the file's group at
// the keyboard, a read error on an input, a report nobody can read. Each
// command must do exactly what it says it did, and leave nothing behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "tests/clientdat/run_program.h"
#include "tests/clients/stored_record.h"
#include "tests/support/temp_dir.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing_support::ProgramResult;
using testing_support::TempDir;
namespace fs = std::filesystem;

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string Client(std::int16_t n, std::string_view name, std::string_view city = "SPRINGFIELD") {
  return clients_test::StoredRecord(n, {.name = name, .street = "12 ELM ST", .city = city});
}

const std::string kClients = Client(1, "SMITH") + Client(2, "JONES");
const std::string kHeader = std::string(5, ' ') + std::string(120, 'H');

// Whether `command` runs here (strace may be missing or barred from
// tracing in a container).
bool Works(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

class SafeguardsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("CLIENT.DAT", kClients);
    dir_.Write("CFG.DAT", kHeader);
  }
  // clientdat with args in the directory, started by the shell words
  // `wrapper` ("umask 077; exec", "exec strace ...", "exec setpriv ..."),
  // which the program's own name and arguments follow.
  ProgramResult Clientdat(const std::vector<std::string>& args,
                          const std::string& wrapper = "exec") const {
    std::vector<std::string> shell{"-c", wrapper + " \"$0\" \"$@\"", CLIENTDAT_PROGRAM};
    shell.insert(shell.end(), args.begin(), args.end());
    return testing_support::RunProgram("/bin/sh", shell, dir_.path());
  }
  bool Untouched() const {
    return dir_.Read("CLIENT.DAT") == kClients && dir_.Read("CFG.DAT") == kHeader;
  }
  TempDir dir_;
};

// The shell words that run the program under strace, which makes the
// system call of spec fail as it says. (The leak checker of a sanitizer
// build cannot run under a tracer.)
std::string Traced(const std::string& options) {
  return "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" exec strace -o "
         "/dev/null " +
         options;
}
std::string Injected(const std::string& spec) { return Traced("-e inject=" + spec); }

// --- every failure is a failure -------------------------------------------

// A write, a sync or a removal of the journal that fails is undone at once:
// the command says so and fails; the files are as they were and nothing is
// left beside them. A failure in the second file of a restore undoes the
// first too, and the message names the file that failed.
TEST_F(SafeguardsTest, AFailedCallChangesNothingAndSaysSo) {
  if (!Works("strace -o /dev/null true")) GTEST_SKIP() << "strace cannot trace here";
  dir_.Write("CLIENT-B.DAT", Client(1, "BAKER") + Client(2, "ADAMS"));
  dir_.Write("CFG-B.DAT", std::string(5, ' ') + std::string(120, 'B'));
  const struct {
    std::vector<std::string> args;
    std::string inject;
    std::string told;
  } cases[] = {
      {{"edit", "1", "City=NORTH"},
       "fdatasync:error=EIO:when=1",
       "clientdat: CLIENT.DAT: the disk failed to write; nothing was changed\n"},
      {{"delete", "2"},
       "pwrite64:error=ENOSPC:when=2",
       "clientdat: CLIENT.DAT: the disk is full; nothing was changed\n"},
      {{"edit", "1", "City=NORTH"},
       "unlink:error=EIO:when=1",
       "clientdat: CLIENT.DAT: the disk failed to write; nothing was changed\n"},
      {{"edit", "1", "City=NORTH"},
       "fsync:error=EIO:when=3",
       "clientdat: CLIENT.DAT: the disk failed to write; nothing was changed\n"},
      {{"header", "--force", "A", "B", "C", "D"},
       "fdatasync:error=EDQUOT:when=1",
       "clientdat: CFG.DAT: the disk quota is used up; nothing was changed\n"},
      {{"restore", "CLIENT-B.DAT", "CFG-B.DAT"},
       "fdatasync:error=ENOSPC:when=2",
       "clientdat: CFG.DAT: the disk is full; nothing was changed\n"},
      {{"restore", "CFG-B.DAT"},
       "fdatasync:error=EIO:when=1",
       "clientdat: CFG.DAT: the disk failed to write; nothing was changed\n"},
  };
  for (const auto& c : cases) {
    const ProgramResult result = Clientdat(c.args, Injected(c.inject));
    EXPECT_EQ(result.status, 2) << c.args[0] << " " << c.inject;
    EXPECT_EQ(result.err, c.told) << c.args[0] << " " << c.inject;
    EXPECT_EQ(result.out, "") << c.args[0] << " " << c.inject;
    EXPECT_TRUE(Untouched()) << c.args[0] << " " << c.inject;
    EXPECT_THAT(Names(dir_.path()),
                ElementsAre("CFG-B.DAT", "CFG.DAT", "CLIENT-B.DAT", "CLIENT.DAT"))
        << c.args[0] << " " << c.inject;
  }
}

// Where the undoing fails too, the journal keeps the old bytes: the
// command says so with its own exit status, and the next command puts
// them back before it reads.
TEST_F(SafeguardsTest, AChangeThatCannotBeUndoneWaitsInTheJournalForTheNextCommand) {
  if (!Works("strace -o /dev/null true")) GTEST_SKIP() << "strace cannot trace here";
  // The journal's write goes through; every write after it fails.
  const ProgramResult result =
      Clientdat({"edit", "1", "City=NORTH"}, Injected("pwrite64:error=EIO:when=2+"));
  EXPECT_EQ(result.status, 3);
  EXPECT_THAT(result.err,
              StartsWith("clientdat: CLIENT.DAT: the disk failed to write; the change could "
                         "not be undone"));
  EXPECT_THAT(result.err, HasSubstr("DARODU.JNL keeps the old contents"));
  EXPECT_THAT(Names(dir_.path()), ElementsAre("CFG.DAT", "CLIENT.DAT", "DARODU.JNL"));

  const ProgramResult check = Clientdat({"check"});
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.out,
            "DARODU.JNL held a change that did not finish, now undone: CLIENT.DAT (632 bytes "
            "long before it, record 1)\nno problems found (2 clients in 2 records)\n");
  EXPECT_TRUE(Untouched());
  EXPECT_THAT(Names(dir_.path()), ElementsAre("CFG.DAT", "CLIENT.DAT"));
}

// A command killed in the middle of its change leaves the journal; check
// puts it right and says what it held (then the files are sound), and says
// nothing of a journal in use by a change that is running.
TEST_F(SafeguardsTest, CheckReportsAJournalLeftBehind) {
  if (!Works("strace -o /dev/null true")) GTEST_SKIP() << "strace cannot trace here";
  dir_.Write("CLIENT-B.DAT", Client(1, "BAKER"));
  const struct {
    std::vector<std::string> args;
    std::string found;
  } cases[] = {
      {{"edit", "2", "City=NORTH"}, "CLIENT.DAT (632 bytes long before it, record 2)"},
      {{"restore", "CLIENT-B.DAT"}, "CLIENT.DAT (632 bytes long before it, records 1-2)"},
      {{"header", "--force", "A", "B", "C", "D"}, "CFG.DAT (125 bytes long before it, record 1)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Clientdat(c.args, Injected("fdatasync:signal=KILL:when=1")).status, -1) << c.args[0];
    ASSERT_TRUE(fs::exists(dir_ / "DARODU.JNL")) << c.args[0];
    const ProgramResult check = Clientdat({"check"});
    EXPECT_EQ(check.status, 0) << c.args[0];
    EXPECT_EQ(check.out, "DARODU.JNL held a change that did not finish, now undone: " + c.found +
                             "\nno problems found (2 clients in 2 records)\n")
        << c.args[0];
    EXPECT_TRUE(Untouched()) << c.args[0];
    EXPECT_FALSE(fs::exists(dir_ / "DARODU.JNL")) << c.args[0];
  }

  dir_.Write("DARODU.JNL", "DARODUJ1 cut short");
  EXPECT_EQ(Clientdat({"check"}).out,
            "DARODU.JNL held a change that never began (its files were untouched); it is removed\n"
            "no problems found (2 clients in 2 records)\n");
  EXPECT_FALSE(fs::exists(dir_ / "DARODU.JNL"));

  dir_.Write("DARODU.JNL", "DARODUJ1 being written");
  const base::UniqueFd running(::open((dir_ / "DARODU.JNL").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(running.get(), LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(Clientdat({"check"}).out, "no problems found (2 clients in 2 records)\n");
  EXPECT_TRUE(fs::exists(dir_ / "DARODU.JNL"));
}

// EINTR is no failure: every call it interrupts is made again.
TEST_F(SafeguardsTest, AnInterruptedCallIsMadeAgain) {
  if (!Works("strace -o /dev/null true")) GTEST_SKIP() << "strace cannot trace here";
  dir_.Write("in.csv", "ClientName\nBAKER\n");
  const struct {
    std::vector<std::string> args;
    std::string inject;
    std::string out;
  } cases[] = {
      {{"edit", "1", "City=NORTH"}, "pwrite64:error=EINTR:when=1", ""},
      {{"edit", "1", "City=NORTH"}, "pwrite64:error=EINTR:when=2", ""},
      {{"edit", "1", "City=NORTH"}, "fdatasync:error=EINTR:when=1", ""},
      {{"import", "in.csv"}, "write:error=EINTR:when=1", "added 1 client\n"},
      {{"export", "--output", "out.csv"}, "rename:error=EINTR:when=1", ""},
      {{"export", "--output", "out.csv"}, "fchmod:error=EINTR:when=1", ""},
      {{"backup", "copies"}, "link:error=EINTR:when=1", ""},
  };
  for (const auto& c : cases) {
    const ProgramResult result = Clientdat(c.args, Injected(c.inject));
    EXPECT_EQ(result.status, 0) << c.args[0] << " " << c.inject << ": " << result.err;
    EXPECT_EQ(result.err, "") << c.args[0] << " " << c.inject;
    if (!c.out.empty()) {
      EXPECT_EQ(result.out, c.out) << c.args[0] << " " << c.inject;
    }
  }
  EXPECT_EQ(Clientdat({"list"}).out, "    1  SMITH\n    2  JONES\n    3  BAKER\n");
  EXPECT_THAT(Clientdat({"show", "1"}).out, HasSubstr("CITY         :NORTH\n"));
  EXPECT_TRUE(fs::exists(dir_ / "out.csv"));
  EXPECT_EQ(Names(dir_ / "copies").size(), 2u);
}

// An export whose file cannot be made safe says so, and leaves no
// temporary copy: not when its mode cannot be set, not when its directory
// cannot be synced after the rename.
TEST_F(SafeguardsTest, AFailedExportSaysSoAndLeavesNoTemporaryFile) {
  if (!Works("strace -o /dev/null true")) GTEST_SKIP() << "strace cannot trace here";
  const struct {
    std::string inject;
    std::string told;
  } cases[] = {
      {"fchmod:error=EIO:when=1", "clientdat: cannot create out.csv: the disk failed to write\n"},
      {"fsync:error=EIO:when=1", "clientdat: cannot write out.csv: the disk failed to write\n"},
      {"rename:error=ENOSPC:when=1", "clientdat: cannot write out.csv: the disk is full\n"},
      {"fsync:error=EIO:when=2",
       "clientdat: cannot write out.csv: its directory could not be synced: the disk failed to "
       "write\n"},
  };
  for (const auto& c : cases) {
    const ProgramResult result = Clientdat({"export", "--output", "out.csv"}, Injected(c.inject));
    EXPECT_EQ(result.status, 2) << c.inject;
    EXPECT_EQ(result.err, c.told) << c.inject;
    for (const std::string& name : Names(dir_.path())) {
      EXPECT_FALSE(name.starts_with("out.csv.")) << c.inject << ": " << name << " left behind";
    }
    fs::remove(dir_ / "out.csv");
  }
}

// --- reading ---------------------------------------------------------------

// A file that cannot be read is a message and exit status 2, never an
// abort.
TEST_F(SafeguardsTest, AnInputThatCannotBeReadIsAMessage) {
  fs::create_directory(dir_ / "input.d");
  fs::create_directory(dir_ / "CLIENT-D.DAT");
  const struct {
    const char* what;
    std::vector<std::string> args;
    bool config_a_directory;
    std::string told;
    std::string wrapper = "";
  } cases[] = {
      {"import of a directory",
       {"import", "input.d"},
       false,
       "clientdat: cannot read input.d: it is a directory\n"},
      {"restore of a directory",
       {"restore", "CLIENT-D.DAT"},
       false,
       "clientdat: cannot read CLIENT-D.DAT: it is a directory\n"},
      {"header with CFG.DAT a directory",
       {"header"},
       true,
       "clientdat: cannot read CFG.DAT: it is a directory\n"},
      {"backup with CFG.DAT a directory",
       {"backup", "copies"},
       true,
       "clientdat: cannot read CFG.DAT: it is a directory\n"},
      {"header --force with CFG.DAT a directory",
       {"header", "--force", "A", "B", "C", "D"},
       true,
       "clientdat: CFG.DAT: not a regular file but a directory\n"},
  };
  for (const auto& c : cases) {
    if (c.config_a_directory) {
      fs::remove(dir_ / "CFG.DAT");
      fs::create_directory(dir_ / "CFG.DAT");
    }
    const ProgramResult result = Clientdat(c.args);
    EXPECT_EQ(result.status, 2) << c.what;
    EXPECT_EQ(result.err, c.told) << c.what;
    EXPECT_EQ(dir_.Read("CLIENT.DAT"), kClients) << c.what;
    EXPECT_FALSE(fs::exists(dir_ / "copies")) << c.what;
    if (c.config_a_directory) {
      fs::remove(dir_ / "CFG.DAT");
      dir_.Write("CFG.DAT", kHeader);
    }
  }
  if (Works("strace -o /dev/null true")) {
    dir_.Write("in.csv", "ClientName\nBAKER\n");
    const ProgramResult result =
        Clientdat({"import", "in.csv"}, Traced("-P \"$PWD/in.csv\" -e inject=read:error=EIO"));
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
              "clientdat: cannot read in.csv: input/output error; nothing was imported\n");
    EXPECT_TRUE(Untouched());
  }
}

// --- exit status -----------------------------------------------------------

// A change on the disk stays exit status 0 when its report cannot be
// written; a command that changed nothing fails.
TEST_F(SafeguardsTest, AChangeMadeIsStatusZeroEvenIfItsReportIsLost) {
  dir_.Write("in.csv", "ClientName\nBAKER\n");
  const ProgramResult import = Clientdat({"import", "in.csv"}, "exec >/dev/full; exec");
  EXPECT_EQ(import.status, 0);
  EXPECT_EQ(
      import.err,
      "clientdat: the change was made, but its report could not be written to standard output\n");
  EXPECT_EQ(dir_.Read("CLIENT.DAT").size(), 3u * 316u);

  const ProgramResult list = Clientdat({"list"}, "exec >/dev/full; exec");
  EXPECT_EQ(list.status, 2);
  EXPECT_EQ(list.err, "clientdat: cannot write standard output\n");
}

// An output lost part way through a long listing or export stops the
// command: a full disk is status 2 and says so; a reader gone from the pipe
// (clientdat ... | head) ends it quietly, as the signal ends a pipe's writer.
TEST_F(SafeguardsTest, AnOutputLostPartWayStopsTheCommand) {
  std::string many;
  for (int n = 1; n <= 3000; ++n) {
    many += Client(static_cast<std::int16_t>(n), "CLIENT " + std::to_string(n));
  }
  dir_.Write("CLIENT.DAT", many);
  const std::vector<std::string> commands[] = {{"list", "--long"},
                                               {"list", "--format", "json"},
                                               {"export"},
                                               {"export", "--format", "vcard"}};
  for (const auto& args : commands) {
    const std::string shown = args.back();
    const ProgramResult full = Clientdat(args, "exec >/dev/full; exec");
    EXPECT_EQ(full.status, 2) << shown;
    EXPECT_EQ(full.err, "clientdat: cannot write standard output\n") << shown;
    std::vector<std::string> piped{
        "-c", "\"$0\" \"$@\" | head -c 1 >/dev/null; exit ${PIPESTATUS[0]}", CLIENTDAT_PROGRAM};
    piped.insert(piped.end(), args.begin(), args.end());
    const ProgramResult closed = testing_support::RunProgram("/bin/bash", piped, dir_.path());
    EXPECT_EQ(closed.status, 128 + SIGPIPE) << shown;
    EXPECT_EQ(closed.err, "") << shown;
  }
}

// A command refused, or one that finds nothing to work on, creates no file.
TEST_F(SafeguardsTest, ARefusedCommandMakesNoFile) {
  TempDir empty;
  std::string rows = "ClientName\n";
  for (int i = 1; i <= 32768; ++i) rows += "C" + std::to_string(i) + "\n";
  empty.Write("in.csv", rows);
  const std::vector<std::string> commands[] = {
      {"import", "in.csv"},
      {"edit", "1", "City=X"},
      {"delete", "1"},
      {"backup", "copies"},
      {"check"},
      {"export", "--output", "out.csv"},
  };
  for (const auto& args : commands) {
    const ProgramResult result = testing_support::RunProgram(CLIENTDAT_PROGRAM, args, empty.path());
    EXPECT_EQ(result.status, 2) << args[0];
    EXPECT_THAT(Names(empty.path()), ElementsAre("in.csv")) << args[0] << ": " << result.err;
  }
}

// --- whose file it is ------------------------------------------------------

// The files are changed in place: their inode, owner, group, mode, extended
// attributes and hard links stay, whoever in the group makes the change,
// and root too.
class GroupDirectoryTest : public SafeguardsTest {
 protected:
  static constexpr uid_t kAlice = 4701, kBob = 4702;
  static constexpr gid_t kStaff = 4700;
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "giving files to other users needs root";
    if (!Works("setpriv --version")) GTEST_SKIP() << "setpriv is not installed";
    SafeguardsTest::SetUp();
    dir_.Write("CLIENT-B.DAT", Client(1, "BAKER"));
    dir_.Write("CFG-B.DAT", std::string(5, ' ') + std::string(120, 'B'));
    dir_.Write("in.csv", "ClientName\nADAMS\n");
    ASSERT_EQ(::chown(dir_.path().c_str(), 0, kStaff), 0);
    ::chmod(dir_.path().c_str(), 0770);  // a group's directory, no setgid bit
    for (const char* name : {"CLIENT-B.DAT", "CFG-B.DAT", "in.csv"})
      ::chmod((dir_ / name).c_str(), 0644);
  }
  void GiveToAlice(mode_t mode) {
    for (const char* name : {"CLIENT.DAT", "CFG.DAT"}) {
      ASSERT_EQ(::chown((dir_ / name).c_str(), kAlice, kStaff), 0);
      ASSERT_EQ(::chmod((dir_ / name).c_str(), mode), 0);
    }
  }
  static std::string AsBob() {
    return "exec setpriv --reuid=" + std::to_string(kBob) + " --regid=" + std::to_string(kBob) +
           " --groups=" + std::to_string(kStaff);
  }
};

TEST_F(GroupDirectoryTest, AChangeKeepsTheFileItsOwnerModeAttributesAndLinks) {
  const std::vector<std::string> commands[] = {
      {"edit", "1", "City=NORTH"},
      {"delete", "2"},
      {"import", "in.csv"},
      {"header", "--force", "A", "B", "C", "D"},
      {"restore", "CLIENT-B.DAT", "CFG-B.DAT"},
  };
  for (const std::string& who : {AsBob(), std::string("exec")}) {
    for (const auto& args : commands) {
      SafeguardsTest::SetUp();
      GiveToAlice(0660);
      fs::remove(dir_ / "LINK.DAT");
      fs::create_hard_link(dir_ / "CLIENT.DAT", dir_ / "LINK.DAT");
      const bool tagged = ::setxattr((dir_ / "CLIENT.DAT").c_str(), "user.tag", "kept", 4, 0) == 0;
      struct stat before {};
      ASSERT_EQ(::stat((dir_ / "CLIENT.DAT").c_str(), &before), 0);
      struct stat config_before {};
      ASSERT_EQ(::stat((dir_ / "CFG.DAT").c_str(), &config_before), 0);

      const std::string what = args[0] + (who == "exec" ? " as root" : " as bob");
      const ProgramResult result = Clientdat(args, who);
      ASSERT_EQ(result.status, 0) << what << ": " << result.err;
      EXPECT_FALSE(Untouched()) << what;
      for (const auto& [name, old] :
           {std::pair{"CLIENT.DAT", before}, std::pair{"CFG.DAT", config_before}}) {
        struct stat after {};
        ASSERT_EQ(::stat((dir_ / name).c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, old.st_ino) << what << ": " << name;
        EXPECT_EQ(after.st_uid, kAlice) << what << ": " << name;
        EXPECT_EQ(after.st_gid, kStaff) << what << ": " << name;
        EXPECT_EQ(after.st_mode & 07777, 0660u) << what << ": " << name;
      }
      EXPECT_EQ(dir_.Read("LINK.DAT"), dir_.Read("CLIENT.DAT")) << what;
      char tag[8] = {};
      if (tagged) {
        EXPECT_EQ(::getxattr((dir_ / "CLIENT.DAT").c_str(), "user.tag", tag, sizeof tag), 4)
            << what;
      }
      EXPECT_FALSE(fs::exists(dir_ / "DARODU.JNL")) << what;
    }
  }
}

// Who may change the files is decided by their own permissions: a member
// of the group who may only read them changes nothing, restore and
// header --force included.
TEST_F(GroupDirectoryTest, OnlyWhoMayWriteTheFileMayChangeIt) {
  GiveToAlice(0640);
  const std::vector<std::string> commands[] = {
      {"restore", "CLIENT-B.DAT"},
      {"restore", "CFG-B.DAT"},
      {"header", "--force", "A", "B", "C", "D"},
      {"edit", "1", "City=NORTH"},
      {"delete", "2"},
      {"import", "in.csv"},
  };
  for (const auto& args : commands) {
    const ProgramResult result = Clientdat(args, AsBob());
    EXPECT_EQ(result.status, 2) << args[0];
    EXPECT_THAT(result.err, HasSubstr("no permission to write")) << args[0];
    EXPECT_TRUE(Untouched()) << args[0];
    EXPECT_THAT(Names(dir_.path()),
                ElementsAre("CFG-B.DAT", "CFG.DAT", "CLIENT-B.DAT", "CLIENT.DAT", "in.csv"))
        << args[0];
  }
}

// --- the copies of the data --------------------------------------------------

// Files holding the clients are never readable by more people than
// CLIENT.DAT, whatever the umask.
TEST_F(SafeguardsTest, CopiesOfTheClientsGetTheModeOfTheClientFile) {
  const struct {
    mode_t data;
    std::string umask;
  } cases[] = {{0600, "022"}, {0640, "000"}, {0660, "077"}};
  for (const auto& c : cases) {
    ::chmod((dir_ / "CLIENT.DAT").c_str(), c.data);
    fs::remove_all(dir_ / "copies");
    fs::remove(dir_ / "out.csv");
    const std::string umask = "umask " + c.umask + "; exec";
    ASSERT_EQ(Clientdat({"backup", "copies"}, umask).status, 0);
    ASSERT_EQ(Clientdat({"export", "--output", "out.csv"}, umask).status, 0);
    std::vector<fs::path> made{dir_ / "out.csv"};
    for (const std::string& name : Names(dir_ / "copies")) made.push_back(dir_ / "copies" / name);
    ASSERT_EQ(made.size(), 3u);
    for (const fs::path& path : made) {
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.data) << path.filename() << " under umask " << c.umask;
    }
  }
}

// A backup never replaces a file: a second one in the same second gets
// names of its own, and says them.
TEST_F(SafeguardsTest, TwoBackupsInOneSecondAreTwoPairsOfCopies) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    fs::remove_all(dir_ / "copies");
    const ProgramResult first = Clientdat({"backup", "copies"});
    const ProgramResult second = Clientdat({"backup", "copies"});
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(second.status, 0) << second.err;
    // "wrote copies/CLIENT-YYYYMMDD-HHMMSS.DAT\n..."
    const std::string stamp = first.out.substr(20, 15);
    if (second.out.substr(20, 15) != stamp) continue;  // a second passed between them
    EXPECT_EQ(second.out,
              "wrote copies/CLIENT-" + stamp + "-2.DAT\nwrote copies/CFG-" + stamp + "-2.DAT\n");
    EXPECT_THAT(Names(dir_ / "copies"),
                ElementsAre("CFG-" + stamp + "-2.DAT", "CFG-" + stamp + ".DAT",
                            "CLIENT-" + stamp + "-2.DAT", "CLIENT-" + stamp + ".DAT"));
    EXPECT_EQ(dir_.Read("copies/CLIENT-" + stamp + "-2.DAT"), kClients);
    return;
  }
  FAIL() << "no two backups in the same second";
}

}  // namespace
