// CLIENT.DAT and CFG.DAT as the commands reach them: the store opened for
// reading or writing, a client looked up by the number a command line
// gives, the clients that are shown, and small whole files read and
// written.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/unique_fd.h"
#include "clientdat/commands/command.h"
#include "clients/client.h"
#include "clients/client_store.h"
#include "clients/records.h"
#include "files/record_file.h"

namespace clientdat {

// Read commands and edit need an existing file: opening would create it,
// and an empty file made by a typing error in the directory helps nobody.
void RequireClientFile(const std::filesystem::path& dir);

// CLIENT.DAT through the client store (a writing store holds the exclusive
// lock for its life); the lock held by another program past the wait is
// refused, saying who holds it where that can be told.
clients::ClientStore OpenStore(files::RecordFiles& files, clients::StoreMode mode);

// Refuses the command when error is the lock held by another program past
// the wait, saying who holds it (and, writes: that nothing was written);
// returns for any other error.
void RefuseInUse(const base::FatalError& error, bool writes);

// The data files' lock for a step of a command, refused as OpenStore's.
files::RecordFiles::Hold LockFiles(files::RecordFiles& files, files::LockMode mode);

// The data files of the command's directory, under the lock that every
// darodu and clientdat shares on them (clients::SharedDataFiles).
files::Sharing SharedFiles(const Invocation& call);

// CLIENT.DAT of a directory where it must exist (RequireClientFile), opened
// through the store (OpenStore) for one command.
class ExistingClientFile {
 public:
  ExistingClientFile(const Invocation& call, clients::StoreMode mode);
  clients::ClientStore& store() { return store_; }
  files::RecordFiles& files() { return files_; }

 private:
  files::RecordFiles files_;
  clients::ClientStore store_;
};

// Calls each(n, record) for every client to list, find or export: the live
// slots with a name to show, in slot order. Nameless live slots (a name of
// zero bytes, as a crash can leave in a file) are left out with a warning:
// they are live to darodu, yet show as nothing and could never be imported
// back. The whole pass is one view of the file, read under the shared lock
// a window of records at a time, so that memory does not grow with the
// file; each record is valid during its call only (a window read later
// takes its place).
void ForEachShownClient(const Invocation& call,
                        const std::function<void(std::int32_t, clients::StoredRecord)>& each);

// A client number, 1 to kMaxRecords, in decimal of at most five digits.
std::optional<std::int32_t> ParseClientNumber(std::string_view text);

// A command line's client number, refused when it is not one.
std::int32_t ClientNumberOperand(const std::string& operand);

// Client n; refused when the slot is past the end or free.
clients::Client ReadClient(clients::ClientStore& store, std::int32_t n);

// The same for a command that only looks: client n, or why there is none
// ("there is no client 7: its slot is free").
struct LookedUp {
  std::optional<clients::Client> client;
  std::string absence;
};
LookedUp LookUpClient(clients::ClientStore& store, std::int32_t n);

// A file opened to be read whole (ReadInChunks), or an invalid descriptor
// when it does not exist. Any other failure to open it, and a directory,
// is refused, naming the file as shown.
base::UniqueFd OpenWholeFile(const std::filesystem::path& path, const std::string& shown);
// Calls each with the bytes of fd, 64 KiB at a time, to its end; a failure
// to read is refused, naming the file as shown, then told_after.
void ReadInChunks(int fd, const std::string& shown,
                  const std::function<void(std::string_view)>& each,
                  std::string_view told_after = "");

// The whole of a small file, or nullopt when it does not exist. Any other
// failure to open or read it (a directory, a disk that cannot be read) is
// refused, naming the file as shown (by default its file name).
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path,
                                         const std::string& shown);
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);

// A system error's own words: "no such file or directory".
std::string SystemWords(int err);

// What stat(2) (or, follow false, lstat(2)) says of path, retried on
// EINTR: nullopt when nothing is at the name; any other failure is
// refused, naming it as shown.
std::optional<struct stat> StatOf(const std::filesystem::path& path, const std::string& shown,
                                  bool follow = true);

// What a fatal failure of the files says to the user: its plain cause
// ("the disk is full; nothing was changed"), or its message.
std::string ToldFailure(const base::FatalError& error);

}  // namespace clientdat
