#include "files/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "base/error.h"
#include "base/unique_fd.h"
#include "files/failures.h"

namespace files {
namespace {

namespace fs = std::filesystem;
using base::Error;
using base::UniqueFd;

constexpr std::string_view kMagic = "DARODUJ1";
// Larger than any journal a change of the data files writes (both files
// whole), small enough to read into memory.
constexpr std::uint64_t kMaxJournalBytes = std::uint64_t{1} << 30;
// Replace compares and writes in blocks of a disk sector.
constexpr std::size_t kBlock = 512;

const std::string kJournal(kJournalName);

// A failure on the way, kept until the change knows what it means.
struct Fault {
  std::string file;
  Failure failure;
};

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
  uLong crc = ::crc32(0L, Z_NULL, 0);
  // zlib takes at most uInt bytes a call.
  constexpr std::size_t kMost = std::numeric_limits<uInt>::max();
  for (std::size_t at = 0; at < bytes.size(); at += kMost) {
    const std::size_t n = std::min(kMost, bytes.size() - at);
    crc = ::crc32(crc, bytes.data() + at, static_cast<uInt>(n));
  }
  return static_cast<std::uint32_t>(crc);
}

int WriteAll(const SystemCalls& calls, int fd, std::span<const std::uint8_t> bytes,
             std::int64_t offset) {
  return WriteFully(bytes.size(), [&](std::size_t done) {
    return calls.PWrite(fd, bytes.data() + done, bytes.size() - done,
                        static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
  });
}

// Reads into bytes from offset up to its size or the end of the file; got
// tells how many. 0, or the errno of the failure.
int ReadAll(const SystemCalls& calls, int fd, std::span<std::uint8_t> bytes, std::int64_t offset,
            std::size_t& got) {
  got = 0;
  while (got < bytes.size()) {
    const ssize_t r = calls.PRead(fd, bytes.data() + got, bytes.size() - got,
                                  static_cast<off_t>(offset + static_cast<std::int64_t>(got)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return 0;
}

int Errno(int rc) { return rc < 0 ? errno : 0; }

int SyncFile(const SystemCalls& calls, int fd) {
  return Errno(Retrying([&] { return calls.FDataSync(fd); }));
}

// Whether path names the open file fd now.
bool NamedBy(const SystemCalls& calls, const fs::path& path, int fd) {
  struct stat named {
  }, open{};
  return Retrying([&] { return calls.Stat(path.c_str(), &named); }) == 0 &&
         Retrying([&] { return calls.FStat(fd, &open); }) == 0 && named.st_dev == open.st_dev &&
         named.st_ino == open.st_ino;
}

UniqueFd OpenDirectory(const SystemCalls& calls, const fs::path& dir) {
  return UniqueFd(
      Retrying([&] { return calls.Open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); }));
}

// A name the journal may put bytes into: a file of its own directory.
bool PlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// --- the journal's bytes --------------------------------------------------

class Encoder {
 public:
  void U16(std::uint16_t v) { Int(v, 2); }
  void U32(std::uint32_t v) { Int(v, 4); }
  void U64(std::uint64_t v) { Int(v, 8); }
  void Bytes(std::span<const std::uint8_t> b) { bytes_.insert(bytes_.end(), b.begin(), b.end()); }
  void Text(std::string_view t) {
    Bytes({reinterpret_cast<const std::uint8_t*>(t.data()), t.size()});
  }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  void Int(std::uint64_t v, int size) {
    for (int i = 0; i < size; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  std::vector<std::uint8_t> bytes_;
};

class Decoder {
 public:
  explicit Decoder(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  std::size_t left() const { return bytes_.size() - at_; }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Int(2)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Int(4)); }
  std::uint64_t U64() { return Int(8); }
  std::span<const std::uint8_t> Bytes(std::uint64_t n) {
    if (n > left()) {
      ok_ = false;
      return {};
    }
    const auto part = bytes_.subspan(at_, static_cast<std::size_t>(n));
    at_ += static_cast<std::size_t>(n);
    return part;
  }

 private:
  std::uint64_t Int(int size) {
    const auto part = Bytes(static_cast<std::uint64_t>(size));
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < part.size(); ++i) v |= std::uint64_t{part[i]} << (8 * i);
    return v;
  }
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// One file's entry as read back: what JournalFile tells, with the bytes.
struct Entry {
  JournalFile file;
  std::vector<std::span<const std::uint8_t>> bytes;  // one per range
};

// The entries of a whole journal, or nullopt when it is not one: cut
// short, its CRC not matching, or naming anything but plain file names.
std::optional<std::vector<Entry>> Parse(std::span<const std::uint8_t> journal) {
  if (journal.size() < kMagic.size() + 8 + 4 + 4) return std::nullopt;
  const auto body = journal.first(journal.size() - 4);
  Decoder crc(journal.last(4));
  if (Crc32(body) != crc.U32()) return std::nullopt;
  Decoder in(body);
  const auto magic = in.Bytes(kMagic.size());
  if (!std::equal(magic.begin(), magic.end(), kMagic.begin(), kMagic.end())) return std::nullopt;
  if (in.U64() != journal.size()) return std::nullopt;
  const std::uint32_t count = in.U32();
  std::vector<Entry> entries;
  for (std::uint32_t f = 0; f < count && in.ok(); ++f) {
    Entry entry;
    const auto name = in.Bytes(in.U16());
    entry.file.name.assign(name.begin(), name.end());
    entry.file.old_length = static_cast<std::int64_t>(in.U64());
    const std::uint32_t ranges = in.U32();
    if (!in.ok() || !PlainName(entry.file.name) || entry.file.old_length < -1) return std::nullopt;
    for (std::uint32_t r = 0; r < ranges && in.ok(); ++r) {
      const std::uint64_t offset = in.U64();
      const std::uint32_t length = in.U32();
      const auto bytes = in.Bytes(length);
      if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 2)) {
        return std::nullopt;
      }
      entry.file.ranges.push_back({static_cast<std::int64_t>(offset), length});
      entry.bytes.push_back(bytes);
    }
    entries.push_back(std::move(entry));
  }
  if (!in.ok() || in.left() != 0) return std::nullopt;
  return entries;
}

// The whole journal open at fd (of size bytes).
std::vector<std::uint8_t> ReadJournalBytes(const SystemCalls& calls, int fd, off_t size) {
  if (size < 0 || static_cast<std::uint64_t>(size) > kMaxJournalBytes) {
    FailOn(kJournal, {Error::PathFileAccessError, "too large to be a journal of darodu's files"});
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::size_t got = 0;
  if (const int err = ReadAll(calls, fd, bytes, 0, got)) FailOn(kJournal, ReadFailure(err));
  bytes.resize(got);
  return bytes;
}

Failure Journalled(const Failure& failure) {
  return {failure.error, "an unfinished change could not be undone: " + failure.cause + "; " +
                             kJournal +
                             " keeps it for the next start of darodu or "
                             "clientdat"};
}

// Puts one file of a whole journal back as it was.
void RollBackFile(const SystemCalls& calls, const fs::path& dir, const Entry& entry) {
  const std::string& name = entry.file.name;
  const fs::path path = dir / name;
  const auto fail = [&](Failure failure) {
    failure.cause = name + ": " + failure.cause;
    FailOn(kJournal, Journalled(failure));
  };
  UniqueFd fd(Retrying(
      [&] { return calls.Open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0); }));
  if (!fd) {
    // A file the change created and that is gone already needs nothing.
    if (errno == ENOENT && entry.file.old_length < 0) return;
    fail(OpenFailure(errno, errno != ENOENT));
  }
  struct stat st {};
  if (Retrying([&] { return calls.FStat(fd.get(), &st); }) != 0) fail(ReadFailure(errno));
  if (!S_ISREG(st.st_mode)) fail({Error::PathFileAccessError, "not a regular file"});
  if (entry.file.old_length < 0) {
    if (Retrying([&] { return calls.Unlink(path.c_str()); }) != 0 && errno != ENOENT) {
      fail(WriteFailure(errno));
    }
    return;
  }
  for (std::size_t r = 0; r < entry.bytes.size(); ++r) {
    if (const int err = WriteAll(calls, fd.get(), entry.bytes[r], entry.file.ranges[r].offset)) {
      fail(WriteFailure(err));
    }
  }
  if (Retrying([&] {
        return calls.FTruncate(fd.get(), static_cast<off_t>(entry.file.old_length));
      }) != 0) {
    fail(WriteFailure(errno));
  }
  if (const int err = SyncFile(calls, fd.get())) fail(WriteFailure(err));
}

bool RefusedHere(int err) { return err == EACCES || err == EPERM || err == EROFS; }

}  // namespace

JournalReport RollBackHotJournal(const fs::path& dir, const SystemCalls& calls) {
  const fs::path path = dir / kJournal;
  // A journal removed or made anew between the open and the lock is looked
  // at again; a few rounds settle any race between programs.
  for (int round = 0; round < 8; ++round) {
    UniqueFd fd(Retrying([&] {
      return calls.Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0);
    }));
    if (!fd) {
      const int err = errno;
      // No directory to look in: opening the data file says why.
      if (err == ENOENT || err == ENOTDIR) return {};
      struct stat st {};
      if (err == EACCES && Retrying([&] { return calls.Stat(path.c_str(), &st); }) != 0) return {};
      if (err == ELOOP)
        FailOn(kJournal, {Error::PathFileAccessError, "a symbolic link, not a journal"});
      if (err == EACCES)
        FailOn(kJournal, Journalled({Error::PathFileAccessError, "no permission to read it"}));
      FailOn(kJournal, OpenFailure(err, true));
    }
    struct stat st {};
    if (Retrying([&] { return calls.FStat(fd.get(), &st); }) != 0)
      FailOn(kJournal, ReadFailure(errno));
    if (!S_ISREG(st.st_mode)) FailOn(kJournal, {Error::PathFileAccessError, "not a regular file"});
    if (Retrying([&] { return calls.Flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
      if (errno == EWOULDBLOCK) return {.found = JournalReport::Found::kInUse, .files = {}};
      FailOn(kJournal, {Error::PathFileAccessError, "it cannot be locked: " + SystemWords(errno)});
    }
    if (!NamedBy(calls, path, fd.get())) continue;

    const std::vector<std::uint8_t> bytes = ReadJournalBytes(calls, fd.get(), st.st_size);
    const std::optional<std::vector<Entry>> entries = Parse(bytes);
    JournalReport report;
    if (entries) {
      for (const Entry& entry : *entries) RollBackFile(calls, dir, entry);
      report.found = JournalReport::Found::kRolledBack;
      for (const Entry& entry : *entries) report.files.push_back(entry.file);
    } else {
      report.found = JournalReport::Found::kDiscarded;
    }
    // Once the files are as before, the journal can only put back what is
    // there already: where the directory may not be written, it stays.
    if (Retrying([&] { return calls.Unlink(path.c_str()); }) != 0) {
      if (RefusedHere(errno)) {
        if (!entries) report.found = JournalReport::Found::kInvalidLeft;
        return report;
      }
      if (errno != ENOENT) FailOn(kJournal, WriteFailure(errno));
    }
    const UniqueFd dir_fd = OpenDirectory(calls, dir);
    if (!dir_fd) FailOn(kJournal, OpenFailure(errno, true));
    if (Retrying([&] { return calls.FSync(dir_fd.get()); }) != 0) {
      Failure failure = WriteFailure(errno);
      failure.cause = "its directory could not be synced once it was removed: " + failure.cause;
      FailOn(kJournal, failure);
    }
    return report;
  }
  FailOn(kJournal, {Error::PermissionDenied, "in use by another darodu or clientdat"});
}

std::optional<std::vector<JournalFile>> ReadJournal(const fs::path& dir, const SystemCalls& calls) {
  const fs::path path = dir / kJournal;
  UniqueFd fd(Retrying([&] {
    return calls.Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, 0);
  }));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    FailOn(kJournal, ReadFailure(errno));
  }
  struct stat st {};
  if (Retrying([&] { return calls.FStat(fd.get(), &st); }) != 0)
    FailOn(kJournal, ReadFailure(errno));
  if (!S_ISREG(st.st_mode)) FailOn(kJournal, {Error::PathFileAccessError, "not a regular file"});
  const std::vector<std::uint8_t> bytes = ReadJournalBytes(calls, fd.get(), st.st_size);
  const std::optional<std::vector<Entry>> entries = Parse(bytes);
  if (!entries) return std::nullopt;
  std::vector<JournalFile> files;
  for (const Entry& entry : *entries) files.push_back(entry.file);
  return files;
}

// --- Transaction ----------------------------------------------------------

struct Piece {
  std::int64_t offset = 0;
  std::vector<std::uint8_t> bytes;
};

struct Transaction::Target {
  std::string name;
  int fd = -1;
  bool created = false;
  std::vector<Piece> writes;
  std::optional<std::int64_t> length;
  std::optional<std::vector<std::uint8_t>> whole;  // Replace
  std::vector<JournalFile::Range> kept;            // Keep
  // What the file holds before the change, found at Commit (or Begin).
  struct stat before {};
  // The old bytes that the writes, the kept ranges and the length change
  // cover, merged, in file order.
  std::vector<Piece> old;
};

namespace {

// What a file holds before the change: its length, the ranges the change
// covers (merged), and for a Replace the writes of the blocks that differ.
std::optional<Fault> Prepare(const SystemCalls& calls, auto& target) {
  const auto fault = [&](Failure failure) { return Fault{target.name, std::move(failure)}; };
  if (Retrying([&] { return calls.FStat(target.fd, &target.before); }) != 0) {
    return fault(ReadFailure(errno));
  }
  const int access = ::fcntl(target.fd, F_GETFL);
  if (access < 0 || (access & O_ACCMODE) == O_RDONLY) return fault(WriteFailure(EBADF));
  const std::int64_t old_length = target.before.st_size;

  if (target.whole) {
    const std::vector<std::uint8_t>& next = *target.whole;
    std::vector<std::uint8_t> now(static_cast<std::size_t>(old_length));
    std::size_t got = 0;
    if (const int err = ReadAll(calls, target.fd, now, 0, got)) return fault(ReadFailure(err));
    now.resize(got);
    for (std::size_t at = 0; at < next.size(); at += kBlock) {
      const std::size_t n = std::min(kBlock, next.size() - at);
      const bool same =
          at + n <= now.size() && std::equal(next.begin() + static_cast<std::ptrdiff_t>(at),
                                             next.begin() + static_cast<std::ptrdiff_t>(at + n),
                                             now.begin() + static_cast<std::ptrdiff_t>(at));
      if (same) continue;
      const auto from = next.begin() + static_cast<std::ptrdiff_t>(at);
      const auto to = from + static_cast<std::ptrdiff_t>(n);
      auto& writes = target.writes;
      if (!writes.empty() &&
          writes.back().offset + static_cast<std::int64_t>(writes.back().bytes.size()) ==
              static_cast<std::int64_t>(at)) {
        writes.back().bytes.insert(writes.back().bytes.end(), from, to);
      } else {
        writes.push_back({static_cast<std::int64_t>(at), {from, to}});
      }
    }
    target.length = static_cast<std::int64_t>(next.size());
    target.whole.reset();
  }

  // The ranges of old bytes that the writes, the kept ranges and a
  // shortening cover.
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;  // [from, to)
  const auto cover = [&](std::int64_t from, std::int64_t to) {
    to = std::min(old_length, to);
    if (from < to) ranges.emplace_back(from, to);
  };
  for (const auto& write : target.writes)
    cover(write.offset, write.offset + static_cast<std::int64_t>(write.bytes.size()));
  for (const auto& kept : target.kept) cover(kept.offset, kept.offset + kept.length);
  if (target.length && *target.length < old_length) ranges.emplace_back(*target.length, old_length);
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<std::int64_t, std::int64_t>> merged;
  for (const auto& range : ranges) {
    if (!merged.empty() && range.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, range.second);
    } else {
      merged.push_back(range);
    }
  }
  // A journal range holds at most 4 GiB (u32).
  constexpr std::int64_t kMostInRange = std::int64_t{1} << 30;
  for (auto [from, to] : merged) {
    for (; from < to; from += kMostInRange) {
      Piece piece{from, std::vector<std::uint8_t>(
                            static_cast<std::size_t>(std::min(to - from, kMostInRange)))};
      std::size_t got = 0;
      if (const int err = ReadAll(calls, target.fd, piece.bytes, from, got))
        return fault(ReadFailure(err));
      if (got != piece.bytes.size()) {
        return fault({Error::PathFileAccessError, "the file was shortened by another program"});
      }
      target.old.push_back(std::move(piece));
    }
  }
  return std::nullopt;
}

std::string WithNothingChanged(std::string cause) { return cause + "; nothing was changed"; }

// Whether the old bytes of [offset, offset + length) are all kept in old,
// or lie past the file's old length.
bool Covered(const std::vector<Piece>& old, std::int64_t old_length, std::int64_t offset,
             std::int64_t length) {
  const std::int64_t end = std::min(old_length, offset + length);
  auto at = std::upper_bound(old.begin(), old.end(), offset,
                             [](std::int64_t o, const Piece& piece) { return o < piece.offset; });
  if (offset >= end) return true;
  if (at == old.begin()) return false;
  --at;
  std::int64_t reached = at->offset;
  for (; at != old.end() && at->offset <= reached && reached < end; ++at) {
    reached = at->offset + static_cast<std::int64_t>(at->bytes.size());
  }
  return reached >= end;
}

}  // namespace

