#include "files/data_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "base/error.h"
#include "files/failures.h"

namespace files {
namespace {

using base::Error;
using Clock = std::chrono::steady_clock;

// Far past the longest CLIENT.DAT (32,767 records of 316 bytes, about
// 10 MB), so that the locked bytes are never data, even on a server that
// makes byte-range locks mandatory.
constexpr off_t kPendingByte = off_t{1} << 30;
constexpr off_t kSharedByte = kPendingByte + 1;

// The first sleep between two tries, and the longest: a writer's change
// takes a few milliseconds, so a waiter is let in soon after it ends.
constexpr std::chrono::microseconds kFirstPause{250};
constexpr std::chrono::microseconds kLongestPause{4000};

bool Busy(int err) { return err == EAGAIN || err == EACCES; }

// Whether the file system is of a kind whose locks may stay on this machine
// (FUSE, NFS, SMB), as its type number says: on any other the mount table,
// which the kernel writes out anew at every reading, is not read at all.
bool MayKeepLocksLocal(const char* path) {
  struct statfs fs {};
  if (::statfs(path, &fs) != 0) return true;  // the mount table tells
  switch (static_cast<unsigned long>(fs.f_type)) {
    case FUSE_SUPER_MAGIC:
    case NFS_SUPER_MAGIC:
    case CIFS_SUPER_MAGIC:
    case SMB2_SUPER_MAGIC: return true;
    default: return false;
  }
}

}  // namespace

DataLock::DataLock(std::filesystem::path carrier, std::string shown, const SystemCalls& calls)
    : carrier_(std::move(carrier)), shown_(std::move(shown)), calls_(calls) {}

bool DataLock::OpenCarrier() {
  if (fd_) return true;
  constexpr int kFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  fd_.Reset(Retrying([&] { return calls_.Open(carrier_.c_str(), O_RDWR | kFlags, 0); }));
  writable_ = static_cast<bool>(fd_);
  if (!fd_ && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    fd_.Reset(Retrying([&] { return calls_.Open(carrier_.c_str(), O_RDONLY | kFlags, 0); }));
  }
  if (fd_) return true;
  if (errno == ENOENT) return false;
  // Opening it for its records says the same, with the file's own words.
  FailOn(shown_, OpenFailure(errno, true));
}

int DataLock::Set(short type, off_t from, off_t count) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = from;
  lock.l_len = count;
  return Retrying([&] { return calls_.OfdLock(fd_.get(), F_OFD_SETLK, &lock); }) == 0 ? 0 : errno;
}

void DataLock::Wait(short type, off_t from, Clock::time_point deadline) {
  std::chrono::microseconds pause = kFirstPause;
  for (;;) {
    const int err = Set(type, from, 1);
    if (err == 0) return;
    if (!Busy(err)) {
      if (err == EBADF && type == F_WRLCK) {
        FailOn(shown_, {Error::PathFileAccessError, "no permission to write"});
      }
      if (err == ENOLCK) {
        FailOn(shown_, {Error::PathFileAccessError,
                        "it cannot be locked: the file system gives no locks (a network share "
                        "needs its lock service)"});
      }
      FailOn(shown_, {Error::PathFileAccessError, "it cannot be locked: " + SystemWords(err)});
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) FailInUse();
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, kLongestPause);
  }
}

void DataLock::FailInUse() {
  const std::string holders = LockHolders(fd_.get());
  Release();
  FailOn(shown_,
         {Error::PermissionDenied, "in use by another darodu or clientdat" +
                                       (holders.empty() ? std::string() : " (" + holders + ")")});
}

