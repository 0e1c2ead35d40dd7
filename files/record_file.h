// Files of fixed-length records, read and written by record number through
// a record buffer.
//
// Record n (from 1) is bytes (n - 1) * L .. n * L - 1 of the file; there is
// no header, separator or end marker. A record read wholly or partly past the
// end of the file is completed with zero bytes. Every failure is fatal
// (FatalError) with the message the user is shown.
//
// Every write is a change through the directory's journal (files/journal.h):
// all or nothing, in place, the file keeping its inode, owner, mode and
// links. Opening a file first undoes a change that a crash left unfinished.
//
// Several programs may use the same files at once when they agree on a lock
// (files/data_lock.h, Sharing below): every read is made under the shared
// lock and every write under the exclusive one, each operation taking it for
// itself unless a Hold taken by the caller spans it. When a hold begins, what
// other programs did meanwhile is seen: a journal a writer left behind is
// rolled back, a file put in place of another is opened afresh, and so is a
// file whose permissions changed (its read-only state is the current one).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/settings.h"
#include "files/data_lock.h"
#include "files/system_calls.h"

namespace files {

// 258 -> "\x02\x01": least significant byte first.
std::string EncodeInt16(std::int16_t value);
// The first two bytes, least significant first. Fewer than two bytes is
// "Illegal function call".
std::int16_t DecodeInt16(std::string_view bytes);

struct OpenOptions {
  // Every PutRecord reaches stable storage before it returns, through the
  // journal, so that a crash or a power cut finds the old record or the new
  // one. Without it a failed write is still undone, from memory.
  bool sync_writes = false;
};

// One record to write: its number and the record length's bytes.
struct RecordWrite {
  std::int32_t n = 0;
  std::span<const std::uint8_t> bytes;
};

// The whole new contents of an open file.
struct FileContents {
  int number = 0;
  std::span<const std::uint8_t> bytes;
};

// The lock the files of a RecordFiles are read and written under.
struct Sharing {
  // The file (in the RecordFiles' directory) whose bytes carry the lock of
  // every file opened here; empty: no lock, the files are this program's
  // alone.
  std::string carrier;
  // How long a read or a write waits for the lock before it is the fatal
  // "Permission denied".
  std::chrono::milliseconds wait = base::kDefaultLockTimeout;
};

class RecordFiles {
 public:
  // Names are taken relative to dir. calls: the operating system, or a
  // test's stand-in for it.
  explicit RecordFiles(std::filesystem::path dir = ".",
                       const SystemCalls& calls = RealSystemCalls(), Sharing sharing = {});
  RecordFiles(std::filesystem::path dir, Sharing sharing)
      : RecordFiles(std::move(dir), RealSystemCalls(), std::move(sharing)) {}
  ~RecordFiles();
  RecordFiles(const RecordFiles&) = delete;
  RecordFiles& operator=(const RecordFiles&) = delete;

  // The lock, held from Lock until the Hold ends: whatever is read and
  // written meanwhile is one consistent view, which no other program
  // changes. Holds nest: an inner one of the same mode, or a shared one
  // inside an exclusive one, adds nothing; an exclusive one inside a shared
  // one is "Illegal function call" (the caller lets the shared one end
  // first, and reads again under the exclusive one what its change depends
  // on). Without a carrier, or while the carrier does not exist (no program
  // can then be reading it), a hold locks nothing; once an operation under
  // it finds the carrier created, the lock is taken there.
  class [[nodiscard]] Hold {
   public:
    Hold(Hold&& other) noexcept : files_(std::exchange(other.files_, nullptr)) {}
    Hold& operator=(Hold&&) = delete;
    ~Hold();

   private:
    friend class RecordFiles;
    explicit Hold(RecordFiles* files) : files_(files) {}
    RecordFiles* files_;
  };
  Hold Lock(LockMode mode);