// The journal of a running change, and the steps of its writing that a
// failure on the way comes back to.
struct Transaction::State {
  explicit State(Transaction& of) : change(of), journal_path(of.dir_ / kJournal) {}

  bool synced() const { return change.durability_ == Durability::kSynced; }
  const std::string& first() const { return change.targets_.front().name; }

  std::vector<std::uint8_t> Image() const;
  std::optional<Fault> WriteJournal();
  std::optional<Fault> CreateJournal(mode_t mode);
  bool RemoveJournal();
  std::optional<Fault> Apply();
  std::optional<Fault> SyncFiles();
  std::optional<Fault> Undo();
  [[noreturn]] void FailUndone(const Fault& fault);
  [[noreturn]] void FailAfterWriting(const Fault& fault);
  void Finish();

  Transaction& change;
  const fs::path journal_path;
  UniqueFd dir;
  UniqueFd journal;     // locked while open
  bool linked = false;  // the journal is at its name
};

Transaction::Transaction(fs::path dir, Durability durability, const SystemCalls& calls)
    : dir_(std::move(dir)), durability_(durability), calls_(calls) {}

Transaction::~Transaction() {
  // Begun and never finished: the old bytes go back. A failure to put them
  // back leaves the journal, which the next open rolls back.
  if (phase_ == Phase::kWriting) {
    try {
      Abandon();
    } catch (const base::FatalError&) {
    }
  }
}

