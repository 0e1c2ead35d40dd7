// The journal on real files in a temporary directory, with the system
// calls made to fail, write short or end the process at every step.
#include "files/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/error.h"
#include "base/unique_fd.h"
#include "tests/support/faulty_calls.h"
#include "tests/support/temp_dir.h"

namespace {

using files::JournalReport;
using files::Transaction;
using ::testing::AnyOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using testing_support::FaultyCalls;
using testing_support::TempDir;
using Found = JournalReport::Found;

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string Pattern(std::size_t n, char first) {
  std::string text(n, ' ');
  for (std::size_t i = 0; i < n; ++i)
    text[i] = static_cast<char>(first + static_cast<char>(i % 23));
  return text;
}

std::vector<std::string> Names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Two files and one change of both: bytes written inside A and past its
// end, and B made exactly other contents, shorter, its first block kept.
class JournalTest : public ::testing::Test {
 protected:
  const std::string old_a = Pattern(1000, 'a');
  const std::string old_b = Pattern(700, 'A');
  const std::string new_b = old_b.substr(0, 512) + std::string(88, '#');
  std::string new_a = [&] {
    std::string a = old_a;
    a.replace(100, 50, std::string(50, 'X'));
    a.resize(990);
    return a + std::string(30, 'Y');
  }();

  void SetUp() override { Reset(old_a, old_b); }

  void Reset(const std::string& a, const std::string& b) {
    dir.Write("A.DAT", a);
    dir.Write("B.DAT", b);
    std::filesystem::remove(dir / "DARODU.JNL");
  }

  // Commits the change through calls: "" when done, else the failure's
  // cause ("A.DAT: the disk failed to write; nothing was changed").
  // streamed: A's bytes written as the change goes (Keep, Begin,
  // WriteNow) rather than gathered.
  std::string Commit(const files::SystemCalls& calls, bool streamed = false) {
    const base::UniqueFd a(::open((dir / "A.DAT").c_str(), O_RDWR | O_CLOEXEC));
    const base::UniqueFd b(::open((dir / "B.DAT").c_str(), O_RDWR | O_CLOEXEC));
    try {
      Transaction change(dir.path(), Transaction::Durability::kSynced, calls);
      const std::size_t fa = change.AddFile("A.DAT", a.get());
      const std::size_t fb = change.AddFile("B.DAT", b.get());
      change.Replace(fb, Bytes(new_b));
      if (streamed) {
        change.Keep(fa, 100, 50);
        change.Keep(fa, 990, 30);
        change.Begin();
        change.WriteNow(fa, 100, Bytes(std::string(50, 'X')));
        change.WriteNow(fa, 990, Bytes(std::string(30, 'Y')));
      } else {
        change.Write(fa, 100, Bytes(std::string(50, 'X')));
        change.Write(fa, 990, Bytes(std::string(30, 'Y')));
      }
      change.Commit();
    } catch (const base::FatalError& failure) {
      return failure.file() + ": " + failure.reason();
    }
    return "";
  }

  bool Old() const { return dir.Read("A.DAT") == old_a && dir.Read("B.DAT") == old_b; }
  bool New() const { return dir.Read("A.DAT") == new_a && dir.Read("B.DAT") == new_b; }
  bool JournalLeft() const { return std::filesystem::exists(dir / "DARODU.JNL"); }

  // The number of system calls a commit makes when nothing fails, and the
  // number of the one that removes the journal.
  std::pair<int, int> CountCalls(bool streamed = false) {
    FaultyCalls counted;
    EXPECT_EQ(Commit(counted, streamed), "");
    Reset(old_a, old_b);
    return {static_cast<int>(counted.log().size()), counted.LastOf("unlink")};
  }

  TempDir dir;
};

// The cases that hold for a change gathered and for one written as it
// goes.
class JournalWaysTest : public JournalTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool streamed() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(GatheredAndStreamed, JournalWaysTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& way) {
                           return way.param ? "Streamed" : "Gathered";
                         });

