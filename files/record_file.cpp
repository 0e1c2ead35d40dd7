#include "files/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "base/error.h"
#include "base/unique_fd.h"
#include "files/failures.h"
#include "files/journal.h"

namespace files {

using base::Error;
using base::Fail;
using base::UniqueFd;

namespace {

using files::FailOn;
using files::Failure;
using files::OpenFailure;
using files::ReadFailure;
using files::SystemWords;
using files::WriteFailure;

// What a name that is not a regular file stands for, for the user.
std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a file";
}

// Whether the open file fd is the one that path names now.
bool NamedBy(const files::SystemCalls& calls, const char* path, int fd) {
  struct stat named {
  }, open{};
  return files::Retrying([&] { return calls.Stat(path, &named); }) == 0 &&
         files::Retrying([&] { return calls.FStat(fd, &open); }) == 0 &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// Opens path, a regular file or a symlink to one, for reading and writing,
// creating it when missing (created: it was); access denied falls back to
// write-only, then to read-only access (write_protected: because the medium
// refused writing). A name that stands for anything else (a FIFO, a device,
// a socket, a directory) is refused before it is opened for writing, and a
// file is never created through a dangling symlink, which would put it in
// another directory.
UniqueFd OpenRegular(const files::SystemCalls& calls, const char* path, const std::string& shown,
                     bool& write_protected, bool& created) {
  // Non-blocking and no controlling terminal, in case the name was made a
  // FIFO or a device after it was looked at. (On a regular file O_NONBLOCK
  // changes nothing, so it stays set.)
  constexpr int kFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  const auto open = [&](int flags) {
    return UniqueFd(files::Retrying([&] { return calls.Open(path, flags, 0666); }));
  };
  for (int attempt = 0;; ++attempt) {
    struct stat st {};
    const bool exists = files::Retrying([&] { return calls.Stat(path, &st); }) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
      FailOn(shown, {Error::PathFileAccessError, "not a regular file but " + KindOf(st.st_mode)});
    }
    if (!exists && errno != ENOENT) FailOn(shown, OpenFailure(errno, true));
    if (!exists) {
      struct stat link {};
      if (files::Retrying([&] { return calls.LStat(path, &link); }) == 0) {
        FailOn(shown,
               {Error::PathFileAccessError, "a symbolic link to a file that does not exist"});
      }
      if (errno != ENOENT) FailOn(shown, OpenFailure(errno, false));
    }

    // O_EXCL creates only where nothing stands, not even a symlink.
    const int create = exists ? 0 : O_CREAT | O_EXCL;
    UniqueFd fd = open(O_RDWR | create | kFlags);
    const int first = errno;
    if (!fd && first == EEXIST && attempt < 3) continue;  // made meanwhile: look again
    if (!fd && (first == EACCES || first == EPERM || first == EROFS)) {
      fd = open(O_WRONLY | create | kFlags);
      if (!fd && exists) fd = open(O_RDONLY | kFlags);
      write_protected = first == EROFS;
    }
    // The first refusal says why the file is not usable as asked; the
    // fallbacks' own errors would mislead.
    if (!fd) FailOn(shown, OpenFailure(first, exists));
    created = !exists;

    struct stat opened {};
    if (files::Retrying([&] { return calls.FStat(fd.get(), &opened); }) != 0) {
      FailOn(shown, ReadFailure(errno));
    }
    if (!S_ISREG(opened.st_mode)) {
      FailOn(shown,
             {Error::PathFileAccessError, "not a regular file but " + KindOf(opened.st_mode)});
    }
    return fd;
  }
}

// The read-ahead window is a whole number of records of about this size, so
// that a record never straddles its end while the file goes on. Large
// enough that a scan of a full CLIENT.DAT (10 MB) costs few system calls.
constexpr std::size_t kReadAheadBytes = 128 * 1024;

}  // namespace