std::size_t Transaction::AddFile(std::string name, int fd, bool created) {
  if (phase_ != Phase::kGathering || !PlainName(name)) base::Fail(Error::IllegalFunctionCall);
  targets_.push_back({});
  Target& target = targets_.back();
  target.name = std::move(name);
  target.fd = fd;
  target.created = created;
  return targets_.size() - 1;
}

void Transaction::Write(std::size_t file, std::int64_t offset,
                        std::span<const std::uint8_t> bytes) {
  if (file >= targets_.size() || offset < 0 || phase_ != Phase::kGathering)
    base::Fail(Error::IllegalFunctionCall);
  targets_[file].writes.push_back({offset, {bytes.begin(), bytes.end()}});
}

void Transaction::SetLength(std::size_t file, std::int64_t length) {
  if (file >= targets_.size() || length < 0 || phase_ != Phase::kGathering)
    base::Fail(Error::IllegalFunctionCall);
  targets_[file].length = length;
}

void Transaction::Replace(std::size_t file, std::span<const std::uint8_t> bytes) {
  if (file >= targets_.size() || phase_ != Phase::kGathering)
    base::Fail(Error::IllegalFunctionCall);
  targets_[file].whole.emplace(bytes.begin(), bytes.end());
}

void Transaction::Keep(std::size_t file, std::int64_t offset, std::int64_t length) {
  if (file >= targets_.size() || offset < 0 || length < 0 || phase_ != Phase::kGathering) {
    base::Fail(Error::IllegalFunctionCall);
  }
  targets_[file].kept.push_back({offset, length});
}