TEST_F(JournalTest, ACommitChangesTheFilesInPlaceAndLeavesNoJournal) {
  struct stat before {};
  ASSERT_EQ(::stat((dir / "A.DAT").c_str(), &before), 0);
  FaultyCalls calls;
  EXPECT_EQ(Commit(calls), "");
  EXPECT_TRUE(New());
  struct stat after {};
  ASSERT_EQ(::stat((dir / "A.DAT").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"A.DAT", "B.DAT"}));
  // The journal went to the disk before the files were touched, and was
  // removed once they were synced.
  const auto& log = calls.log();
  const auto first_data_write = std::find(log.begin(), log.end(), "pwrite") + 1;
  EXPECT_EQ(std::count(log.begin(), first_data_write, "fsync"), 0);
  EXPECT_EQ(
      std::count(log.begin(), log.end(), "fsync") + std::count(log.begin(), log.end(), "fdatasync"),
      5)
      << "journal, directory, two files, directory";
}

// One call fails; the change is then undone from memory, and the cause
// says so. EINTR is retried, so the change is made.
TEST_P(JournalWaysTest, AnyOneFailingCallLeavesTheOldFilesAndSaysSo) {
  const auto [total, unlink_at] = CountCalls(streamed());
  const struct {
    const char* what;
    FaultyCalls::Plan plan;
  } faults[] = {
      {"EIO", {.err = EIO}},       {"ENOSPC", {.err = ENOSPC}},
      {"EDQUOT", {.err = EDQUOT}}, {"a write of 7 bytes, then ENOSPC", {.err = ENOSPC, .part = 7}},
      {"EINTR", {.err = EINTR}},
  };
  for (const auto& fault : faults) {
    for (int at = 1; at <= total; ++at) {
      FaultyCalls::Plan plan = fault.plan;
      plan.at = at;
      const std::string told = Commit(FaultyCalls(plan), streamed());
      const std::string where = std::string(fault.what) + " at call " + std::to_string(at);
      if (told.empty()) {
        EXPECT_TRUE(New()) << where;
      } else {
        EXPECT_NE(fault.plan.err, EINTR) << where << ": " << told;
        EXPECT_THAT(told, EndsWith("; nothing was changed")) << where;
        EXPECT_TRUE(Old()) << where << ": " << told;
      }
      EXPECT_FALSE(JournalLeft()) << where << ": " << told;
      Reset(old_a, old_b);
    }
  }
}

// Every call from one on fails, the undoing too: the journal is kept, the
// cause says so, and the next look at the directory puts the old bytes
// back.
TEST_P(JournalWaysTest, WhenTheUndoFailsTooTheJournalKeepsTheOldBytesForTheNextOpen) {
  const auto [total, unlink_at] = CountCalls(streamed());
  for (int at = 1; at <= total; ++at) {
    const std::string told =
        Commit(FaultyCalls({.at = at, .err = EIO, .from_then_on = true}), streamed());
    const std::string where = "from call " + std::to_string(at) + ": " + told;
    ASSERT_THAT(told, AnyOf(HasSubstr("the disk"), HasSubstr("input/output error"))) << where;
    if (told.ends_with("nothing was changed") ||
        told.ends_with("(DARODU.JNL is left behind and goes at the next start)")) {
      EXPECT_TRUE(Old()) << where;
    } else if (told.find("may hold part of it") != std::string::npos) {
      // The journal was gone already and could not be written again.
      EXPECT_EQ(at, unlink_at + 1) << where;
      EXPECT_TRUE(New()) << where;
      EXPECT_FALSE(JournalLeft()) << where;
    } else {
      EXPECT_THAT(told, HasSubstr("the change could not be undone")) << where;
      EXPECT_THAT(told, HasSubstr("DARODU.JNL keeps the old contents")) << where;
      EXPECT_TRUE(JournalLeft()) << where;
      EXPECT_EQ(files::RollBackHotJournal(dir.path()).found, Found::kRolledBack) << where;
      EXPECT_TRUE(Old()) << where;
    }
    files::RollBackHotJournal(dir.path());
    EXPECT_FALSE(JournalLeft()) << where;
    Reset(old_a, old_b);
  }
}

