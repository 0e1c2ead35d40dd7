// Files written whole beside the data files: the output of an export and
// the copies of a backup. Each is written under a temporary name in its own
// directory, synced, and only then given its name, so that a reader, a
// crash or a failure at any moment finds the whole old file (or none) or
// the whole new one, never a part.
//
// The data files themselves are never replaced so: they are changed in
// place through the journal (files/journal.h).
//
// Every failure is fatal (FatalError, with the file and the cause); until
// the name is given, nothing at the name is touched, and a file given up
// removes its temporary name.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace files {

// The permission bits for a new file that holds client data: the read and
// write bits of data_file (CLIENT.DAT), so that no copy of the data can be
// read by more people than the file itself, whatever the umask. 0600 when
// data_file does not exist; any other failure to look at it is fatal.
mode_t ModeOfDataFile(const std::filesystem::path& data_file);

class FileReplacement {
 public:
  // What the file is for: to replace what is at its name (Commit), or to
  // appear only where nothing is (CommitAsNew).
  enum class Purpose { kReplace, kNew };

  // Creates the new file, empty, with exactly the permission bits mode.
  // kNew: a file without a name until CommitAsNew where the file system
  // allows it (O_TMPFILE), so that nothing is left behind whatever happens.
  // The file at path need not exist; a name that is a symlink is followed
  // (the file it points to is replaced, the link stays), a dangling one is
  // "Path/File access error". A name that stands for a device or a FIFO
  // (/dev/stdout) is written straight, as it cannot be replaced.
  FileReplacement(const std::filesystem::path& path, mode_t mode,
                  Purpose purpose = Purpose::kReplace);
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Writes bytes after everything appended so far; not all of them fitting
  // is "Disk full".
  void Append(std::string_view bytes);
  // Syncs the new file, renames it over the target and syncs the
  // directory.
  void Commit();
  // Syncs the new file and gives it the target's name only where nothing
  // has that name yet (a hard link, then the temporary name removed);
  // false, with nothing at the name touched, when something has. Where the
  // file system has no hard links, the name is created exclusively and
  // the bytes copied there.
  bool CommitAsNew();
  // The same under another name in the target's directory, for a second
  // try once the first name was found taken. Pre: nothing committed yet.
  bool CommitAsNew(const std::string& name);

 private:
  void Sync();
  // Gives the new file the target's name by copying it into a file created
  // there exclusively; false when the name is taken.
  bool CopyToNewName();
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  mode_t mode_ = 0600;
  std::string shown_;  // the target's name, for the failures
  base::UniqueFd fd_;
  std::int64_t appended_ = 0;
  bool committed_ = false;
  bool straight_ = false;   // a device or FIFO, written in place
  bool anonymous_ = false;  // O_TMPFILE: no name until CommitAsNew
};

}  // namespace files