std::vector<std::uint8_t> Transaction::State::Image() const {
  Encoder out;
  out.Text(kMagic);
  out.U64(0);  // the length, filled in below
  out.U32(static_cast<std::uint32_t>(change.targets_.size()));
  for (const Target& target : change.targets_) {
    out.U16(static_cast<std::uint16_t>(target.name.size()));
    out.Text(target.name);
    out.U64(static_cast<std::uint64_t>(target.created ? std::int64_t{-1}
                                                      : std::int64_t{target.before.st_size}));
    out.U32(static_cast<std::uint32_t>(target.old.size()));
    for (const Piece& piece : target.old) {
      out.U64(static_cast<std::uint64_t>(piece.offset));
      out.U32(static_cast<std::uint32_t>(piece.bytes.size()));
      out.Bytes(piece.bytes);
    }
  }
  std::vector<std::uint8_t>& bytes = out.bytes();
  const std::uint64_t length = bytes.size() + 4;
  for (std::size_t i = 0; i < 8; ++i)
    bytes[kMagic.size() + i] = static_cast<std::uint8_t>(length >> (8 * i));
  const std::uint32_t crc = Crc32(bytes);
  out.U32(crc);
  return std::move(bytes);
}

// Creates the journal at its name, exclusively, and takes its lock; a
// journal found there is rolled back first where nobody holds it. Sets
// journal and linked.
std::optional<Fault> Transaction::State::CreateJournal(mode_t mode) {
  const SystemCalls& calls = change.calls_;
  const auto fault = [&](Failure failure) { return Fault{first(), std::move(failure)}; };
  for (int round = 0;; ++round) {
    if (round == 8)
      return fault({Error::PermissionDenied, "in use by another darodu or clientdat"});
    UniqueFd fd(Retrying([&] {
      return calls.Open(journal_path.c_str(),
                        O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, mode);
    }));
    if (!fd && errno == EEXIST) {
      // Left by a change that ended half way (undone now), or a running
      // one of another program.
      const JournalReport found = RollBackHotJournal(change.dir_, calls);
      if (found.found == JournalReport::Found::kInUse) {
        return fault({Error::PermissionDenied, "in use by another darodu or clientdat"});
      }
      // Still at its name after that: the directory refuses its removal.
      struct stat left {};
      if (found.found != JournalReport::Found::kNone &&
          Retrying([&] { return calls.Stat(journal_path.c_str(), &left); }) == 0) {
        return fault({Error::PathFileAccessError,
                      "no permission to remove " + kJournal + " in its directory"});
      }
      continue;
    }
    if (!fd) {
      if (errno == EACCES || errno == EPERM) {
        return fault({Error::PathFileAccessError,
                      "no permission to create " + kJournal + " in its directory"});
      }
      if (errno == EMFILE || errno == ENFILE) return fault(OpenFailure(errno, false));
      return fault(WriteFailure(errno));
    }
    journal = std::move(fd);
    linked = true;
    // Taken at once. A program that opened the journal just now, to look
    // for an unfinished change, may hold it: it finds the journal empty
    // and removes it, and so does this one before trying again.
    if (Retrying([&] { return calls.Flock(journal.get(), LOCK_EX | LOCK_NB); }) != 0) {
      if (errno != EWOULDBLOCK) {
        return fault({Error::PathFileAccessError, "it cannot be locked: " + SystemWords(errno)});
      }
      if (Retrying([&] { return calls.Unlink(journal_path.c_str()); }) != 0 && errno != ENOENT) {
        return fault(WriteFailure(errno));
      }
      linked = false;
      journal = UniqueFd();
      continue;
    }
    // Removed or replaced between the creation and the lock: not ours.
    struct stat named {
    }, open{};
    if (Retrying([&] { return calls.Stat(journal_path.c_str(), &named); }) != 0) {
      if (errno != ENOENT) return fault(ReadFailure(errno));
      linked = false;
      journal = UniqueFd();
      continue;
    }
    if (Retrying([&] { return calls.FStat(journal.get(), &open); }) != 0) {
      return fault(ReadFailure(errno));
    }
    if (named.st_dev != open.st_dev || named.st_ino != open.st_ino) {
      linked = false;
      journal = UniqueFd();
      continue;
    }
    break;
  }
  return std::nullopt;
}

