#include "files/record_file.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/unique_fd.h"
#include "tests/support/failure_of.h"
#include "tests/support/faulty_calls.h"
#include "tests/support/small_file_system.h"
#include "tests/support/temp_dir.h"

namespace {

using base::Error;
using files::OpenOptions;
using files::RecordFiles;
using testing_support::FailureAndReasonOf;
using testing_support::FailureOf;
using testing_support::SmallFileSystem;
using testing_support::TempDir;

// The file number is just the handle passed to the calls here. With a record length of 10, record
// n covers bytes (n - 1) * 10 to n * 10 - 1, so offsets can be read straight off the test strings.
constexpr int kFile = 2;
constexpr int kLength = 10;

// Runs body in a child process and returns FailureOf(body) (or, with told,
// FailureAndReasonOf(body)) from there. prepare runs first in the child (limits, signal
// dispositions). When the tests run as root, the child also gives up root,
// whose access ignores permission bits, so that file modes mean what they
// say.
std::string FailureInChild(
    const std::function<void()>& body, const std::function<void()>& prepare = [] {},
    bool told = false) {
  int fds[2];
  if (::pipe(fds) != 0) return "(pipe failed)";
  base::UniqueFd read_end(fds[0]), write_end(fds[1]);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    prepare();
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(3);
    }
    const std::string message = told ? FailureAndReasonOf(body) : FailureOf(body);
    const ssize_t ignored = ::write(fds[1], message.data(), message.size());
    static_cast<void>(ignored);
    ::_exit(0);
  }
  write_end.Close();
  std::string message;
  char chunk[256];
  ssize_t n;
  while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0)
    message.append(chunk, static_cast<std::size_t>(n));
  read_end.Close();
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "(child failed)";
  return message;
}

// The size is passed explicitly, so zero bytes, which pad short records, stay in the string
// instead of ending it.
std::string Bytes(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::vector<std::string> Names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives entries in no specified order, so they are sorted to make the
  // comparison stable.
  std::sort(names.begin(), names.end());
  return names;
}

void Fill(std::span<std::uint8_t> buffer, std::string_view bytes) {
  // The text must be exactly as long as the record. On a mismatch the fatal assertion returns from
  // Fill alone, so the calling test goes on with the buffer unchanged.
  ASSERT_EQ(buffer.size(), bytes.size());
  std::copy(bytes.begin(), bytes.end(), buffer.begin());
}

class RecordFileTest : public ::testing::Test {
 protected:
  // The directory is declared before the files because files is built from its path, and members
  // are destroyed in reverse order, so files goes before the directory does. The framework builds
  // a new fixture for each test, so tests share no data.
  TempDir dir;
  RecordFiles files{dir.path()};
};

TEST_F(RecordFileTest, MissingFileIsCreatedEmptyAndReadsAsZeroBytes) {
  files.OpenRecordFile("NEW.DAT", kFile, kLength);
  ASSERT_TRUE(std::filesystem::exists(dir / "NEW.DAT"));
  EXPECT_EQ(files.FileLength(kFile), 0);
  // The buffer is filled with other bytes first, so the zeros seen after the read must come from
  // GetRecord and not from a buffer that was zero already.
  Fill(files.Buffer(kFile), "xxxxxxxxxx");
  files.GetRecord(kFile, 1);
  EXPECT_EQ(Bytes(files.Buffer(kFile)), std::string(kLength, '\0'));
  EXPECT_EQ(std::filesystem::file_size(dir / "NEW.DAT"), 0u);  // reading never extends
}

TEST_F(RecordFileTest, RecordsLieAtTheirOffsetsAndShortRecordsEndInZeroBytes) {
  // 2.5 records: record 3 is the last half record and then zero bytes.
  dir.Write("DATA.DAT", "AAAAAAAAAABBBBBBBBBBccccc");
  files.OpenRecordFile("DATA.DAT", kFile, kLength);
  EXPECT_EQ(files.FileLength(kFile), 25);

  const struct {
    std::int32_t n;
    std::string expected;
  } cases[] = {
      {1, "AAAAAAAAAA"},
      {2, "BBBBBBBBBB"},
      {3, std::string("ccccc") + std::string(5, '\0')},
      {4, std::string(kLength, '\0')},
      {100000, std::string(kLength, '\0')},
      {2, "BBBBBBBBBB"},  // back inside the file after reads past its end
  };
  // The same open file serves the cases in order, so a read far past the end is followed by one
  // inside. Record 3 starts at byte 20 and finds 5 of its 10 bytes; record 4 starts at 30, beyond
  // the 25 bytes there are.
  for (const auto& c : cases) {
    files.GetRecord(kFile, c.n);
    EXPECT_EQ(Bytes(files.Buffer(kFile)), c.expected) << "record " << c.n;
  }
  EXPECT_EQ(dir.Read("DATA.DAT"), "AAAAAAAAAABBBBBBBBBBccccc");
}