// One open record file.
//
// The read-ahead window holds the file's bytes from `window_offset`, the
// first `window_size` bytes of `window`, as last read or written by this
// process. A record is served from it only when it lies wholly inside;
// PutRecord copies a record that lies wholly inside into the window and
// drops the window when a record overlaps it only in part, so every read
// sees every earlier write. Other programs change the file only while this
// one holds no lock, and the window is dropped when a lock is taken.
struct RecordFiles::OpenFile {
  UniqueFd fd;
  std::string name;           // as the user knows it, for the failures' causes
  std::filesystem::path dir;  // where its journal lies: the directory of its name
  std::string file_name;      // its name in dir
  std::size_t record_length = 0;
  std::vector<std::uint8_t> buffer;  // the record length's bytes
  OpenOptions options;
  // Opened read-only because the medium refused writing (EROFS), so a write
  // is reported as a write-protected disk.
  bool write_protected = false;
  // The open created the file and no change has been put into it since, so
  // that undoing the first change removes it again.
  bool created = false;
  std::int64_t window_offset = 0;
  // Allocated once, a whole number of records, and left uncleared: a page
  // of it takes memory only once the file's bytes are read into it.
  std::unique_ptr<std::uint8_t[]> window_bytes;
  std::span<std::uint8_t> window;
  std::size_t window_size = 0;
  // A change written as it goes (BeginStream), under an exclusive hold of
  // its own from its start to its end: the records not yet written,
  // consecutive ones from `pending_first` on.
  std::optional<Hold> stream_hold;
  std::unique_ptr<files::Transaction> stream;
  std::vector<std::uint8_t> pending;
  std::int32_t pending_first = 0;
};

RecordFiles::RecordFiles(std::filesystem::path dir, const files::SystemCalls& calls,
                         Sharing sharing)
    : dir_(std::move(dir)), calls_(calls), wait_(sharing.wait) {
  if (!sharing.carrier.empty()) {
    const std::filesystem::path carrier = dir_ / sharing.carrier;
    lock_.emplace(carrier, sharing.carrier, calls_);
    lock_dir_ = carrier.has_parent_path() ? carrier.parent_path() : std::filesystem::path(".");
    carrier_name_ = carrier.filename().string();
  }
}

RecordFiles::~RecordFiles() = default;

RecordFiles::Hold::~Hold() {
  if (files_ != nullptr) files_->End();
}

RecordFiles::Hold RecordFiles::Lock(LockMode mode) {
  if (!lock_) return Hold(nullptr);
  if (holds_ > 0) {
    if (mode == LockMode::kExclusive && held_mode_ == LockMode::kShared) {
      Fail(Error::IllegalFunctionCall);
    }
    // The carrier was missing when the hold began and may have been made
    // since, by this program or another: from now on it is locked.
    if (!locked_) Begin(held_mode_);
    ++holds_;
    return Hold(this);
  }
  Begin(mode);
  held_mode_ = mode;
  holds_ = 1;
  return Hold(this);
}

void RecordFiles::End() {
  if (--holds_ > 0) return;
  if (locked_) lock_->Release();
  locked_ = false;
}

void RecordFiles::Begin(LockMode mode) {
  const auto deadline = std::chrono::steady_clock::now() + wait_;
  const std::filesystem::path journal = lock_dir_ / files::kJournalName;
  LockMode taking = mode;
  for (;;) {
    locked_ = lock_->Take(taking, deadline);
    if (!locked_) {
      // No carrier, so nobody can be reading: a journal left behind (of a
      // change to the other files) is undone as at an open.
      files::RollBackHotJournal(lock_dir_, calls_);
      break;
    }
    struct stat st {};
    const bool journalled =
        files::Retrying([&] { return calls_.LStat(journal.c_str(), &st); }) == 0 || errno != ENOENT;
    if (!journalled) break;
    // Only a writer can leave a journal, and none is at work while the lock
    // is held: this one was left by a change cut off part way. It is undone
    // under the exclusive lock, so that no reader sees it half undone.
    if (taking == LockMode::kShared && lock_->CanHoldAlone()) {
      lock_->Release();
      taking = LockMode::kExclusive;
      continue;
    }
    const files::JournalReport undone = files::RollBackHotJournal(lock_dir_, calls_);
    // A change that created the carrier is undone by removing it: the lock
    // is then taken anew, on whatever the name stands for now.
    const bool carrier_removed = std::any_of(
        undone.files.begin(), undone.files.end(),
        [&](const files::JournalFile& f) { return f.old_length < 0 && f.name == carrier_name_; });
    if (carrier_removed) {
      lock_->Release();
      taking = mode;
      continue;
    }
    if (taking != mode) lock_->Downgrade();
    break;
  }
  for (auto& [number, file] : files_) {
    Refresh(*file);
    file->window_size = 0;
  }
}