  // Opens (creating it empty when missing) for reading and writing by
  // record number; access denied falls back to write-only, then read-only,
  // so a read-only file fails at its first write. A journal left in the
  // file's directory by a change that did not finish is rolled back first
  // (files::RollBackHotJournal; its failure is fatal).
  void OpenRecordFile(std::string_view name, int number, int record_length,
                      OpenOptions options = {});
  // n below 1: "Bad record number".
  void GetRecord(int number, std::int32_t n);
  // Writes the buffer as record n, all or nothing: after a failure the old
  // record is there, and the cause says "nothing was changed" (or that the
  // journal keeps the change, for the next open to undo).
  void PutRecord(int number, std::int32_t n);
  // GetRecord of records from, from + 1, ..., to in turn, stopping at the
  // first whose bytes satisfy wanted: returns its number, or 0 when none
  // does (then the buffer holds record to, as after the last GetRecord). A
  // range with to < from reads nothing and returns 0. The difference from a
  // loop over GetRecord is speed only: records are judged where the
  // read-ahead holds them, and only the one kept is copied to the buffer.
  // Pre: wanted does not use this object.
  std::int32_t ScanRecords(int number, std::int32_t from, std::int32_t to,
                           const std::function<bool(std::span<const std::uint8_t>)>& wanted);
  // Hands out records from to to (to < from: none) in runs as the
  // read-ahead holds them: each(first, bytes) with bytes the whole records
  // from record first on, consecutive, valid during the call only. A record
  // reaching past the end of the file comes alone, completed with zero
  // bytes, as GetRecord reads it. For a pass over a whole file that looks
  // at every record: nothing is copied, and there is one call a window.
  // The record buffer may be overwritten. Pre: each does not use this
  // object.
  void ForEachRun(int number, std::int32_t from, std::int32_t to,
                  const std::function<void(std::int32_t, std::span<const std::uint8_t>)>& each);
  // Writes the records as one change through the journal, all or nothing
  // on every fault (a full disk, a file-size limit, the process killed at
  // any moment, a power cut). Failures are fatal, as PutRecord's.
  void ReplaceRecords(int number, std::span<const RecordWrite> writes);
  // A change of one file too large to gather (an import of a whole file of
  // clients), written as it goes, all or nothing as ReplaceRecords:
  // BeginStream names the records whose old bytes the journal keeps, the
  // only ones StreamRecord may overwrite (records past the end of the file
  // need none); StreamRecord puts a record into the file, consecutive
  // records gathered into large writes; CommitStream makes the change done,
  // and AbandonStream (or closing the file first) puts the old file back,
  // removing it when this open created it. Failures are fatal, as
  // PutRecord's, and undo the whole change. The stream holds the exclusive
  // lock from its start to its end.
  void BeginStream(int number, std::span<const std::int32_t> overwritten);
  void StreamRecord(int number, std::int32_t n, std::span<const std::uint8_t> bytes);
  void CommitStream(int number);
  void AbandonStream(int number);
  // Makes each open file's bytes and length exactly the given contents, all
  // files in one change (one journal): both or neither. Only the blocks
  // that differ are written. Pre: the files lie in one directory.
  void ReplaceContents(std::span<const FileContents> contents);
  std::int32_t FileLength(int number);
  void CloseFile(int number);
  // The record buffer of an open file.
  std::span<std::uint8_t> Buffer(int number);
  bool IsOpen(int number) const;
  // Whether the file could be opened only for reading, so that every
  // PutRecord would fail. No such open file: "Bad file mode".
  bool IsReadOnly(int number);
  // Removes the file when this open created it and nothing has been put
  // into it since, so that a command that is refused leaves no file
  // behind; it stays open (and locked) until closed.
  void DiscardIfCreated(int number);

 private:
  struct OpenFile;
  OpenFile& File(int number);
  // Record n's bytes: a view into the read-ahead window, or the record
  // buffer loaded with it when it reaches past the end of the file. Valid
  // until the next operation on the file.
  std::span<const std::uint8_t> Read(OpenFile& file, std::int32_t n);
  // A file opened only for reading: the write is refused before anything
  // is journalled.
  static void RefuseReadOnly(OpenFile& file);
  // The outermost hold's start: the lock taken (waiting at most the
  // wait), a journal left behind rolled back, the open files made the ones
  // their names stand for now, the read-ahead dropped.
  void Begin(LockMode mode);
  void End();
  // Opens the file afresh where its name stands for another file now, or
  // where this program's access to it changed.
  void Refresh(OpenFile& file);
  std::filesystem::path dir_;
  const SystemCalls& calls_;
  std::chrono::milliseconds wait_;
  std::optional<DataLock> lock_;    // with a carrier
  std::filesystem::path lock_dir_;  // the carrier's directory, where its journal lies
  std::string carrier_name_;        // its name there
  int holds_ = 0;
  LockMode held_mode_ = LockMode::kShared;
  bool locked_ = false;  // the carrier existed when the lock was taken
  std::map<int, std::unique_ptr<OpenFile>> files_;
  // The file File() found last: a scan asks for the same one 32,767 times.
  int last_number_ = 0;
  OpenFile* last_file_ = nullptr;
};

}  // namespace files