TEST_F(RecordFileTest, WritingExtendsByOneRecordOrOverwritesInPlace) {
  files.OpenRecordFile("DATA.DAT", kFile, kLength);
  Fill(files.Buffer(kFile), "1111111111");
  files.PutRecord(kFile, 1);
  EXPECT_EQ(files.FileLength(kFile), kLength);
  Fill(files.Buffer(kFile), "2222222222");
  files.PutRecord(kFile, 2);
  // Record 1 is rewritten after record 2 exists, so the length must stay at 20 and record 2 must
  // keep its bytes.
  Fill(files.Buffer(kFile), "one-again!");
  files.PutRecord(kFile, 1);
  EXPECT_EQ(files.FileLength(kFile), 2 * kLength);
  EXPECT_EQ(dir.Read("DATA.DAT"), "one-again!2222222222");
  // The buffer keeps what was written until the next read.
  EXPECT_EQ(Bytes(files.Buffer(kFile)), "one-again!");
}

TEST_F(RecordFileTest, PartialLastRecordIsCompletedWhenWritten) {
  dir.Write("DATA.DAT", "AAAAAAAAAABBB");
  files.OpenRecordFile("DATA.DAT", kFile, kLength);
  // Record 2 starts at byte 10 of a 13-byte file, so 3 bytes are read and 7 are zero. Writing the
  // full record then brings the file to 20 bytes, with no gap and nothing left of "BBB".
  files.GetRecord(kFile, 2);
  EXPECT_EQ(Bytes(files.Buffer(kFile)), std::string("BBB") + std::string(7, '\0'));
  Fill(files.Buffer(kFile), "CCCCCCCCCC");
  files.PutRecord(kFile, 2);
  files.GetRecord(kFile, 2);
  EXPECT_EQ(Bytes(files.Buffer(kFile)), "CCCCCCCCCC");
  EXPECT_EQ(dir.Read("DATA.DAT"), "AAAAAAAAAACCCCCCCCCC");
}