std::string EncodeInt16(std::int16_t value) {
  const auto bits = static_cast<std::uint16_t>(value);
  return {static_cast<char>(bits & 0xFF), static_cast<char>(bits >> 8)};
}

std::int16_t DecodeInt16(std::string_view bytes) {
  if (bytes.size() < 2) Fail(Error::IllegalFunctionCall);
  const auto lo = static_cast<std::uint8_t>(bytes[0]);
  const auto hi = static_cast<std::uint8_t>(bytes[1]);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
}

void RecordFiles::OpenRecordFile(std::string_view name, int number, int record_length,
                                 OpenOptions options) {
  if (record_length < 1 || files_.contains(number)) Fail(Error::IllegalFunctionCall);
  const std::filesystem::path path = dir_ / std::filesystem::path(name);
  const char* c_path = path.c_str();
  const std::string shown(name);  // how the user knows the file

  auto file = std::make_unique<OpenFile>();
  file->name = shown;
  file->dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  file->file_name = path.filename().string();
  // A change that ended half way is undone before anything is read: by the
  // lock's hold where there is one, which does it under the exclusive lock.
  const Hold hold = Lock(LockMode::kShared);
  if (!lock_) files::RollBackHotJournal(file->dir, calls_);
  file->fd = OpenRegular(calls_, c_path, shown, file->write_protected, file->created);

  file->record_length = static_cast<std::size_t>(record_length);
  file->buffer.assign(file->record_length, 0);
  file->options = options;
  const std::size_t window_length =
      std::max<std::size_t>(1, kReadAheadBytes / file->record_length) * file->record_length;
  file->window_bytes = std::make_unique_for_overwrite<std::uint8_t[]>(window_length);
  file->window = {file->window_bytes.get(), window_length};
  files_.emplace(number, std::move(file));
}

RecordFiles::OpenFile& RecordFiles::File(int number) {
  if (last_file_ != nullptr && last_number_ == number) return *last_file_;
  const auto it = files_.find(number);
  if (it == files_.end()) Fail(Error::BadFileMode);
  last_number_ = number;
  last_file_ = it->second.get();
  return *last_file_;
}

bool RecordFiles::IsOpen(int number) const { return files_.contains(number); }

void RecordFiles::Refresh(OpenFile& file) {
  const std::filesystem::path path = file.dir / file.file_name;
  const char* c_path = path.c_str();
  bool reopen = !NamedBy(calls_, c_path, file.fd.get());
  if (!reopen) {
    // Opened for reading only, yet writable now; or opened for writing, and
    // no longer writable (a write through the old descriptor would still
    // pass, though its journal could not be undone by this user).
    const int flags = ::fcntl(file.fd.get(), F_GETFL);
    const bool read_only = flags >= 0 && (flags & O_ACCMODE) == O_RDONLY;
    const int writable = files::Retrying([&] { return calls_.Access(c_path, W_OK); });
    const bool refused = writable != 0 && (errno == EACCES || errno == EPERM || errno == EROFS);
    reopen = read_only ? writable == 0 : refused;
  }
  if (!reopen) return;
  bool created = false;
  file.fd = OpenRegular(calls_, c_path, file.name, file.write_protected, created);
  file.created = created;
}

bool RecordFiles::IsReadOnly(int number) {
  const Hold hold = Lock(LockMode::kShared);
  const int flags = ::fcntl(File(number).fd.get(), F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) == O_RDONLY;
}

