// A stand-in for the operating system under the record files and the
// journal: every call goes through to the real one, except that the call
// chosen (counted from 1 over all calls) fails with the errno chosen, after
// a write has stored only part of its bytes, or ends the process there.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "files/system_calls.h"

namespace testing_support {

class FaultyCalls : public files::SystemCalls {
 public:
  struct Plan {
    int at = 0;  // the call that fails; 0: none
    int err = EIO;
    bool from_then_on = false;  // every call from `at` on fails
    bool end_process = false;   // _exit(0) at `at` instead of failing
    std::size_t part = 0;       // a failing write stores this many bytes, and the
                                // next write fails
  };
  FaultyCalls() = default;
  explicit FaultyCalls(Plan plan) : plan_(plan) {}

  // The calls made so far, by name, in order.
  const std::vector<std::string>& log() const { return log_; }
  // The number (from 1) of the last call of that name, or 0.
  int LastOf(const std::string& name) const {
    for (std::size_t i = log_.size(); i > 0; --i) {
      if (log_[i - 1] == name) return static_cast<int>(i);
    }
    return 0;
  }

  int Open(const char* path, int flags, mode_t mode) const override {
    return Trips("open") ? -1 : SystemCalls::Open(path, flags, mode);
  }
  ssize_t PRead(int fd, void* bytes, std::size_t count, off_t offset) const override {
    return Trips("pread") ? -1 : SystemCalls::PRead(fd, bytes, count, offset);
  }
  ssize_t PWrite(int fd, const void* bytes, std::size_t count, off_t offset) const override {
    const bool follows_part = fail_next_write_;
    if (!Trips("pwrite")) return SystemCalls::PWrite(fd, bytes, count, offset);
    const std::size_t part = follows_part ? 0 : std::min(plan_.part, count);
    if (part > 0) {
      const int err = errno;
      const ssize_t stored = SystemCalls::PWrite(fd, bytes, part, offset);
      errno = err;
      // A short write, as the system gives one: the error only comes with
      // the next call, which the caller makes for the rest.
      if (stored > 0) {
        fail_next_write_ = true;
        return stored;
      }
    }
    return -1;
  }
  int FSync(int fd) const override { return Trips("fsync") ? -1 : SystemCalls::FSync(fd); }
  int FDataSync(int fd) const override {
    return Trips("fdatasync") ? -1 : SystemCalls::FDataSync(fd);
  }
  int FTruncate(int fd, off_t length) const override {
    return Trips("ftruncate") ? -1 : SystemCalls::FTruncate(fd, length);
  }
  int FStat(int fd, struct stat* st) const override {
    return Trips("fstat") ? -1 : SystemCalls::FStat(fd, st);
  }
  int Stat(const char* path, struct stat* st) const override {
    return Trips("stat") ? -1 : SystemCalls::Stat(path, st);
  }
  int LStat(const char* path, struct stat* st) const override {
    return Trips("lstat") ? -1 : SystemCalls::LStat(path, st);
  }
  int FChmod(int fd, mode_t mode) const override {
    return Trips("fchmod") ? -1 : SystemCalls::FChmod(fd, mode);
  }
  int FChown(int fd, uid_t owner, gid_t group) const override {
    return Trips("fchown") ? -1 : SystemCalls::FChown(fd, owner, group);
  }
  int Unlink(const char* path) const override {
    return Trips("unlink") ? -1 : SystemCalls::Unlink(path);
  }
  int Flock(int fd, int operation) const override {
    return Trips("flock") ? -1 : SystemCalls::Flock(fd, operation);
  }

 private:
  // Counts the call; true (errno set) when it is to fail.
  bool Trips(const char* name) const {
    log_.emplace_back(name);
    const int n = static_cast<int>(log_.size());
    if (fail_next_write_ && std::string(name) == "pwrite") {
      fail_next_write_ = false;
      errno = plan_.err;
      return true;
    }
    const bool trips = plan_.at > 0 && (n == plan_.at || (plan_.from_then_on && n > plan_.at));
    if (!trips) return false;
    if (plan_.end_process) ::_exit(0);
    errno = plan_.err;
    return true;
  }

  Plan plan_;
  mutable std::vector<std::string> log_;
  mutable bool fail_next_write_ = false;
};

}  // namespace testing_support