// Reads are served ahead of the file; this checks that no interleaving of
// reads and writes over many windows' worth of records can see stale bytes.
TEST_F(RecordFileTest, EveryReadSeesEveryEarlierWrite) {
  constexpr int kRecordLength = 316;
  files.OpenRecordFile("CLIENT.DAT", kFile, kRecordLength);
  std::vector<std::string> model;  // the file as it must be, record by record
  std::mt19937 random(12345);
  const auto record_text = [&](int n, int version) {
    std::string text = "record " + std::to_string(n) + " v" + std::to_string(version) + " ";
    text.resize(kRecordLength, static_cast<char>('a' + version % 26));
    return text;
  };

  for (int step = 0; step < 4000; ++step) {
    const int count = static_cast<int>(model.size());
    const int choice = static_cast<int>(random() % 10);
    if (choice < 3 || count == 0) {
      // Append: the record just past the end.
      Fill(files.Buffer(kFile), record_text(count + 1, step));
      files.PutRecord(kFile, count + 1);
      model.push_back(record_text(count + 1, step));
    } else if (choice < 5) {
      const int n = static_cast<int>(random() % static_cast<unsigned>(count)) + 1;
      Fill(files.Buffer(kFile), record_text(n, step));
      files.PutRecord(kFile, n);
      model[static_cast<std::size_t>(n - 1)] = record_text(n, step);
    } else if (choice < 6) {
      // A scan for one record's bytes over a range that may pass the end:
      // it stops where that record is, or leaves the range's last record.
      const int from = static_cast<int>(random() % static_cast<unsigned>(count)) + 1;
      const int to = from + static_cast<int>(random() % 600);
      const int wanted = static_cast<int>(random() % static_cast<unsigned>(count + 10)) + 1;
      const std::string target =
          wanted <= count ? model[static_cast<std::size_t>(wanted - 1)] : "never";
      const std::int32_t found = files.ScanRecords(
          kFile, from, to,
          [&](std::span<const std::uint8_t> bytes) { return Bytes(bytes) == target; });
      const bool inside = wanted >= from && wanted <= to && wanted <= count;
      ASSERT_EQ(found, inside ? wanted : 0) << "scan " << from << ".." << to << " at step " << step;
      const int kept = inside ? wanted : to;
      const std::string expected = kept <= count ? model[static_cast<std::size_t>(kept - 1)]
                                                 : std::string(kRecordLength, '\0');
      ASSERT_EQ(Bytes(files.Buffer(kFile)), expected)
          << "scan kept " << kept << " at step " << step;
    } else if (choice < 7) {
      // A pass in runs over a range that may pass the end: the runs follow
      // each other, and records past the end read as zero bytes.
      const int from = static_cast<int>(random() % static_cast<unsigned>(count)) + 1;
      const int to = from + static_cast<int>(random() % 1200);
      int next = from;
      files.ForEachRun(kFile, from, to, [&](std::int32_t first, std::span<const std::uint8_t> run) {
        ASSERT_EQ(first, next) << "run at step " << step;
        ASSERT_EQ(run.size() % kRecordLength, 0u);
        for (std::size_t at = 0; at < run.size(); at += kRecordLength, ++next) {
          const std::string expected = next <= count ? model[static_cast<std::size_t>(next - 1)]
                                                     : std::string(kRecordLength, '\0');
          ASSERT_EQ(Bytes(run.subspan(at, kRecordLength)), expected)
              << "record " << next << " of a run at step " << step;
        }
      });
      ASSERT_EQ(next, to + 1) << "runs at step " << step;
    } else {
      // Mostly nearby reads (as a scan makes them), some past the end.
      const int n = static_cast<int>(random() % static_cast<unsigned>(count + 3)) + 1;
      files.GetRecord(kFile, n);
      const std::string expected =
          n <= count ? model[static_cast<std::size_t>(n - 1)] : std::string(kRecordLength, '\0');
      ASSERT_EQ(Bytes(files.Buffer(kFile)), expected) << "record " << n << " at step " << step;
    }
  }
  for (int n = 1; n <= static_cast<int>(model.size()); ++n) {
    files.GetRecord(kFile, n);
    ASSERT_EQ(Bytes(files.Buffer(kFile)), model[static_cast<std::size_t>(n - 1)]) << n;
  }
  std::string whole;
  for (const auto& record : model) whole += record;
  EXPECT_EQ(dir.Read("CLIENT.DAT"), whole);
}

TEST_F(RecordFileTest, EmptyScanReadsNothingAndBadStartIsFatal) {
  dir.Write("DATA.DAT", "AAAAAAAAAA");
  files.OpenRecordFile("DATA.DAT", kFile, kLength);
  Fill(files.Buffer(kFile), "untouched!");
  int judged = 0;
  // The comma expression counts the call and then answers false, so the predicate never stops a
  // scan and judged tells how many records it was shown.
  const auto count = [&](std::span<const std::uint8_t>) { return ++judged, false; };
  // A range whose end lies before its start is empty: the result is 0, the predicate is not called
  // and the buffer keeps its bytes. A start of 0 is different and fails, because record numbers
  // begin at 1.
  EXPECT_EQ(files.ScanRecords(kFile, 1, 0, count), 0);
  EXPECT_EQ(judged, 0);
  EXPECT_EQ(Bytes(files.Buffer(kFile)), "untouched!");
  EXPECT_EQ(FailureOf([&] { files.ScanRecords(kFile, 0, 3, count); }), "Bad record number");
}

TEST_F(RecordFileTest, RunsEndWithWhatPassesTheEndOfTheFileCompleted) {
  dir.Write("DATA.DAT", "AAAAAAAAAABBBBBBBBBBCCC");
  files.OpenRecordFile("DATA.DAT", kFile, kLength);
  std::vector<std::pair<std::int32_t, std::string>> runs;
  const auto keep = [&](std::int32_t first, std::span<const std::uint8_t> run) {
    runs.emplace_back(first, Bytes(run));
  };
  files.ForEachRun(kFile, 1, 4, keep);
  EXPECT_EQ(runs, (std::vector<std::pair<std::int32_t, std::string>>{
                      {1, "AAAAAAAAAABBBBBBBBBB"},
                      {3, std::string("CCC") + std::string(7, '\0')},
                      {4, std::string(10, '\0')}}));
  runs.clear();
  files.ForEachRun(kFile, 2, 1, keep);
  EXPECT_TRUE(runs.empty());
  EXPECT_EQ(FailureOf([&] { files.ForEachRun(kFile, 0, 3, keep); }), "Bad record number");
}

