// Several programs on one set of data files: the lock that CLIENT.DAT
// carries, as record files opened with it take and honour it. Each
// RecordFiles here stands for a program of its own (the lock belongs to the
// open file, so two in one process keep each other out as two processes do).
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/error.h"
#include "base/unique_fd.h"
#include "files/journal.h"
#include "files/record_file.h"
#include "tests/support/failure_of.h"
#include "tests/support/faulty_calls.h"
#include "tests/support/temp_dir.h"

namespace {

using files::LockMode;
using files::RecordFiles;
using testing::HasSubstr;
using testing_support::FailureAndReasonOf;
using testing_support::TempDir;
using namespace std::chrono_literals;

constexpr int kConfig = 1;
constexpr int kClients = 2;
constexpr int kLength = 10;

std::string Bytes(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void Fill(std::span<std::uint8_t> buffer, std::string_view bytes) {
  ASSERT_EQ(buffer.size(), bytes.size());
  std::copy(bytes.begin(), bytes.end(), buffer.begin());
}

// One program's view of the directory: both files open under the lock,
// waiting `wait` for it.
struct Program {
  Program(const std::filesystem::path& dir, std::chrono::milliseconds wait = 100ms,
          const files::SystemCalls& calls = files::RealSystemCalls())
      : files(dir, calls, {.carrier = "CLIENT.DAT", .wait = wait}) {
    files.OpenRecordFile("CFG.DAT", kConfig, kLength);
    files.OpenRecordFile("CLIENT.DAT", kClients, kLength, {.sync_writes = true});
  }
  std::string Get(int file = kClients, std::int32_t n = 1) {
    files.GetRecord(file, n);
    return Bytes(files.Buffer(file));
  }
  void Put(std::string_view bytes, std::int32_t n = 1) {
    Fill(files.Buffer(kClients), bytes);
    files.PutRecord(kClients, n);
  }
  RecordFiles files;
};

constexpr char kInUse[] =
    "Permission denied / darodu: CLIENT.DAT: in use by another darodu or clientdat";

class DataLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("CLIENT.DAT", "FIRSTFIRST");
    dir.Write("CFG.DAT", "HEADERLINE");
  }
  TempDir dir;
};

TEST_F(DataLockTest, ReadersShareTheLockAndAWriterHoldsItAlone) {
  Program a(dir.path()), b(dir.path());
  {
    const RecordFiles::Hold reading = a.files.Lock(LockMode::kShared);
    EXPECT_EQ(b.Get(), "FIRSTFIRST");
    EXPECT_EQ(b.Get(kConfig), "HEADERLINE");
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(FailureAndReasonOf([&] { b.Put("SECONDSECO"); }), kInUse);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 100ms) << "the wait is waited";
    // A holder of the shared lock cannot turn it into the exclusive one:
    // what it read could be changed by another before it gets it.
    EXPECT_EQ(FailureAndReasonOf([&] { a.Put("SECONDSECO"); }), "Illegal function call / ");
  }
  b.Put("SECONDSECO");
  {
    const RecordFiles::Hold writing = b.files.Lock(LockMode::kExclusive);
    const RecordFiles::Hold inner = b.files.Lock(LockMode::kShared);  // nests
    EXPECT_EQ(b.Get(), "SECONDSECO");
    EXPECT_EQ(FailureAndReasonOf([&] { a.Get(); }), kInUse);
    EXPECT_EQ(FailureAndReasonOf([&] { a.Get(kConfig); }), kInUse) << "the lock covers every file";
  }
  EXPECT_EQ(a.Get(), "SECONDSECO");
}

