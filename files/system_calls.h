// The system calls through which the data files are read, changed and
// made durable. Every call of the record files and of the journal goes
// through one of these, so that a test can stand in for the operating
// system and make any one of them fail, write short or end the process at
// exactly that point.
//
// Each function is the system call of its name, with its result and errno;
// none retries on EINTR (the callers do, so that a stand-in can return it).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>

namespace files {

class SystemCalls {
 public:
  virtual ~SystemCalls() = default;

  virtual int Open(const char* path, int flags, mode_t mode) const;
  virtual ssize_t PRead(int fd, void* bytes, std::size_t count, off_t offset) const;
  virtual ssize_t PWrite(int fd, const void* bytes, std::size_t count, off_t offset) const;
  virtual int FSync(int fd) const;
  virtual int FDataSync(int fd) const;
  virtual int FTruncate(int fd, off_t length) const;
  virtual int FStat(int fd, struct stat* st) const;
  virtual int Stat(const char* path, struct stat* st) const;
  virtual int LStat(const char* path, struct stat* st) const;
  virtual int FChmod(int fd, mode_t mode) const;
  virtual int FChown(int fd, uid_t owner, gid_t group) const;
  virtual int Unlink(const char* path) const;
  virtual int Flock(int fd, int operation) const;
  // fcntl(fd, command, lock) for the open file description locks
  // (F_OFD_SETLK and the like).
  virtual int OfdLock(int fd, int command, struct flock* lock) const;
  // faccessat(AT_FDCWD, path, mode, AT_EACCESS): what this process may do
  // with the file now.
  virtual int Access(const char* path, int mode) const;
};

// The operating system itself.
const SystemCalls& RealSystemCalls();

// call() again while it fails with EINTR.
template <typename Call>
auto Retrying(Call call) {
  for (;;) {
    const auto rc = call();
    if (rc >= 0 || errno != EINTR) return rc;
  }
}

// Writes size bytes by calls of write(done), which writes what is left from
// byte done on and answers as write(2) does, again after EINTR. 0, or the
// errno of the first failure; a write that stores nothing is a full disk.
template <typename Write>
int WriteFully(std::size_t size, Write write) {
  for (std::size_t done = 0; done < size;) {
    const auto w = write(done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return errno;
    if (w == 0) return ENOSPC;
    done += static_cast<std::size_t>(w);
  }
  return 0;
}

}  // namespace files