TEST(RecordCodecTest, Int16IsLeastSignificantByteFirst) {
  const struct {
    std::int16_t value;
    std::string bytes;
  } cases[] = {
      {258, {'\x02', '\x01'}}, {8224, "  "},        {-1, "\xFF\xFF"},         {1, {'\x01', '\0'}},
      {0, {'\0', '\0'}},       {32767, "\xFF\x7F"}, {-32768, {'\0', '\x80'}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(files::EncodeInt16(c.value), c.bytes) << c.value;
    EXPECT_EQ(files::DecodeInt16(c.bytes), c.value) << c.value;
  }
  EXPECT_EQ(files::DecodeInt16(std::string_view("\x05\x00XYZ", 5)), 5);  // only the first two count
  EXPECT_EQ(FailureOf([] { files::DecodeInt16("\x05"); }), "Illegal function call");
  EXPECT_EQ(FailureOf([] { files::DecodeInt16(""); }), "Illegal function call");
}

TEST_F(RecordFileTest, MisuseIsFatalWithItsMessage) {
  files.OpenRecordFile("DATA.DAT", kFile, kLength);
  const struct {
    const char* what;
    std::function<void()> body;
    std::string message;
  } cases[] = {
      {"read record 0", [&] { files.GetRecord(kFile, 0); }, "Bad record number"},
      {"read record -1", [&] { files.GetRecord(kFile, -1); }, "Bad record number"},
      {"write record 0", [&] { files.PutRecord(kFile, 0); }, "Bad record number"},
      {"write record -32768", [&] { files.PutRecord(kFile, -32768); }, "Bad record number"},
      {"read unopened file", [&] { files.GetRecord(7, 1); }, "Bad file mode"},
      {"write unopened file", [&] { files.PutRecord(7, 1); }, "Bad file mode"},
  };
  for (const auto& c : cases) EXPECT_EQ(FailureOf(c.body), c.message) << c.what;
  EXPECT_EQ(files.FileLength(kFile), 0);  // nothing was written by a refused write
}

TEST_F(RecordFileTest, MissingDirectoryIsPathNotFound) {
  EXPECT_EQ(FailureOf([&] { files.OpenRecordFile("NO-SUCH-DIR/CLIENT.DAT", kFile, kLength); }),
            "Path not found");
  EXPECT_FALSE(files.IsOpen(kFile));
  // Here the base directory itself is missing, not a directory inside the name; both must give the
  // same message.
  RecordFiles elsewhere(dir / "missing");
  EXPECT_EQ(FailureOf([&] { elsewhere.OpenRecordFile("CLIENT.DAT", kFile, kLength); }),
            "Path not found");
}

// The records go into the file itself: its inode (and so its owner, mode,
// links and attributes) stays, and the journal is gone once they are in.
TEST_F(RecordFileTest, ReplacedRecordsArriveTogetherInTheFileItself) {
  dir.Write("CLIENT.DAT", "AAAAAAAAAABBBBBBBBBBccccc");
  const auto mode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                    std::filesystem::perms::group_read;
  std::filesystem::permissions(dir / "CLIENT.DAT", mode);
  std::filesystem::create_hard_link(dir / "CLIENT.DAT", dir / "LINK.DAT");
  files.OpenRecordFile("CLIENT.DAT", kFile, kLength, {.sync_writes = true});
  files.GetRecord(kFile, 1);  // the read-ahead now holds the old bytes

  const std::string two = "2222222222", four = "4444444444";
  const auto bytes = [](const std::string& text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  const files::RecordWrite writes[] = {{2, bytes(two)}, {4, bytes(four)}};
  files.ReplaceRecords(kFile, writes);

  // The half record and everything else not written are kept byte for
  // byte, and the link sees the change: it is one file.
  const std::string expected = "AAAAAAAAAA2222222222ccccc" + std::string(5, '\0') + four;
  EXPECT_EQ(dir.Read("CLIENT.DAT"), expected);
  EXPECT_EQ(dir.Read("LINK.DAT"), expected);
  EXPECT_EQ(std::filesystem::status(dir / "CLIENT.DAT").permissions(), mode);
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"CLIENT.DAT", "LINK.DAT"}));

  files.GetRecord(kFile, 2);
  EXPECT_EQ(Bytes(files.Buffer(kFile)), two);
}