// A writer waits for the readers in, and readers that come after it wait
// for it: readers that follow each other without a pause cannot keep it
// out for ever.
TEST_F(DataLockTest, AWriterThatAsksFirstGoesBeforeLaterReaders) {
  Program first(dir.path()), writer(dir.path(), 3s), later(dir.path(), 30ms);
  std::optional<RecordFiles::Hold> reading(first.files.Lock(LockMode::kShared));
  std::string told;
  std::thread write([&] { told = FailureAndReasonOf([&] { writer.Put("WRITTENNOW"); }); });
  // Once the writer has asked, a new reader is kept out.
  bool kept_out = false;
  for (const auto until = std::chrono::steady_clock::now() + 2s;
       !kept_out && std::chrono::steady_clock::now() < until;) {
    kept_out = FailureAndReasonOf([&] { later.Get(); }) == std::string(kInUse);
  }
  EXPECT_TRUE(kept_out);
  std::this_thread::sleep_for(50ms);
  reading.reset();
  write.join();
  EXPECT_EQ(told, "(no failure)");
  EXPECT_EQ(later.Get(), "WRITTENNOW");
}

TEST_F(DataLockTest, TheProgramHoldingTheLockIsNamedWhereItCanBeTold) {
  Program waiting(dir.path());
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(done[1]);  // so that the parent's end ends the wait below
    Program holder(dir.path());
    const RecordFiles::Hold writing = holder.files.Lock(LockMode::kExclusive);
    char c = 'x';
    if (::write(ready[1], &c, 1) != 1 || ::read(done[0], &c, 1) < 0) ::_exit(1);
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(FailureAndReasonOf([&] { waiting.Get(); }),
            std::string(kInUse) + " (data_lock_test, process " + std::to_string(pid) + ")");
  ASSERT_EQ(::write(done[1], &c, 1), 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
  EXPECT_EQ(waiting.Get(), "FIRSTFIRST");
}

// A writer killed inside its change leaves the journal; the next program
// to take the lock, even one that only reads and had the files open all
// along, puts the old bytes back before it reads.
TEST_F(DataLockTest, AChangeCutOffIsUndoneByTheNextHolderBeforeItReads) {
  Program reader(dir.path());
  EXPECT_EQ(reader.Get(), "FIRSTFIRST");
  testing_support::FaultyCalls counted;
  {
    Program writer(dir.path(), 100ms, counted);
    writer.Put("NEWRECORD!");
  }
  dir.Write("CLIENT.DAT", "FIRSTFIRST");
  // Killed once the new record is in the file, before the change is done.
  const int data_sync = counted.LastOf("fdatasync");
  const pid_t pid = ::fork();
  if (pid == 0) {
    const testing_support::FaultyCalls dying({.at = data_sync, .end_process = true});
    Program writer(dir.path(), 100ms, dying);
    writer.Put("NEWRECORD!");
    ::_exit(1);  // not reached
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(std::filesystem::exists(dir / "DARODU.JNL"));
  ASSERT_EQ(dir.Read("CLIENT.DAT"), "NEWRECORD!");
  EXPECT_EQ(reader.Get(), "FIRSTFIRST");
  EXPECT_FALSE(std::filesystem::exists(dir / "DARODU.JNL"));
}

// A restore puts new files in place of the old ones: the next hold reads
// them, and locks the new CLIENT.DAT, not the one no name stands for.
TEST_F(DataLockTest, FilesPutInPlaceOfTheOldOnesAreTheOnesReadAndLocked) {
  Program a(dir.path()), b(dir.path());
  EXPECT_EQ(a.Get(), "FIRSTFIRST");
  EXPECT_EQ(a.Get(kConfig), "HEADERLINE");
  for (const char* name : {"CLIENT.DAT", "CFG.DAT"}) {
    dir.Write("NEW.DAT", std::string(name) == "CFG.DAT" ? "NEWHEADERS" : "RESTOREDXX");
    std::filesystem::rename(dir / "NEW.DAT", dir / name);
  }
  EXPECT_EQ(a.Get(), "RESTOREDXX");
  EXPECT_EQ(a.Get(kConfig), "NEWHEADERS");
  const RecordFiles::Hold writing = b.files.Lock(LockMode::kExclusive);
  EXPECT_EQ(FailureAndReasonOf([&] { a.Get(); }), kInUse);
}

// No CLIENT.DAT yet: nobody can be reading it, and a hold locks nothing;
// once made (an import into an empty directory), it is locked for the rest
// of the hold.
TEST_F(DataLockTest, ACarrierMadeDuringAHoldIsLockedFromThen) {
  std::filesystem::remove(dir / "CLIENT.DAT");
  RecordFiles importer(dir.path(), {.carrier = "CLIENT.DAT", .wait = 100ms});
  const RecordFiles::Hold writing = importer.Lock(LockMode::kExclusive);
  importer.OpenRecordFile("CLIENT.DAT", kClients, kLength, {.sync_writes = true});
  EXPECT_EQ(importer.FileLength(kClients), 0);
  RecordFiles other(dir.path(), {.carrier = "CLIENT.DAT", .wait = 100ms});
  EXPECT_EQ(FailureAndReasonOf([&] { other.OpenRecordFile("CLIENT.DAT", kClients, kLength); }),
            kInUse);
}

// The read-only state is the file's at each hold, not at the open.
TEST_F(DataLockTest, TheReadOnlyStateIsTheCurrentOne) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // As root the permission bits would mean nothing.
    if (::geteuid() == 0) {
      std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
      for (const char* name : {"CLIENT.DAT", "CFG.DAT"}) {
        if (::chown((dir / name).c_str(), 65534, 65534) != 0) ::_exit(2);
      }
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    }
    Program p(dir.path());
    const auto read_only = [&] { return p.files.IsReadOnly(kClients); };
    std::filesystem::permissions(dir / "CLIENT.DAT", std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::group_read |
                                                         std::filesystem::perms::others_read);
    if (!read_only()) ::_exit(4);
    if (FailureAndReasonOf([&] { p.Put("NOTALLOWED"); }) !=
        "Path/File access error / darodu: CLIENT.DAT: no permission to write") {
      ::_exit(5);
    }
    std::filesystem::permissions(dir / "CLIENT.DAT", std::filesystem::perms::all);
    if (read_only()) ::_exit(6);
    p.Put("ALLOWEDNOW");
    ::_exit(p.Get() == "ALLOWEDNOW" ? 0 : 7);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A share whose locks stay on this machine keeps out nobody elsewhere: it is
// told from the mount's type and options.
TEST(LocalOnlyLocksTest, AreToldFromTheMountOfTheFilesDevice) {
  const std::string mountinfo =
      "26 32 0:24 / /proc rw,relatime - proc proc rw\n"
      "40 32 0:50 / /mnt/ssh rw,nosuid - fuse.sshfs office:/srv rw,user_id=0\n"
      "41 32 0:51 / /mnt/nfs rw - nfs4 srv:/x rw,vers=4.2,local_lock=none,addr=10.0.0.1\n"
      "42 32 0:52 / /mnt/old rw - nfs srv:/y rw,vers=3,nolock,local_lock=all\n"
      "43 32 0:53 / /mnt/smb rw - cifs //srv/z rw,nobrl,vers=3.1.1\n"
      "44 32 0:54 / /mnt/smb2 rw - cifs //srv/w rw,vers=3.1.1\n"
      "45 32 8:17 / /media/usb rw - fuseblk /dev/sdb1 rw,user_id=0\n"
      "46 32 254:0 / / rw,relatime - ext4 /dev/vda rw\n";
  const struct {
    const char* device;
    std::optional<std::string> told;
  } cases[] = {
      {"0:50", "fuse.sshfs"},
      {"0:51", std::nullopt},
      {"0:52", "nfs mounted with local_lock=all"},
      {"0:53", "cifs mounted with nobrl"},
      {"0:54", std::nullopt},
      {"8:17", std::nullopt},
      {"254:0", std::nullopt},
      {"9:9", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(files::LocalOnlyLocks(mountinfo, c.device), c.told) << c.device;
  EXPECT_EQ(files::LocalOnlyLocks(std::filesystem::temp_directory_path()), std::nullopt);
}

}  // namespace