bool DataLock::Take(LockMode mode, Clock::time_point deadline) {
  // A carrier put at the name since it was opened (a restore writes a new
  // file and renames it over the old one) is opened again: a lock on the
  // old one would keep nobody out. A few rounds settle any such race.
  for (int round = 0;; ++round) {
    // Opened when it could only be read: it may be writable now.
    if (mode == LockMode::kExclusive && fd_ && !writable_) fd_.Reset();
    if (!OpenCarrier()) return false;
    if (mode == LockMode::kExclusive && !writable_) {
      FailOn(shown_, {Error::PathFileAccessError, "no permission to write"});
    }
    if (mode == LockMode::kShared) {
      // Through the pending byte, so that a writer that asked first goes
      // first.
      Wait(F_RDLCK, kPendingByte, deadline);
      Wait(F_RDLCK, kSharedByte, deadline);
      Set(F_UNLCK, kPendingByte, 1);
    } else {
      Wait(F_WRLCK, kPendingByte, deadline);
      Wait(F_WRLCK, kSharedByte, deadline);
    }
    struct stat named {
    }, open{};
    const bool same = Retrying([&] { return calls_.Stat(carrier_.c_str(), &named); }) == 0 &&
                      Retrying([&] { return calls_.FStat(fd_.get(), &open); }) == 0 &&
                      named.st_dev == open.st_dev && named.st_ino == open.st_ino;
    if (same) return true;
    Release();
    fd_.Reset();
    if (round == 8) FailInUse();
  }
}

void DataLock::Downgrade() {
  // Converting a lock this description holds never waits.
  Set(F_RDLCK, kSharedByte, 1);
  Set(F_UNLCK, kPendingByte, 1);
}

void DataLock::Release() {
  if (fd_) Set(F_UNLCK, kPendingByte, 2);
}

std::string LockHolders(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return "";
  // /proc/PID/fdinfo/FD lists the locks taken through each open file as
  // "lock:\t1: OFDLCK ADVISORY  WRITE -1 fe:00:10953211 1073741824 ...".
  char inode[64];
  std::snprintf(inode, sizeof inode, " %02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  const std::string self = std::to_string(::getpid());
  std::vector<std::string> holders;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return "";
  while (const dirent* entry = ::readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
      continue;
    const std::string fdinfo = "/proc/" + pid + "/fdinfo";
    DIR* fds = ::opendir(fdinfo.c_str());
    if (fds == nullptr) continue;  // another user's, or gone
    bool holds = false;
    while (const dirent* each = ::readdir(fds)) {
      if (each->d_name[0] == '.') continue;
      std::ifstream info(fdinfo + "/" + each->d_name);
      std::string line;
      while (std::getline(info, line)) {
        if (line.starts_with("lock:") && line.find("OFDLCK") != std::string::npos &&
            line.find(inode) != std::string::npos) {
          holds = true;
        }
      }
      if (holds) break;
    }
    ::closedir(fds);
    if (!holds) continue;
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    std::getline(comm, name);
    holders.push_back((name.empty() ? "" : name + ", ") + "process " + pid);
  }
  ::closedir(proc);
  std::string text;
  for (const std::string& holder : holders) text += (text.empty() ? "" : "; ") + holder;
  return text;
}

std::optional<std::string> LocalOnlyLocks(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (!MayKeepLocksLocal(path.c_str())) return std::nullopt;
  std::ifstream file("/proc/self/mountinfo");
  const std::string mountinfo{std::istreambuf_iterator<char>(file),
                              std::istreambuf_iterator<char>()};
  return LocalOnlyLocks(mountinfo,
                        std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)));
}

std::optional<std::string> LocalOnlyLocks(std::string_view mountinfo, std::string_view device) {
  // "36 35 98:0 /root /mnt rw,noatime master:1 - nfs4 host:/x rw,vers=4.2,local_lock=none":
  // the device is the third field; after " - " come the type, the source and
  // the options of the file system, which every mount of the device shares.
  std::istringstream lines{std::string(mountinfo)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string id, parent, dev;
    fields >> id >> parent >> dev;
    const std::size_t dash = line.find(" - ");
    if (dev != device || dash == std::string::npos) continue;
    std::istringstream rest(line.substr(dash + 3));
    std::string type, source, options;
    rest >> type >> source >> options;
    const auto has = [&](std::string_view option) {
      return ("," + options + ",").find("," + std::string(option) + ",") != std::string::npos;
    };
    // FUSE on a block device (ntfs-3g) is a local disk nobody else mounts.
    if (type == "fuse" || type.starts_with("fuse.")) return type;
    if (type == "nfs" || type == "nfs4") {
      for (const char* local : {"local_lock=posix", "local_lock=all"}) {
        if (has(local)) return type + " mounted with " + local;
      }
    }
    if ((type == "cifs" || type == "smb3") && has("nobrl")) return type + " mounted with nobrl";
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace files