TEST_F(RecordFileTest, ReadOnlyFileOpensAndFailsAtItsFirstWrite) {
  dir.Write("CFG.DAT", "HEADERLINE");
  std::filesystem::permissions(dir / "CFG.DAT", std::filesystem::perms::owner_read |
                                                    std::filesystem::perms::group_read |
                                                    std::filesystem::perms::others_read);
  const auto open_dir = [&] {
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  };
  EXPECT_EQ(FailureInChild(
                [&] {
                  RecordFiles ro(dir.path());
                  ro.OpenRecordFile("CFG.DAT", 1, kLength);
                  ro.GetRecord(1, 1);
                  // Either check failing shows as "(no failure)".
                  if (Bytes(ro.Buffer(1)) != "HEADERLINE" || !ro.IsReadOnly(1)) return;
                  ro.PutRecord(1, 1);
                },
                open_dir),
            "Path/File access error");
  EXPECT_EQ(dir.Read("CFG.DAT"), "HEADERLINE");

  RecordFiles writable(dir.path());
  writable.OpenRecordFile("CLIENT.DAT", 2, kLength);
  EXPECT_FALSE(writable.IsReadOnly(2));
}

// Only a file locked by another program and a write-protected medium are
// "Permission denied"; any other refusal is "Path/File access error". Each
// failure names the file and its plain cause after the report.
TEST_F(RecordFileTest, RefusedAccessIsAPathFileAccessErrorThatSaysWhy) {
  dir.Write("CLIENT.DAT", "");
  std::filesystem::permissions(dir / "CLIENT.DAT", std::filesystem::perms::none);
  dir.Write("CFG.DAT", "HEADERLINE");
  std::filesystem::permissions(
      dir / "CFG.DAT", std::filesystem::perms::owner_read | std::filesystem::perms::others_read);
  // Nor can a missing file be created in a directory that refuses writing.
  std::filesystem::create_directory(dir / "closed");
  const auto open_dirs = [&] {
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    std::filesystem::permissions(dir / "closed", std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::owner_exec |
                                                     std::filesystem::perms::others_read |
                                                     std::filesystem::perms::others_exec);
  };
  const struct {
    const char* what;
    std::function<void()> body;
    std::string told;
  } cases[] = {
      {"a file without any access",
       [&] { RecordFiles(dir.path()).OpenRecordFile("CLIENT.DAT", 2, 316); },
       "Path/File access error / darodu: CLIENT.DAT: no permission to read or write it"},
      {"a missing file in a closed directory",
       [&] { RecordFiles(dir / "closed").OpenRecordFile("CLIENT.DAT", 2, 316); },
       "Path/File access error / darodu: CLIENT.DAT: no permission to create it in its directory"},
      {"a write to a read-only file",
       [&] {
         RecordFiles ro(dir.path());
         ro.OpenRecordFile("CFG.DAT", 1, kLength);
         ro.PutRecord(1, 1);
       },
       "Path/File access error / darodu: CFG.DAT: no permission to write"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FailureInChild(c.body, open_dirs, /*told=*/true), c.told) << c.what;
  }
  EXPECT_EQ(dir.Read("CFG.DAT"), "HEADERLINE");
  EXPECT_FALSE(std::filesystem::exists(dir / "closed" / "CLIENT.DAT"));
}

TEST_F(RecordFileTest, EveryOtherFailureSaysWhichFileAndWhy) {
  RecordFiles second(dir.path());
  EXPECT_EQ(
      FailureAndReasonOf([&] { second.OpenRecordFile("NO-SUCH-DIR/CLIENT.DAT", kFile, kLength); }),
      "Path not found / darodu: NO-SUCH-DIR/CLIENT.DAT: its directory does not exist");
  dir.Write("BIG.DAT", std::string(2 * kLength, 'x'));
  EXPECT_EQ(FailureInChild(
                [&] {
                  RecordFiles limited(dir.path());
                  limited.OpenRecordFile("BIG.DAT", kFile, kLength);
                  limited.PutRecord(kFile, 3);
                },
                [&] {
                  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
                  std::filesystem::permissions(dir / "BIG.DAT", std::filesystem::perms::all);
                  ::signal(SIGXFSZ, SIG_IGN);
                  const rlimit size{2 * kLength, 2 * kLength};
                  ::setrlimit(RLIMIT_FSIZE, &size);
                },
                /*told=*/true),
            "Disk full / darodu: BIG.DAT: the file-size limit is reached (ulimit -f); nothing was "
            "changed");
}