// The process ends at any call (kill -9): the next open finds the old
// files, or the new ones once the journal was removed.
TEST_P(JournalWaysTest, AProcessEndedAtAnyCallLeavesTheOldOrTheNewForTheNextOpen) {
  const auto [total, unlink_at] = CountCalls(streamed());
  for (int at = 1; at <= total + 1; ++at) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      Commit(FaultyCalls({.at = at, .end_process = true}), streamed());
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const bool ended_early = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    EXPECT_EQ(ended_early, at <= total) << at;
    const JournalReport report = files::RollBackHotJournal(dir.path());
    if (at <= unlink_at) {
      EXPECT_TRUE(Old()) << "ended at call " << at;
    } else {
      EXPECT_TRUE(New()) << "ended at call " << at;
      EXPECT_EQ(report.found, Found::kNone) << at;
    }
    EXPECT_FALSE(JournalLeft()) << at;
    Reset(old_a, old_b);
  }
}

// A whole journal is rolled back; one that is cut short or damaged was
// never complete, so its files were not touched: it is removed, and they
// stay as they are.
TEST_F(JournalTest, AWholeJournalIsRolledBackAndOneNotWholeIsDiscarded) {
  // The process ends at the first write into A: the journal is whole.
  FaultyCalls counted;
  ASSERT_EQ(Commit(counted), "");
  Reset(old_a, old_b);
  const int first_data_write = [&] {
    const auto& log = counted.log();
    return static_cast<int>(
               std::find(std::find(log.begin(), log.end(), "pwrite") + 1, log.end(), "pwrite") -
               log.begin()) +
           1;
  }();
  const pid_t pid = ::fork();
  if (pid == 0) {
    Commit(FaultyCalls({.at = first_data_write, .end_process = true}));
    ::_exit(1);
  }
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  const std::string journal = dir.Read("DARODU.JNL");
  ASSERT_GT(journal.size(), 100u);
  ASSERT_TRUE(Old());

  std::string flipped = journal;
  flipped[journal.size() / 2] ^= 0x01;
  std::string renamed = journal;  // a name that would reach out of the directory
  const std::size_t name = renamed.find("A.DAT");
  ASSERT_NE(name, std::string::npos);
  renamed.replace(name, 5, "../AA");
  const struct {
    const char* what;
    std::string bytes;
    Found found;
  } cases[] = {
      {"whole", journal, Found::kRolledBack},
      {"empty", "", Found::kDiscarded},
      {"the first 7 bytes", journal.substr(0, 7), Found::kDiscarded},
      {"the first 20 bytes", journal.substr(0, 20), Found::kDiscarded},
      {"half", journal.substr(0, journal.size() / 2), Found::kDiscarded},
      {"all but the last byte", journal.substr(0, journal.size() - 1), Found::kDiscarded},
      {"one bit flipped", flipped, Found::kDiscarded},
      {"a name with a slash", renamed, Found::kDiscarded},
      {"a byte more", journal + "x", Found::kDiscarded},
  };
  for (const auto& c : cases) {
    // The files as the change would have left them: only a rollback puts
    // the old bytes back.
    Reset(new_a, new_b);
    dir.Write("DARODU.JNL", c.bytes);
    const JournalReport report = files::RollBackHotJournal(dir.path());
    EXPECT_EQ(report.found, c.found) << c.what;
    if (c.found == Found::kRolledBack) {
      EXPECT_TRUE(Old()) << c.what;
      ASSERT_EQ(report.files.size(), 2u);
      EXPECT_EQ(report.files[0].name, "A.DAT");
      EXPECT_EQ(report.files[0].old_length, 1000);
      EXPECT_EQ(report.files[1].name, "B.DAT");
    } else {
      EXPECT_TRUE(New()) << c.what << ": the files were touched";
    }
    EXPECT_FALSE(JournalLeft()) << c.what;
  }
}

