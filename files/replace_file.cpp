#include "files/replace_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "base/error.h"

namespace files {

using base::Error;
using base::Fail;

namespace {

namespace fs = std::filesystem;

// How the failures of a replacement read to the user:
//   ENOENT, ENOTDIR        a directory of the name is missing   "Path not found"
//   ENOSPC, EDQUOT, EFBIG  no room for the new file             "Disk full"
//   EMFILE, ENFILE         no descriptor left                   "Too many files"
//   EROFS                  write-protected medium               "Permission denied"
//   EIO                    the device failed                    "Device I/O error"
//   anything else (EACCES: a directory that may not be written)  "Path/File access error"
Error ReplaceFailure(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return Error::PathNotFound;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return Error::DiskFull;
    case EMFILE:
    case ENFILE:
      return Error::TooManyFiles;
    case EROFS:
      return Error::PermissionDenied;
    case EIO:
      return Error::DeviceIOError;
    default:
      return Error::PathFileAccessError;
  }
}

[[noreturn]] void FailWith(int err) { Fail(ReplaceFailure(err)); }

// The file that a write to path changes: path itself, or the end of its
// chain of symlinks.
fs::path Resolve(const fs::path& path) {
  std::error_code error;
  if (!fs::is_symlink(fs::symlink_status(path, error))) return path;
  fs::path target = fs::canonical(path, error);
  if (error) Fail(Error::PathFileAccessError);  // dangling: nothing to replace
  return target;
}

template <typename Call>
auto Retrying(Call call) {
  decltype(call()) rc;
  do {
    rc = call();
  } while (rc < 0 && errno == EINTR);
  return rc;
}

// A new file's permission bits: those of the file it replaces, or what an
// ordinary create would give.
mode_t ModeFor(const fs::path& target, int new_fd) {
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
    // Root replacing a user's file leaves it the user's; anyone else cannot
    // change the owner and keeps their own.
    [[maybe_unused]] const int ignored = ::fchown(new_fd, old.st_uid, old.st_gid);
    return old.st_mode & 07777;
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

FileReplacement::FileReplacement(const fs::path& path) : target_(Resolve(path)) {
  struct stat existing {};
  if (::stat(target_.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode) &&
      !S_ISDIR(existing.st_mode)) {
    fd_.Reset(Retrying([&] { return ::open(target_.c_str(), O_WRONLY | O_CLOEXEC); }));
    if (!fd_) FailWith(errno);
    straight_ = true;
    return;
  }
  const fs::path dir = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
  std::string name = (dir / target_.filename()).string() + ".XXXXXX";
  std::vector<char> pattern(name.begin(), name.end());
  pattern.push_back('\0');
  const int fd = Retrying([&] { return ::mkostemp(pattern.data(), O_CLOEXEC); });
  if (fd < 0) FailWith(errno);
  fd_.Reset(fd);
  temporary_ = pattern.data();
  if (::fchmod(fd_.get(), ModeFor(target_, fd_.get())) != 0) FailWith(errno);
}

FileReplacement::~FileReplacement() {
  if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

void FileReplacement::WriteAt(std::int64_t offset, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = ::pwrite(fd_.get(), bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) FailWith(w < 0 ? errno : ENOSPC);
    done += static_cast<std::size_t>(w);
  }
}

void FileReplacement::Append(std::string_view bytes) {
  if (straight_) {
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t w = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) FailWith(w < 0 ? errno : ENOSPC);
      done += static_cast<std::size_t>(w);
    }
    return;
  }
  WriteAt(appended_, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  appended_ += static_cast<std::int64_t>(bytes.size());
}

void FileReplacement::AppendCopyOf(int fd) {
  std::vector<std::uint8_t> chunk(128 * 1024);
  for (std::int64_t offset = 0;;) {
    const ssize_t got = Retrying(
        [&] { return ::pread(fd, chunk.data(), chunk.size(), static_cast<off_t>(offset)); });
    if (got < 0) Fail(errno == EIO ? Error::DiskMediaError : Error::PathFileAccessError);
    if (got == 0) return;
    WriteAt(appended_, std::span<const std::uint8_t>(chunk).first(static_cast<std::size_t>(got)));
    appended_ += got;
    offset += got;
  }
}

void FileReplacement::Lock() {
  // Nobody else knows the new file yet, so the lock is free.
  if (Retrying([&] { return ::flock(fd_.get(), LOCK_EX | LOCK_NB); }) != 0) FailWith(errno);
}

base::UniqueFd FileReplacement::Commit() {
  if (straight_) {
    committed_ = true;
    return std::move(fd_);
  }
  if (Retrying([&] { return ::fsync(fd_.get()); }) != 0) FailWith(errno);
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) FailWith(errno);
  committed_ = true;
  // The rename survives a crash only once the directory is on the disk too.
  // Best effort: the new file is in place either way, and a directory that
  // cannot be synced changes nothing for the running program.
  const fs::path dir = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
  base::UniqueFd dir_fd(Retrying([&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (dir_fd) static_cast<void>(::fsync(dir_fd.get()));
  return std::move(fd_);
}

}  // namespace files