// Creates, locks, fills and syncs the journal, and syncs the directory.
std::optional<Fault> Transaction::State::WriteJournal() {
  const SystemCalls& calls = change.calls_;
  const auto fault = [&](Failure failure) { return Fault{first(), std::move(failure)}; };
  if (!dir) {
    dir = OpenDirectory(calls, change.dir_);
    if (!dir) return fault(OpenFailure(errno, true));
  }
  // The journal holds client data: never wider than the data file, and
  // of its group, so that whoever may change the file may undo a change.
  const mode_t mode = change.targets_.front().before.st_mode & 0666;
  if (std::optional<Fault> failed = CreateJournal(mode)) return failed;
  const int jfd = journal.get();
  // Where the file system keeps no such modes or the group is not ours
  // to give, the journal keeps what its creation gave it, which is never
  // wider than the data file's mode.
  if (Retrying([&] { return calls.FChmod(jfd, mode); }) != 0 && errno != EPERM) {
    return fault(WriteFailure(errno));
  }
  if (Retrying([&] {
        return calls.FChown(jfd, static_cast<uid_t>(-1), change.targets_.front().before.st_gid);
      }) != 0 &&
      errno != EPERM) {
    return fault(WriteFailure(errno));
  }
  if (const int err = WriteAll(calls, jfd, Image(), 0)) return fault(WriteFailure(err));
  if (Retrying([&] { return calls.FSync(jfd); }) != 0) return fault(WriteFailure(errno));
  if (Retrying([&] { return calls.FSync(dir.get()); }) != 0) return fault(WriteFailure(errno));
  return std::nullopt;
}

