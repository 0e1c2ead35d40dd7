// The one way the data files are changed: a rollback journal.
//
// A change (a Transaction) to one or more files of a directory is made so
// that a crash, a power cut or a failing disk finds it either wholly done or
// not done at all:
//
//   1. the old bytes of every range to be written and the old length of
//      every file go into the journal DARODU.JNL in the same directory,
//      ending in a CRC-32 of all that precedes it; the journal is synced and
//      so is the directory that names it;
//   2. the new bytes are written in place and each file is synced;
//   3. the journal is removed and the directory synced. Only now is the
//      change done: before, a journal that survives puts the old bytes back.
//
// A journal whose CRC does not match was never complete, so the files were
// never touched: it is discarded. A journal that is whole belongs to a
// change that may have been cut off part way: RollBackHotJournal puts the
// old bytes back. Every program that opens a data file calls it first.
//
// The files keep their inode, owner, group, mode, ACLs, extended
// attributes and hard links: nothing is renamed or copied, and who may
// change a file is decided by the file's own permissions (and, for the
// journal, write permission on its directory).
//
// A change holds an exclusive lock (flock) on its journal from the moment
// the journal exists until it is removed; a journal that nobody holds
// locked is "hot", the mark of a writer that ended in the middle. A change
// whose write or sync fails is undone at once from the old bytes it kept,
// and the failure says "nothing was changed"; where even that fails, the
// journal is kept, the failure says so, and the next open puts the old
// bytes back.
//
// Journal layout, integers little-endian:
//   8 bytes  "DARODUJ1"
//   u64      the journal's whole length in bytes
//   u32      the number of files, then for each:
//     u16 + bytes  its name in the directory
//     i64          its length before the change; -1: the change creates it
//     u32          the number of ranges of old bytes, then for each:
//       u64 offset, u32 length, the bytes
//   u32      CRC-32 of every byte before it
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/system_calls.h"

namespace files {

inline constexpr std::string_view kJournalName = "DARODU.JNL";

// What a journal holds for one file.
struct JournalFile {
  std::string name;
  std::int64_t old_length = 0;  // -1: the change created the file
  struct Range {
    std::int64_t offset = 0;
    std::int64_t length = 0;
  };
  std::vector<Range> ranges;  // the old bytes kept, in file order
};

struct JournalReport {
  enum class Found {
    kNone,         // no journal
    kInUse,        // a change of another program is running: left alone
    kRolledBack,   // an unfinished change was undone
    kDiscarded,    // an incomplete journal (its files untouched) was removed
    kInvalidLeft,  // an incomplete journal that may not be removed here
  };
  Found found = Found::kNone;
  std::vector<JournalFile> files;  // kRolledBack: what was put back
};

// Undoes the change a journal in dir was left behind by, if any: puts the
// old bytes back, sets each file's old length (removes a file the change
// created), syncs them, removes the journal and syncs the directory. A
// journal held by a running change is left alone (kInUse). A journal that
// is not whole is removed (kDiscarded), or left where the directory may
// not be written (kInvalidLeft: the files are untouched, so reading them
// is safe). A rollback that fails keeps the journal for the next open and
// is fatal, with the file DARODU.JNL and the cause.
JournalReport RollBackHotJournal(const std::filesystem::path& dir,
                                 const SystemCalls& calls = RealSystemCalls());

// What a journal in dir holds, without touching it: nullopt when there is
// none or it is not whole. Failures to read it are fatal.
std::optional<std::vector<JournalFile>> ReadJournal(const std::filesystem::path& dir,
                                                    const SystemCalls& calls = RealSystemCalls());

// One change to files of one directory, all or nothing. Gathered first
// (AddFile, Write, SetLength, which touch nothing) and put into the files
// by Commit, the one step that changes them. The writers' lock of the
// directory is the journal's own, held from the journal's creation to its
// removal inside Commit.
//
// A change too large to gather (an import of a whole file of clients) is
// written as it goes instead: Keep names the ranges whose old bytes the
// journal must hold, Begin writes the journal, WriteNow puts bytes into
// the files at once, and Commit syncs them and removes the journal, while
// Abandon (or the destructor of a change begun and not committed) puts the
// old bytes back. Bytes past a file's old length need no Keep: the old
// length is journalled, and putting it back cuts them off.
class Transaction {
 public:
  enum class Durability {
    // Journal, syncs: survives a crash and a power cut.
    kSynced,
    // No journal, no syncs: undone from memory when a write fails, but not
    // proof against a crash. For files nobody needs on the disk.
    kInMemory,
  };

  explicit Transaction(std::filesystem::path dir, Durability durability = Durability::kSynced,
                       const SystemCalls& calls = RealSystemCalls());
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // A file to change: its name in the directory (as the journal records
  // it and the failures name it) and a descriptor open for reading and
  // writing. created: the file did not exist before this change began (its
  // undoing removes it). Returns the file's index for Write and SetLength.
  // Pre: fd stays open until Commit returns.
  std::size_t AddFile(std::string name, int fd, bool created = false);
  // Puts bytes at offset (copied now).
  void Write(std::size_t file, std::int64_t offset, std::span<const std::uint8_t> bytes);
  // Makes the file this long, after the writes.
  void SetLength(std::size_t file, std::int64_t length);
  // Makes the file's bytes exactly these: only the blocks that differ are
  // written (and journalled), and the length is set.
  void Replace(std::size_t file, std::span<const std::uint8_t> bytes);
  // Before Begin: the old bytes from offset on that WriteNow may overwrite.
  void Keep(std::size_t file, std::int64_t offset, std::int64_t length);

  // Puts every write into the files, as described above. Every failure is
  // fatal (FatalError naming the file and the cause); its cause ends in
  // "nothing was changed" when the files are as before, or says that the
  // change could not be undone and that DARODU.JNL keeps it. Another
  // program's change running in the directory: "Permission denied", in use.
  // Once only. After Begin: syncs the files and removes the journal.
  void Commit();

  // Writes the journal, with the old bytes of what Write, SetLength,
  // Replace and Keep cover, and puts the gathered writes into the files;
  // failures are fatal as Commit's. Pre: the files' descriptors stay open
  // until the change is committed, abandoned or destroyed.
  void Begin();
  // After Begin: puts bytes at offset at once. Pre: the old bytes there
  // are kept (Keep, Write) or lie past the file's old length. A failure
  // undoes the whole change and is fatal as Commit's.
  void WriteNow(std::size_t file, std::int64_t offset, std::span<const std::uint8_t> bytes);
  // After Begin: puts the old bytes and lengths back (removes a file the
  // change created) and removes the journal. Where the old bytes cannot be
  // put back, fatal, and the journal keeps them for the next open. Before
  // Begin: nothing was touched, and nothing is.
  void Abandon();

 private:
  struct Target;
  struct State;
  enum class Phase { kGathering, kWriting, kDone };
  // Reads what every file holds before the change; fatal on a failure.
  void PrepareFiles();
  std::filesystem::path dir_;
  Durability durability_;
  const SystemCalls& calls_;
  std::vector<Target> targets_;
  std::unique_ptr<State> state_;
  Phase phase_ = Phase::kGathering;
};

}  // namespace files