TEST_F(RecordFileTest, NoDescriptorLeftIsTooManyFiles) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' own checks of the error being raised open descriptors.
  GTEST_SKIP() << "needs descriptors for the sanitizers";
#endif
  // The child may hold the descriptors it has, and no more.
  const auto no_more = [&] {
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    const int lowest_free = ::dup(0);
    ::close(lowest_free);
    const rlimit descriptors{static_cast<rlim_t>(lowest_free), static_cast<rlim_t>(lowest_free)};
    ::setrlimit(RLIMIT_NOFILE, &descriptors);
  };
  EXPECT_EQ(
      FailureInChild([&] { RecordFiles(dir.path()).OpenRecordFile("CLIENT.DAT", kFile, kLength); },
                     no_more),
      "Too many files");
  EXPECT_FALSE(std::filesystem::exists(dir / "CLIENT.DAT"));
}

// CLIENT.DAT and CFG.DAT hold records only in regular files: anything else
// under the name is refused before it is opened for writing, and nothing is
// created through a dangling symlink (it would land in another directory).
TEST_F(RecordFileTest, ANameThatIsNotARegularFileIsRefusedUnopened) {
  TempDir elsewhere;
  std::filesystem::create_directory(dir / "DIR.DAT");
  ASSERT_EQ(::mkfifo((dir / "FIFO.DAT").c_str(), 0666), 0);
  std::filesystem::create_symlink("/dev/null", dir / "DEVICE.DAT");
  std::filesystem::create_symlink(elsewhere / "MISSING.DAT", dir / "DANGLING.DAT");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  const base::UniqueFd socket_owner(sock);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (dir / "SOCKET.DAT").string();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  const std::pair<const char*, const char*> cases[] = {
      {"DIR.DAT", "not a regular file but a directory"},
      {"FIFO.DAT", "not a regular file but a FIFO"},
      {"DEVICE.DAT", "not a regular file but a device"},
      {"SOCKET.DAT", "not a regular file but a socket"},
      {"DANGLING.DAT", "a symbolic link to a file that does not exist"},
  };
  for (const auto& [file_name, cause] : cases) {
    // clang 14 does not let a lambda capture a structured binding.
    const char* name = file_name;
    EXPECT_EQ(FailureAndReasonOf([&] { files.OpenRecordFile(name, kFile, kLength); }),
              std::string("Path/File access error / darodu: ") + name + ": " + cause);
    EXPECT_FALSE(files.IsOpen(kFile)) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "MISSING.DAT")) << "created through the link";
}

// Users keep their data on another disk through a symlink: it is followed.
TEST_F(RecordFileTest, ASymlinkToARegularFileIsFollowed) {
  TempDir elsewhere;
  elsewhere.Write("clients.bin", "FIRSTFIRST");
  std::filesystem::create_symlink(elsewhere / "clients.bin", dir / "CLIENT.DAT");
  files.OpenRecordFile("CLIENT.DAT", kFile, kLength);
  Fill(files.Buffer(kFile), "NEXT--NEXT");
  files.PutRecord(kFile, 2);
  files.CloseFile(kFile);
  EXPECT_EQ(elsewhere.Read("clients.bin"), "FIRSTFIRSTNEXT--NEXT");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "CLIENT.DAT"));
}