// Removes the journal (whose files are as before) after a failure.
bool Transaction::State::RemoveJournal() {
  if (!linked) return true;
  const SystemCalls& calls = change.calls_;
  if (Retrying([&] { return calls.Unlink(journal_path.c_str()); }) != 0 && errno != ENOENT)
    return false;
  linked = false;
  return Retrying([&] { return calls.FSync(dir.get()); }) == 0;
}

// The gathered writes and lengths, put into the files.
std::optional<Fault> Transaction::State::Apply() {
  const SystemCalls& calls = change.calls_;
  for (const Target& target : change.targets_) {
    for (const Piece& piece : target.writes) {
      if (const int err = WriteAll(calls, target.fd, piece.bytes, piece.offset)) {
        return Fault{target.name, WriteFailure(err)};
      }
    }
    if (target.length && Retrying([&] {
                           return calls.FTruncate(target.fd, static_cast<off_t>(*target.length));
                         }) != 0) {
      return Fault{target.name, WriteFailure(errno)};
    }
  }
  return std::nullopt;
}

std::optional<Fault> Transaction::State::SyncFiles() {
  if (!synced()) return std::nullopt;
  for (const Target& target : change.targets_) {
    if (const int err = SyncFile(change.calls_, target.fd))
      return Fault{target.name, WriteFailure(err)};
  }
  return std::nullopt;
}

