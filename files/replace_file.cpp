#include "files/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/error.h"
#include "files/failures.h"
#include "files/system_calls.h"

namespace files {
namespace {

namespace fs = std::filesystem;
using base::Error;

// How the failures of a replacement read to the user, beyond the write
// table: a missing directory, no descriptor left, a directory that may not
// be written.
Failure ReplaceFailure(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case EMFILE:
    case ENFILE: return OpenFailure(err, false);
    case EACCES:
    case EPERM: return {Error::PathFileAccessError, "no permission to write in its directory"};
    default: return WriteFailure(err);
  }
}

fs::path DirectoryOf(const fs::path& path) {
  return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// The file that a write to path changes: path itself, or the end of its
// chain of symlinks.
fs::path Resolve(const fs::path& path, const std::string& shown) {
  struct stat link {};
  if (Retrying([&] { return ::lstat(path.c_str(), &link); }) != 0) {
    if (errno == ENOENT) return path;
    FailOn(shown, OpenFailure(errno, true));
  }
  if (!S_ISLNK(link.st_mode)) return path;
  std::vector<char> real(PATH_MAX + 1);
  if (::realpath(path.c_str(), real.data()) == nullptr) {
    if (errno == ENOENT) {
      FailOn(shown, {Error::PathFileAccessError, "a symbolic link to a file that does not exist"});
    }
    FailOn(shown, OpenFailure(errno, true));
  }
  return real.data();
}

void SyncDirectory(const fs::path& dir, const std::string& shown) {
  const base::UniqueFd fd(
      Retrying([&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!fd || Retrying([&] { return ::fsync(fd.get()); }) != 0) {
    Failure failure = ReplaceFailure(errno);
    failure.cause = "its directory could not be synced: " + failure.cause;
    FailOn(shown, failure);
  }
}

int WriteAll(int fd, std::string_view bytes, std::int64_t offset, bool append) {
  return WriteFully(bytes.size(), [&](std::size_t done) {
    return append ? ::write(fd, bytes.data() + done, bytes.size() - done)
                  : ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                             static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
  });
}

}  // namespace

mode_t ModeOfDataFile(const fs::path& data_file) {
  struct stat st {};
  if (Retrying([&] { return ::stat(data_file.c_str(), &st); }) != 0) {
    if (errno == ENOENT) return 0600;
    FailOn(data_file.filename().string(), ReadFailure(errno));
  }
  return st.st_mode & 0666;
}

FileReplacement::FileReplacement(const fs::path& path, mode_t mode, Purpose purpose)
    : mode_(mode), shown_(path.filename().string()) {
  target_ = Resolve(path, shown_);
  struct stat existing {};
  const bool exists = Retrying([&] { return ::stat(target_.c_str(), &existing); }) == 0;
  if (!exists && errno != ENOENT) FailOn(shown_, OpenFailure(errno, true));
  if (exists && S_ISDIR(existing.st_mode)) {
    FailOn(shown_, {Error::PathFileAccessError, "it is a directory"});
  }
  if (exists && !S_ISREG(existing.st_mode)) {
    fd_.Reset(Retrying([&] { return ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY); }));
    if (!fd_) FailOn(shown_, OpenFailure(errno, true));
    straight_ = true;
    return;
  }
  // What replaces a file is never readable by more than the file was.
  if (exists && purpose == Purpose::kReplace) mode_ &= existing.st_mode & 0666;

  const fs::path dir = DirectoryOf(target_);
  if (purpose == Purpose::kNew) {
    fd_.Reset(Retrying([&] { return ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode_); }));
    // Where the file system has no nameless files, a named one below.
    if (!fd_ && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      FailOn(shown_, ReplaceFailure(errno));
    }
    if (fd_) {
      anonymous_ = true;
      if (Retrying([&] { return ::fchmod(fd_.get(), mode_); }) != 0 && errno != EPERM) {
        FailOn(shown_, ReplaceFailure(errno));
      }
      return;
    }
  }
  const std::string name = (dir / target_.filename()).string() + ".XXXXXX";
  int fd;
  std::vector<char> pattern;
  do {
    // mkostemp fills in the pattern: a fresh one for every try.
    pattern.assign(name.begin(), name.end());
    pattern.push_back('\0');
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) FailOn(shown_, ReplaceFailure(errno));
  fd_.Reset(fd);
  temporary_ = pattern.data();

  const auto fail = [&](int err) {
    static_cast<void>(Retrying([&] { return ::unlink(temporary_.c_str()); }));
    temporary_.clear();
    FailOn(shown_, ReplaceFailure(err));
  };
  // Where the file system keeps no modes, the file keeps mkostemp's 0600,
  // which is never wider.
  if (Retrying([&] { return ::fchmod(fd_.get(), mode_); }) != 0 && errno != EPERM) fail(errno);
  // Root replacing a user's file leaves it the user's; anyone else makes a
  // file of their own.
  if (exists && ::geteuid() == 0 &&
      Retrying([&] { return ::fchown(fd_.get(), existing.st_uid, existing.st_gid); }) != 0) {
    fail(errno);
  }
}

FileReplacement::~FileReplacement() {
  // Only a replacement given up after a failure, which is being reported,
  // still has its temporary name.
  if (!committed_ && !temporary_.empty()) static_cast<void>(::unlink(temporary_.c_str()));
}

void FileReplacement::Append(std::string_view bytes) {
  if (const int err = WriteAll(fd_.get(), bytes, appended_, straight_))
    FailOn(shown_, WriteFailure(err));
  appended_ += static_cast<std::int64_t>(bytes.size());
}

void FileReplacement::Sync() {
  if (Retrying([&] { return ::fsync(fd_.get()); }) != 0) FailOn(shown_, WriteFailure(errno));
}

void FileReplacement::Commit() {
  if (straight_) {
    committed_ = true;
    // A device reports a write that did not reach it only here.
    if (fd_.Close() != 0 && errno != EINTR) FailOn(shown_, WriteFailure(errno));
    return;
  }
  Sync();
  if (Retrying([&] { return ::rename(temporary_.c_str(), target_.c_str()); }) != 0) {
    FailOn(shown_, ReplaceFailure(errno));
  }
  committed_ = true;
  // The rename survives a crash only once the directory is on the disk too.
  SyncDirectory(DirectoryOf(target_), shown_);
}

bool FileReplacement::CopyToNewName() {
  base::UniqueFd copy(Retrying([&] {
    return ::open(target_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode_);
  }));
  if (!copy && errno == EEXIST) return false;
  if (!copy) FailOn(shown_, ReplaceFailure(errno));
  std::string bytes(static_cast<std::size_t>(appended_), '\0');
  int err = 0;
  for (std::size_t done = 0; done < bytes.size() && err == 0;) {
    const ssize_t got = Retrying([&] {
      return ::pread(fd_.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    });
    if (got < 0) err = errno;
    if (got == 0) err = EIO;
    if (got > 0) done += static_cast<std::size_t>(got);
  }
  if (err == 0) err = WriteAll(copy.get(), bytes, 0, false);
  if (err == 0 && Retrying([&] { return ::fsync(copy.get()); }) != 0) err = errno;
  if (err != 0) {
    static_cast<void>(Retrying([&] { return ::unlink(target_.c_str()); }));
    FailOn(shown_, WriteFailure(err));
  }
  return true;
}

bool FileReplacement::CommitAsNew(const std::string& name) {
  if (committed_) base::Fail(Error::IllegalFunctionCall);
  target_ = DirectoryOf(target_) / name;
  shown_ = name;
  return CommitAsNew();
}

bool FileReplacement::CommitAsNew() {
  if (straight_) base::Fail(Error::IllegalFunctionCall);
  Sync();
  // Without hard links (or /proc to reach a nameless file by): the name
  // made exclusively, and the bytes copied there.
  const auto no_links = [](int err) {
    return err == EPERM || err == ENOTSUP || err == ENOSYS || err == EMLINK || err == EXDEV;
  };
  if (anonymous_) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    if (Retrying([&] {
          return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW);
        }) != 0) {
      if (errno == EEXIST) return false;
      struct stat proc {};
      const bool no_proc = errno == ENOENT && ::stat("/proc/self/fd", &proc) != 0;
      if (!no_links(errno) && !no_proc) FailOn(shown_, ReplaceFailure(errno));
      if (!CopyToNewName()) return false;
    }
    committed_ = true;
    SyncDirectory(DirectoryOf(target_), shown_);
    return true;
  }
  if (Retrying([&] { return ::link(temporary_.c_str(), target_.c_str()); }) != 0) {
    if (errno == EEXIST) return false;
    if (!no_links(errno)) FailOn(shown_, ReplaceFailure(errno));
    if (!CopyToNewName()) return false;
  }
  committed_ = true;
  if (Retrying([&] { return ::unlink(temporary_.c_str()); }) != 0) {
    Failure failure = ReplaceFailure(errno);
    failure.cause = "written, but its temporary copy " + temporary_.filename().string() +
                    " could not be removed: " + failure.cause;
    FailOn(shown_, failure);
  }
  temporary_.clear();
  SyncDirectory(DirectoryOf(target_), shown_);
  return true;
}

}  // namespace files