std::span<std::uint8_t> RecordFiles::Buffer(int number) { return File(number).buffer; }

std::span<const std::uint8_t> RecordFiles::Read(OpenFile& file, std::int32_t n) {
  if (n < 1) Fail(Error::BadRecordNumber);
  const std::size_t length = file.record_length;
  const std::int64_t offset = static_cast<std::int64_t>(n - 1) * static_cast<std::int64_t>(length);

  std::int64_t into = offset - file.window_offset;
  if (into < 0 || static_cast<std::uint64_t>(into) + length > file.window_size) {
    // Refill the window from this record on.
    file.window_size = 0;
    std::size_t got = 0;
    while (got < file.window.size()) {
      const ssize_t r =
          calls_.PRead(file.fd.get(), file.window.data() + got, file.window.size() - got,
                       static_cast<off_t>(offset + static_cast<std::int64_t>(got)));
      if (r < 0) {
        if (errno == EINTR) continue;
        FailOn(file.name, ReadFailure(errno));
      }
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    file.window_size = got;
    file.window_offset = offset;
    into = 0;
    if (got < length) {
      // Wholly or partly past the end of the file: the rest reads as zero
      // bytes, and the file is not changed.
      std::memcpy(file.buffer.data(), file.window.data(), got);
      std::fill(file.buffer.begin() + static_cast<std::ptrdiff_t>(got), file.buffer.end(),
                std::uint8_t{0});
      return file.buffer;
    }
  }
  return std::span<const std::uint8_t>(file.window).subspan(static_cast<std::size_t>(into), length);
}

namespace {

void Keep(std::span<std::uint8_t> buffer, std::span<const std::uint8_t> record) {
  if (record.data() != buffer.data()) std::memcpy(buffer.data(), record.data(), buffer.size());
}

}  // namespace

void RecordFiles::GetRecord(int number, std::int32_t n) {
  OpenFile& file = File(number);
  const Hold hold = Lock(LockMode::kShared);
  Keep(file.buffer, Read(file, n));
}

std::int32_t RecordFiles::ScanRecords(
    int number, std::int32_t from, std::int32_t to,
    const std::function<bool(std::span<const std::uint8_t>)>& wanted) {
  OpenFile& file = File(number);
  const Hold hold = Lock(LockMode::kShared);
  for (std::int32_t n = from; n <= to; ++n) {
    const auto record = Read(file, n);
    const bool found = wanted(record);
    if (found || n == to) {
      Keep(file.buffer, record);
      return found ? n : 0;
    }
  }
  return 0;
}

void RecordFiles::ForEachRun(
    int number, std::int32_t from, std::int32_t to,
    const std::function<void(std::int32_t, std::span<const std::uint8_t>)>& each) {
  OpenFile& file = File(number);
  const Hold hold = Lock(LockMode::kShared);
  const std::size_t length = file.record_length;
  for (std::int32_t n = from; n <= to;) {
    const std::span<const std::uint8_t> first = Read(file, n);
    if (first.data() == file.buffer.data()) {
      // Past the end of the file: the record alone, from the buffer.
      each(n, first);
      ++n;
      continue;
    }
    // Read left record n in the window: the whole records held from it on.
    const auto into = static_cast<std::size_t>(first.data() - file.window.data());
    const auto held = static_cast<std::int64_t>((file.window_size - into) / length);
    const auto count = static_cast<std::int32_t>(std::min<std::int64_t>(held, to - n + 1));
    each(n, {first.data(), static_cast<std::size_t>(count) * length});
    n += count;
  }
}

void RecordFiles::RefuseReadOnly(OpenFile& file) {
  // Refused before anything is journalled, with the reason the open found.
  const int access = ::fcntl(file.fd.get(), F_GETFL);
  if (access < 0 || (access & O_ACCMODE) == O_RDONLY) {
    FailOn(file.name, WriteFailure(EBADF, file.write_protected));
  }
}

void RecordFiles::PutRecord(int number, std::int32_t n) {
  OpenFile& file = File(number);
  if (n < 1) Fail(Error::BadRecordNumber);
  const Hold hold = Lock(LockMode::kExclusive);
  RefuseReadOnly(file);
  const std::size_t length = file.record_length;
  const std::int64_t offset = static_cast<std::int64_t>(n - 1) * static_cast<std::int64_t>(length);

  // darodu's own writes go through the journal one record at a time: the
  // record is the old one or the new one after any failure or crash.
  files::Transaction change(file.dir,
                            file.options.sync_writes ? files::Transaction::Durability::kSynced
                                                     : files::Transaction::Durability::kInMemory,
                            calls_);
  change.Write(change.AddFile(file.file_name, file.fd.get()), offset, file.buffer);
  change.Commit();
  file.created = false;

  // Keep the window true to the file: patch the bytes it holds, or drop it
  // when the record covers only part of it. A record wholly outside the
  // window leaves it true (a record beyond its end is never served from it).
  const std::int64_t into = offset - file.window_offset;
  const auto held = static_cast<std::int64_t>(file.window_size);
  const auto reach = static_cast<std::int64_t>(length);
  if (into >= 0 && into + reach <= held) {
    std::memcpy(file.window.data() + into, file.buffer.data(), length);
  } else if (into + reach > 0 && into < held) {
    file.window_size = 0;
  }
}

std::int32_t RecordFiles::FileLength(int number) {
  OpenFile& file = File(number);
  const Hold hold = Lock(LockMode::kShared);
  struct stat st {};
  if (files::Retrying([&] { return calls_.FStat(file.fd.get(), &st); }) != 0) {
    FailOn(file.name, ReadFailure(errno));
  }
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(st.st_size, std::numeric_limits<std::int32_t>::max()));
}