// A change written as it goes and then given up (an import refused half
// way), by Abandon or by its destructor, leaves the files as they were, no
// journal and no file it created. A write where no old bytes are kept is
// refused before it touches anything.
TEST_F(JournalTest, AStreamedChangeGivenUpPutsEverythingBack) {
  for (const bool by_destructor : {false, true}) {
    const base::UniqueFd a(::open((dir / "A.DAT").c_str(), O_RDWR | O_CLOEXEC));
    const base::UniqueFd made(
        ::open((dir / "NEW.DAT").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    {
      Transaction change(dir.path());
      const std::size_t fa = change.AddFile("A.DAT", a.get());
      const std::size_t fn = change.AddFile("NEW.DAT", made.get(), /*created=*/true);
      change.Keep(fa, 0, 300);
      change.Begin();
      EXPECT_TRUE(JournalLeft());
      change.WriteNow(fa, 0, Bytes(std::string(300, 'X')));
      change.WriteNow(fa, 1000, Bytes(std::string(2000, 'Y')));
      change.WriteNow(fn, 0, Bytes("fresh"));
      EXPECT_THROW(change.WriteNow(fa, 299, Bytes("ZZ")), base::FatalError);
      EXPECT_EQ(dir.Read("A.DAT").substr(0, 301), std::string(300, 'X') + old_a[300]);
      if (!by_destructor) change.Abandon();
    }
    EXPECT_TRUE(Old()) << by_destructor;
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"A.DAT", "B.DAT"})) << by_destructor;
  }
}

TEST_F(JournalTest, AJournalHeldByARunningChangeIsLeftAlone) {
  dir.Write("DARODU.JNL", "unfinished");
  const base::UniqueFd held(::open((dir / "DARODU.JNL").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(files::RollBackHotJournal(dir.path()).found, Found::kInUse);
  EXPECT_EQ(dir.Read("DARODU.JNL"), "unfinished");
  EXPECT_EQ(Commit(files::RealSystemCalls()),
            "A.DAT: in use by another darodu or clientdat; nothing was changed");
  EXPECT_TRUE(Old());
}

// A file the change itself created goes again when the change is undone,
// at once or at the next open.
TEST_F(JournalTest, AFileTheChangeCreatedIsRemovedWhenItIsUndone) {
  const auto change = [&](const files::SystemCalls& calls) {
    const base::UniqueFd fd(
        ::open((dir / "NEW.DAT").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    Transaction creation(dir.path(), Transaction::Durability::kSynced, calls);
    creation.Write(creation.AddFile("NEW.DAT", fd.get(), /*created=*/true), 0, Bytes("fresh"));
    creation.Commit();
  };
  FaultyCalls counted;
  change(counted);
  EXPECT_EQ(dir.Read("NEW.DAT"), "fresh");
  std::filesystem::remove(dir / "NEW.DAT");

  // Before the journal is whole, and after the file was written.
  const auto& log = counted.log();
  const int journal_sync =
      static_cast<int>(std::find(log.begin(), log.end(), "fsync") - log.begin()) + 1;
  for (const int at : {journal_sync, counted.LastOf("fdatasync")}) {
    EXPECT_THROW(change(FaultyCalls({.at = at, .err = EIO})), base::FatalError) << at;
    EXPECT_FALSE(std::filesystem::exists(dir / "NEW.DAT")) << at;
  }
  const int data_sync = counted.LastOf("fdatasync");

  const pid_t pid = ::fork();
  if (pid == 0) {
    change(FaultyCalls({.at = data_sync, .end_process = true}));
    ::_exit(1);
  }
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  ASSERT_TRUE(std::filesystem::exists(dir / "NEW.DAT"));
  EXPECT_EQ(files::RollBackHotJournal(dir.path()).found, Found::kRolledBack);
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"A.DAT", "B.DAT"}));
}

}  // namespace
