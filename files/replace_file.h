// A new version of a file, written beside it and put in its place in one
// step, so that a reader, a crash or a failure at any moment finds either
// the whole old file or the whole new one, never a mix.
//
// The new file is made in the directory of the file it replaces (where the
// name is a symlink, in the directory of the file the link points to, so
// that the link stays a link), written, synced to the disk, renamed over the
// old name, and the directory is synced. Every failure is fatal
// (FatalError); until Commit the old file is untouched, and a replacement
// that is given up removes its new file.
//
// A name that stands for something other than a regular file (a device
// such as /dev/null, a FIFO) cannot be replaced: it is written straight.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/unique_fd.h"

namespace files {

class FileReplacement {
 public:
  // Creates the new file, empty. The file at path need not exist; a
  // dangling symlink is "Path/File access error".
  explicit FileReplacement(const std::filesystem::path& path);
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // The path that Commit puts the new file at: path, or the file its
  // symlink points to.
  const std::filesystem::path& target() const { return target_; }

  // Writes bytes at offset of the new file; not all of them fitting is
  // "Disk full".
  void WriteAt(std::int64_t offset, std::span<const std::uint8_t> bytes);
  // Writes bytes after everything appended so far.
  void Append(std::string_view bytes);
  // Appends every byte of the open file fd, from its start.
  void AppendCopyOf(int fd);
  // Holds an exclusive lock on the new file from now on (through the
  // descriptor Commit returns), so that the lock on the old file passes to
  // the new one without a gap.
  void Lock();
  // Syncs the new file, renames it over the target and syncs the
  // directory. Returns the descriptor of the new file, now at the target.
  base::UniqueFd Commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  base::UniqueFd fd_;
  std::int64_t appended_ = 0;
  bool committed_ = false;
  bool straight_ = false;  // a device or FIFO, written in place
};

}  // namespace files