void RecordFiles::CloseFile(int number) {
  const auto it = files_.find(number);
  if (it == files_.end()) Fail(Error::BadFileMode);
  std::unique_ptr<OpenFile> file = std::move(it->second);
  files_.erase(it);
  if (last_file_ == file.get()) last_file_ = nullptr;
  // A change still written as it goes is given up while the file is open.
  if (file->stream) {
    const std::unique_ptr<files::Transaction> stream = std::move(file->stream);
    const Hold hold = std::move(*file->stream_hold);
    file->stream_hold.reset();
    stream->Abandon();
  }
  // close(2) is where some file systems report a write that did not reach
  // the disk; EINTR leaves the descriptor closed on Linux.
  if (file->fd.Close() != 0 && errno != EINTR) {
    FailOn(file->name, WriteFailure(errno, file->write_protected));
  }
}

void RecordFiles::DiscardIfCreated(int number) {
  OpenFile& file = File(number);
  if (file.created) {
    const std::filesystem::path path = file.dir / file.file_name;
    if (files::Retrying([&] { return calls_.Unlink(path.c_str()); }) != 0 && errno != ENOENT) {
      FailOn(file.name, WriteFailure(errno, file.write_protected));
    }
    file.created = false;
  }
}

void RecordFiles::ReplaceRecords(int number, std::span<const RecordWrite> writes) {
  OpenFile& file = File(number);
  const std::size_t length = file.record_length;
  for (const RecordWrite& write : writes) {
    if (write.n < 1) Fail(Error::BadRecordNumber);
  }
  const Hold hold = Lock(LockMode::kExclusive);
  RefuseReadOnly(file);
  files::Transaction change(file.dir, files::Transaction::Durability::kSynced, calls_);
  const std::size_t target = change.AddFile(file.file_name, file.fd.get(), file.created);
  for (const RecordWrite& write : writes) {
    const std::int64_t offset =
        static_cast<std::int64_t>(write.n - 1) * static_cast<std::int64_t>(length);
    change.Write(target, offset, write.bytes.first(length));
  }
  file.window_size = 0;
  change.Commit();
  file.created = false;
}

namespace {

// A stream's records go to the file in writes of about this size.
constexpr std::size_t kStreamedBytes = 256 * 1024;

}  // namespace

