#include "files/failures.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace files {

using base::Error;

std::string SystemWords(int err) {
  std::string words = std::strerror(err);
  if (!words.empty() && words[0] >= 'A' && words[0] <= 'Z')
    words[0] = static_cast<char>(words[0] - 'A' + 'a');
  return words;
}

// Only a file locked by another program and a write-protected medium are
// "Permission denied"; a refused access of any other kind is "Path/File
// access error".
//
// Opening and creating:
//   ENOENT, ENOTDIR   a directory of the name is missing  "Path not found"
//   EACCES, EPERM     no access mode at all was granted   "Path/File access error"
//   EROFS             write-protected medium, file absent "Permission denied"
//   EMFILE, ENFILE    no descriptor left                  "Too many files"
//   ENOSPC, EDQUOT    no room for the new directory entry "Too many files"
//   EIO               the device failed                   "Device I/O error"
//   anything else                                         "Path/File access error"
Failure OpenFailure(int err, bool exists) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return {Error::PathNotFound, "its directory does not exist"};
    case EACCES:
    case EPERM:
      return {Error::PathFileAccessError, exists ? "no permission to read or write it"
                                                 : "no permission to create it in its directory"};
    case EROFS:
      return {Error::PermissionDenied, "the file system is read-only, it cannot be created"};
    case EMFILE:
    case ENFILE: return {Error::TooManyFiles, "no file descriptor left"};
    case ENOSPC:
    case EDQUOT: return {Error::TooManyFiles, "no room on the disk for a new file"};
    case EIO: return {Error::DeviceIOError, "the disk failed"};
    default: return {Error::PathFileAccessError, SystemWords(err)};
  }
}

// Writing (and flushing to stable storage):
//   ENOSPC, EDQUOT, EFBIG  no room for the record          "Disk full"
//   EBADF                  the file was opened read-only   "Path/File access error",
//                          because its medium is read-only "Permission denied"
//   EROFS                  write-protected                 "Permission denied"
//   EACCES, EPERM          writing refused                 "Path/File access error"
//   EIO                    the device failed               "Device I/O error"
//   anything else                                          "Path/File access error"
Failure WriteFailure(int err, bool write_protected) {
  switch (err) {
    case ENOSPC: return {Error::DiskFull, "the disk is full"};
    case EDQUOT: return {Error::DiskFull, "the disk quota is used up"};
    case EFBIG: return {Error::DiskFull, "the file-size limit is reached (ulimit -f)"};
    case EBADF:
      if (write_protected) return {Error::PermissionDenied, "the file system is read-only"};
      return {Error::PathFileAccessError, "no permission to write"};
    case EROFS: return {Error::PermissionDenied, "the file system is read-only"};
    case EACCES:
    case EPERM: return {Error::PathFileAccessError, "no permission to write"};
    case EIO: return {Error::DeviceIOError, "the disk failed to write"};
    default: return {Error::PathFileAccessError, SystemWords(err)};
  }
}

// Reading:
//   EIO            unreadable medium                    "Disk-media error"
//   anything else  (EBADF: the file was opened write-only) "Path/File access error"
Failure ReadFailure(int err) {
  if (err == EIO) return {Error::DiskMediaError, "the disk could not be read"};
  if (err == EBADF) return {Error::PathFileAccessError, "no permission to read"};
  return {Error::PathFileAccessError, SystemWords(err)};
}

void FailOn(const std::string& name, Failure failure, base::SourcePlace where) {
  base::FailOnFile(failure.error, name, std::move(failure.cause), where);
}

}  // namespace files