// Puts the old bytes back from memory.
std::optional<Fault> Transaction::State::Undo() {
  const SystemCalls& calls = change.calls_;
  for (const Target& target : change.targets_) {
    const auto fault = [&](int err) { return Fault{target.name, WriteFailure(err)}; };
    for (const Piece& piece : target.old) {
      if (const int err = WriteAll(calls, target.fd, piece.bytes, piece.offset)) return fault(err);
    }
    if (Retrying([&] { return calls.FTruncate(target.fd, target.before.st_size); }) != 0)
      return fault(errno);
    if (synced()) {
      if (const int err = SyncFile(calls, target.fd)) return fault(err);
    }
    if (target.created) {
      const fs::path path = change.dir_ / target.name;
      if (Retrying([&] { return calls.Unlink(path.c_str()); }) != 0 && errno != ENOENT)
        return fault(errno);
    }
  }
  return std::nullopt;
}

void Transaction::State::FailUndone(const Fault& fault) {
  change.phase_ = Phase::kDone;
  Fault told = fault;
  told.failure.cause = WithNothingChanged(told.failure.cause);
  if (!RemoveJournal()) {
    told.failure.cause += " (" + kJournal + " is left behind and goes at the next start)";
  }
  // A file made for the change goes with it.
  for (const Target& target : change.targets_) {
    const fs::path path = change.dir_ / target.name;
    if (target.created && Retrying([&] { return change.calls_.Unlink(path.c_str()); }) != 0 &&
        errno != ENOENT) {
      told.failure.cause += " (the empty " + target.name + " it made is left)";
    }
  }
  FailOn(told.file, told.failure);
}

void Transaction::State::FailAfterWriting(const Fault& fault) {
  change.phase_ = Phase::kDone;
  const std::optional<Fault> not_undone = Undo();
  if (!not_undone) FailUndone(fault);
  std::string cause = fault.failure.cause + "; the change could not be undone (" +
                      (not_undone->file != fault.file ? not_undone->file + ": " : "") +
                      not_undone->failure.cause + ")";
  if (synced() && !linked) {
    // The journal was removed already: it is written again so that the
    // next start puts the old bytes back.
    journal = UniqueFd();
    if (const std::optional<Fault> again = WriteJournal()) {
      FailOn(fault.file, {fault.failure.error,
                          cause + ", and " + kJournal + " could not be written again (" +
                              again->failure.cause + "): " + fault.file +
                              " may hold part of it; put a backup back with clientdat restore"});
    }
  }
  if (!synced()) FailOn(fault.file, {fault.failure.error, cause});
  FailOn(fault.file, {fault.failure.error, cause + ": " + kJournal +
                                               " keeps the old contents, and the next start "
                                               "of darodu or clientdat puts them back"});
}