void RecordFiles::BeginStream(int number, std::span<const std::int32_t> overwritten) {
  OpenFile& file = File(number);
  if (file.stream) Fail(Error::IllegalFunctionCall);
  Hold hold = Lock(LockMode::kExclusive);
  RefuseReadOnly(file);
  const auto length = static_cast<std::int64_t>(file.record_length);
  auto change = std::make_unique<files::Transaction>(
      file.dir, files::Transaction::Durability::kSynced, calls_);
  const std::size_t target = change->AddFile(file.file_name, file.fd.get(), file.created);
  // Runs of consecutive records kept as one range each.
  for (std::size_t i = 0; i < overwritten.size();) {
    if (overwritten[i] < 1) Fail(Error::BadRecordNumber);
    std::size_t j = i + 1;
    while (j < overwritten.size() && overwritten[j] == overwritten[j - 1] + 1) ++j;
    change->Keep(target, (overwritten[i] - 1) * length, static_cast<std::int64_t>(j - i) * length);
    i = j;
  }
  file.window_size = 0;
  change->Begin();
  file.stream_hold.emplace(std::move(hold));
  file.stream = std::move(change);
  file.pending.clear();
  file.pending.reserve(kStreamedBytes + file.record_length);
}

namespace {

void WritePending(std::vector<std::uint8_t>& pending, std::int32_t first, std::size_t record_length,
                  files::Transaction& stream) {
  if (pending.empty()) return;
  const std::int64_t offset =
      static_cast<std::int64_t>(first - 1) * static_cast<std::int64_t>(record_length);
  stream.WriteNow(0, offset, pending);
  pending.clear();
}

}  // namespace

void RecordFiles::StreamRecord(int number, std::int32_t n, std::span<const std::uint8_t> bytes) {
  OpenFile& file = File(number);
  if (!file.stream) Fail(Error::IllegalFunctionCall);
  if (n < 1) Fail(Error::BadRecordNumber);
  const std::size_t length = file.record_length;
  const auto held = static_cast<std::int32_t>(file.pending.size() / length);
  if (file.pending.empty() || n != file.pending_first + held ||
      file.pending.size() >= kStreamedBytes) {
    WritePending(file.pending, file.pending_first, length, *file.stream);
    file.pending_first = n;
  }
  file.pending.insert(file.pending.end(), bytes.begin(),
                      bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

void RecordFiles::CommitStream(int number) {
  OpenFile& file = File(number);
  if (!file.stream) Fail(Error::IllegalFunctionCall);
  const std::unique_ptr<files::Transaction> stream = std::move(file.stream);
  const Hold hold = std::move(*file.stream_hold);
  file.stream_hold.reset();
  WritePending(file.pending, file.pending_first, file.record_length, *stream);
  stream->Commit();
  file.created = false;
}

void RecordFiles::AbandonStream(int number) {
  OpenFile& file = File(number);
  if (!file.stream) return;
  const std::unique_ptr<files::Transaction> stream = std::move(file.stream);
  const Hold hold = std::move(*file.stream_hold);
  file.stream_hold.reset();
  file.pending.clear();
  stream->Abandon();
}

void RecordFiles::ReplaceContents(std::span<const FileContents> contents) {
  if (contents.empty()) return;
  const Hold hold = Lock(LockMode::kExclusive);
  const std::filesystem::path& dir = File(contents.front().number).dir;
  for (const FileContents& each : contents) {
    OpenFile& file = File(each.number);
    // One journal: the files of one directory.
    if (file.dir != dir) Fail(Error::IllegalFunctionCall);
    RefuseReadOnly(file);
  }
  files::Transaction change(dir, files::Transaction::Durability::kSynced, calls_);
  for (const FileContents& each : contents) {
    OpenFile& file = File(each.number);
    change.Replace(change.AddFile(file.file_name, file.fd.get(), file.created), each.bytes);
    file.window_size = 0;
  }
  change.Commit();
  for (const FileContents& each : contents) File(each.number).created = false;
}

}  // namespace files