TEST_F(RecordFileTest, NoRoomOnTheDiskIsDiskFullAndLeavesNoPartialRecord) {
  std::filesystem::create_directory(dir / "disk");
  SmallFileSystem disk(dir / "disk", "64k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs (" << disk.why_not() << ")";
  // 207 records of 316 bytes fill 16 pages of the 16 there are, less 124
  // bytes: the 208th is written in part.
  const std::string before(207 * 316, 'x');
  {
    std::ofstream out(disk.path() / "CLIENT.DAT", std::ios::binary);
    out << before;
  }
  RecordFiles on_disk(disk.path());
  on_disk.OpenRecordFile("CLIENT.DAT", kFile, 316);
  EXPECT_EQ(FailureAndReasonOf([&] { on_disk.PutRecord(kFile, 208); }),
            "Disk full / darodu: CLIENT.DAT: the disk is full; nothing was changed");
  EXPECT_EQ(on_disk.FileLength(kFile), static_cast<std::int32_t>(before.size()));
}

TEST_F(RecordFileTest, AWriteProtectedDiskIsPermissionDenied) {
  std::filesystem::create_directory(dir / "disk");
  SmallFileSystem disk(dir / "disk", "64k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs (" << disk.why_not() << ")";
  {
    std::ofstream out(disk.path() / "CLIENT.DAT", std::ios::binary);
    out << "FIRSTFIRST";
  }
  ASSERT_TRUE(disk.MakeReadOnly());
  RecordFiles on_disk(disk.path());
  // An existing file opens for reading and fails at its first write; a
  // missing one cannot be created.
  on_disk.OpenRecordFile("CLIENT.DAT", kFile, kLength);
  on_disk.GetRecord(kFile, 1);
  EXPECT_EQ(Bytes(on_disk.Buffer(kFile)), "FIRSTFIRST");
  EXPECT_EQ(FailureAndReasonOf([&] { on_disk.PutRecord(kFile, 1); }),
            "Permission denied / darodu: CLIENT.DAT: the file system is read-only");
  EXPECT_EQ(
      FailureAndReasonOf([&] { on_disk.OpenRecordFile("CFG.DAT", 1, kLength); }),
      "Permission denied / darodu: CFG.DAT: the file system is read-only, it cannot be created");
}

TEST_F(RecordFileTest, AdditionThatRunsOutOfRoomLeavesNoPartialRecord) {
  dir.Write("CLIENT.DAT", std::string(2 * 316, 'x'));
  // The file may grow by 100 bytes only: record 3 is written in part.
  const auto limit = [&] {
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    std::filesystem::permissions(dir / "CLIENT.DAT", std::filesystem::perms::all);
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit size{2 * 316 + 100, 2 * 316 + 100};
    ::setrlimit(RLIMIT_FSIZE, &size);
  };
  EXPECT_EQ(FailureInChild(
                [&] {
                  RecordFiles limited(dir.path());
                  limited.OpenRecordFile("CLIENT.DAT", kFile, 316);
                  limited.PutRecord(kFile, 3);
                },
                limit),
            "Disk full");
  EXPECT_EQ(std::filesystem::file_size(dir / "CLIENT.DAT"), 2u * 316u);
}

// darodu's Add and Remove write one record in place: a write that stores
// part of the record and then fails, or a sync that fails, leaves the old
// record (or the old length) and says nothing was changed.
TEST_F(RecordFileTest, AWriteOrSyncThatFailsLeavesTheOldRecordAndSaysSo) {
  const std::string before = std::string(316, 'a') + std::string(316, 'b');
  const OpenOptions darodu{.sync_writes = true};
  // The calls of one PutRecord: its data write is the last pwrite, its
  // sync the one fdatasync.
  const auto put = [&](const files::SystemCalls& calls, std::int32_t n) {
    dir.Write("CLIENT.DAT", before);
    RecordFiles store(dir.path(), calls);
    store.OpenRecordFile("CLIENT.DAT", kFile, 316, darodu);
    Fill(store.Buffer(kFile), std::string(316, 'N'));
    return FailureAndReasonOf([&] { store.PutRecord(kFile, n); });
  };
  testing_support::FaultyCalls counted;
  ASSERT_EQ(put(counted, 2), "(no failure)");
  const int data_write = counted.LastOf("pwrite");
  const int data_sync = counted.LastOf("fdatasync");
  const struct {
    const char* what;
    testing_support::FaultyCalls::Plan plan;
    std::string told;
  } cases[] = {
      {"100 bytes, then a full disk",
       {.at = data_write, .err = ENOSPC, .part = 100},
       "Disk full / darodu: CLIENT.DAT: the disk is full; nothing was changed"},
      {"a failed sync",
       {.at = data_sync, .err = EIO},
       "Device I/O error / darodu: CLIENT.DAT: the disk failed to write; nothing was changed"},
  };
  for (const auto& c : cases) {
    for (const std::int32_t n : {1, 3}) {  // an existing slot, an addition at the end
      EXPECT_EQ(put(testing_support::FaultyCalls(c.plan), n), c.told) << c.what << ", record " << n;
      EXPECT_EQ(dir.Read("CLIENT.DAT"), before) << c.what << ", record " << n;
      EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"CLIENT.DAT"}) << c.what;
    }
  }
}

}  // namespace
