// The lock that every program reading a directory's data files shares and a
// writer holds alone, so that several people can work on one set of files:
// nobody reads a change half made, and no two changes are made at once.
//
// It lies on two bytes of one data file, the carrier, far past anything the
// file will ever hold (1 GiB on): open file description locks (fcntl
// F_OFD_SETLK), which a network file system with a lock manager (NFSv4,
// NFSv3 with lockd, SMB's byte-range locks) passes to every machine, and
// which do not depend on the process or thread that took them. Whoever may
// read the carrier may share the lock; only whoever may write it may hold it
// alone, so the file's own permissions decide, as they do for its bytes.
//
//   byte P (the pending byte): a writer holds it alone from the moment it
//     asks, so that no new reader comes in while the readers already in
//     finish; a reader shares it only while it takes S.
//   byte S: shared by the readers, held alone by the writer.
//
// No lock is waited for longer than the wait given: short sleeps between
// tries, nothing burnt. Past it the lock is "Permission denied", with the
// program that holds it where this machine can tell.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"
#include "files/system_calls.h"

namespace files {

enum class LockMode {
  kShared,     // reading: any number of holders at once
  kExclusive,  // changing: one holder, no reader
};

class DataLock {
 public:
  // carrier: the data file whose bytes carry the lock; shown: its name as
  // the user knows it, for the failures.
  DataLock(std::filesystem::path carrier, std::string shown, const SystemCalls& calls);
  DataLock(const DataLock&) = delete;
  DataLock& operator=(const DataLock&) = delete;

  // Takes the lock in mode, waiting until deadline at most, and returns
  // true; false, with nothing taken, when the carrier does not exist (there
  // is then nothing anybody could be reading). The lock always lies on the
  // file the carrier's name stands for when it is taken: one put in its
  // place meanwhile (a restore) is opened afresh. Past the deadline: the
  // fatal "Permission denied", "in use by another darodu or clientdat".
  // kExclusive on a carrier this user may only read: the fatal "Path/File
  // access error". Pre: nothing is held.
  bool Take(LockMode mode, std::chrono::steady_clock::time_point deadline);
  // Whether this user may hold the lock alone (may write the carrier), as
  // of the last Take.
  bool CanHoldAlone() const { return writable_; }
  // Exclusive to shared, at once: no other holder can come between.
  void Downgrade();
  // Gives the lock up (the carrier stays open for the next Take).
  void Release();

 private:
  // F_OFD_SETLK of type on bytes [from, from + count); errno on failure.
  int Set(short type, off_t from, off_t count);
  // Set, tried again after short sleeps while another holder refuses it.
  void Wait(short type, off_t from, std::chrono::steady_clock::time_point deadline);
  bool OpenCarrier();
  [[noreturn]] void FailInUse();

  std::filesystem::path carrier_;
  std::string shown_;
  const SystemCalls& calls_;
  base::UniqueFd fd_;  // the carrier, opened for locking only
  bool writable_ = false;
};

// What other programs hold the lock of the carrier open at fd, as "darodu,
// process 4242": found where this user may look at the other programs'
// open files (Linux /proc); empty when none can be told.
std::string LockHolders(int fd);

// Where path lies on a file system whose locks stay on this machine, what
// it is ("fuse.sshfs", "nfs4 mounted with local_lock=all", "cifs mounted
// with nobrl"); else nullopt. Programs on other machines that use the same
// files through such a mount are not kept out by the lock.
std::optional<std::string> LocalOnlyLocks(const std::filesystem::path& path);
// The same, read from the text of /proc/self/mountinfo for the device
// "major:minor" that path's file system has.
std::optional<std::string> LocalOnlyLocks(std::string_view mountinfo, std::string_view device);

}  // namespace files
