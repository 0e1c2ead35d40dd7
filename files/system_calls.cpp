#include "files/system_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace files {

int SystemCalls::Open(const char* path, int flags, mode_t mode) const {
  return ::open(path, flags, mode);
}

ssize_t SystemCalls::PRead(int fd, void* bytes, std::size_t count, off_t offset) const {
  return ::pread(fd, bytes, count, offset);
}

ssize_t SystemCalls::PWrite(int fd, const void* bytes, std::size_t count, off_t offset) const {
  return ::pwrite(fd, bytes, count, offset);
}

int SystemCalls::FSync(int fd) const { return ::fsync(fd); }

int SystemCalls::FDataSync(int fd) const { return ::fdatasync(fd); }

int SystemCalls::FTruncate(int fd, off_t length) const { return ::ftruncate(fd, length); }

int SystemCalls::FStat(int fd, struct stat* st) const { return ::fstat(fd, st); }

int SystemCalls::Stat(const char* path, struct stat* st) const { return ::stat(path, st); }

int SystemCalls::LStat(const char* path, struct stat* st) const { return ::lstat(path, st); }

int SystemCalls::FChmod(int fd, mode_t mode) const { return ::fchmod(fd, mode); }

int SystemCalls::FChown(int fd, uid_t owner, gid_t group) const {
  return ::fchown(fd, owner, group);
}

int SystemCalls::Unlink(const char* path) const { return ::unlink(path); }

int SystemCalls::Flock(int fd, int operation) const { return ::flock(fd, operation); }

int SystemCalls::OfdLock(int fd, int command, struct flock* lock) const {
  return ::fcntl(fd, command, lock);
}

int SystemCalls::Access(const char* path, int mode) const {
  return ::faccessat(AT_FDCWD, path, mode, AT_EACCESS);
}

const SystemCalls& RealSystemCalls() {
  static const SystemCalls real;
  return real;
}

}  // namespace files