// The change is done once the journal is gone for good.
void Transaction::State::Finish() {
  change.phase_ = Phase::kDone;
  if (!synced()) return;
  const SystemCalls& calls = change.calls_;
  if (Retrying([&] { return calls.Unlink(journal_path.c_str()); }) != 0) {
    FailAfterWriting({first(), WriteFailure(errno)});
  }
  linked = false;
  if (Retrying([&] { return calls.FSync(dir.get()); }) != 0) {
    FailAfterWriting({first(), WriteFailure(errno)});
  }
}

void Transaction::PrepareFiles() {
  for (Target& target : targets_) {
    if (auto fault = Prepare(calls_, target)) {
      phase_ = Phase::kDone;
      FailOn(fault->file, {fault->failure.error, WithNothingChanged(fault->failure.cause)});
    }
  }
}

void Transaction::Commit() {
  if (phase_ == Phase::kWriting) {
    // Begun: every write is in the files already.
    if (const std::optional<Fault> fault = state_->SyncFiles()) state_->FailAfterWriting(*fault);
    state_->Finish();
    return;
  }
  if (phase_ != Phase::kGathering) base::Fail(Error::IllegalFunctionCall);
  PrepareFiles();
  phase_ = Phase::kDone;
  const auto changes = [&] {
    for (const Target& target : targets_) {
      if (!target.writes.empty() || (target.length && *target.length != target.before.st_size))
        return true;
    }
    return false;
  };
  if (!changes()) return;
  state_ = std::make_unique<State>(*this);
  if (state_->synced()) {
    if (const std::optional<Fault> fault = state_->WriteJournal()) state_->FailUndone(*fault);
  }
  if (std::optional<Fault> fault = state_->Apply(); fault || (fault = state_->SyncFiles())) {
    state_->FailAfterWriting(*fault);
  }
  state_->Finish();
}

void Transaction::Begin() {
  if (phase_ != Phase::kGathering || targets_.empty()) base::Fail(Error::IllegalFunctionCall);
  PrepareFiles();
  state_ = std::make_unique<State>(*this);
  if (state_->synced()) {
    if (const std::optional<Fault> fault = state_->WriteJournal()) state_->FailUndone(*fault);
  }
  phase_ = Phase::kWriting;
  if (const std::optional<Fault> fault = state_->Apply()) state_->FailAfterWriting(*fault);
}

void Transaction::WriteNow(std::size_t file, std::int64_t offset,
                           std::span<const std::uint8_t> bytes) {
  if (phase_ != Phase::kWriting || file >= targets_.size() || offset < 0)
    base::Fail(Error::IllegalFunctionCall);
  const Target& target = targets_[file];
  if (!Covered(target.old, target.before.st_size, offset,
               static_cast<std::int64_t>(bytes.size()))) {
    base::Fail(Error::IllegalFunctionCall);
  }
  if (const int err = WriteAll(calls_, target.fd, bytes, offset)) {
    state_->FailAfterWriting({target.name, WriteFailure(err)});
  }
}

void Transaction::Abandon() {
  if (phase_ != Phase::kWriting) {
    phase_ = Phase::kDone;
    return;
  }
  phase_ = Phase::kDone;
  if (const std::optional<Fault> not_undone = state_->Undo()) {
    const std::string cause = "the change could not be undone (" + not_undone->failure.cause + ")";
    if (!state_->synced()) FailOn(not_undone->file, {not_undone->failure.error, cause});
    FailOn(not_undone->file,
           {not_undone->failure.error, cause + ": " + kJournal +
                                           " keeps the old contents, and the next start "
                                           "of darodu or clientdat puts them back"});
  }
  // The files are as before: a journal that cannot go puts back what is
  // there already at the next start.
  static_cast<void>(state_->RemoveJournal());
}

}  // namespace files
