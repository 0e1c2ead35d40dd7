#include "clientdat/commands/client_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <system_error>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"
#include "clientdat/commands/command.h"
#include "clientdat/text.h"
#include "files/failures.h"
#include "files/system_calls.h"

namespace clientdat {

namespace fs = std::filesystem;

void RequireClientFile(const fs::path& dir) {
  if (!StatOf(dir / clients::kClientFileName, clients::kClientFileName)) {
    Refuse("there is no CLIENT.DAT in this directory");
  }
}

std::optional<struct stat> StatOf(const fs::path& path, const std::string& shown, bool follow) {
  struct stat st {};
  if (files::Retrying(
          [&] { return follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st); }) == 0) {
    return st;
  }
  if (errno == ENOENT) return std::nullopt;
  Refuse("cannot look at " + shown + ": " + SystemWords(errno));
}

void RefuseInUse(const base::FatalError& error, bool writes) {
  if (error.error() == base::Error::PermissionDenied && error.reason().starts_with("in use")) {
    Refuse(error.file() + " is " + error.reason() + (writes ? "; nothing was written" : ""));
  }
}

clients::ClientStore OpenStore(files::RecordFiles& files, clients::StoreMode mode) {
  try {
    return clients::ClientStore(files, mode);
  } catch (const base::FatalError& error) {
    RefuseInUse(error, mode != clients::StoreMode::kRead);
    throw;
  }
}

files::RecordFiles::Hold LockFiles(files::RecordFiles& files, files::LockMode mode) {
  try {
    return files.Lock(mode);
  } catch (const base::FatalError& error) {
    RefuseInUse(error, mode == files::LockMode::kExclusive);
    throw;
  }
}

files::Sharing SharedFiles(const Invocation& call) {
  return clients::SharedDataFiles(call.lock_wait);
}

// The file is required before the store's open, which would create it.
ExistingClientFile::ExistingClientFile(const Invocation& call, clients::StoreMode mode)
    : files_((RequireClientFile(call.dir), call.dir), SharedFiles(call)),
      store_(OpenStore(files_, mode)) {}

void ForEachShownClient(const Invocation& call,
                        const std::function<void(std::int32_t, clients::StoredRecord)>& each) {
  ExistingClientFile file(call, clients::StoreMode::kRead);
  const files::RecordFiles::Hold reading = LockFiles(file.files(), files::LockMode::kShared);
  file.store().ForEach([&](std::int32_t n, clients::StoredRecord record) {
    const std::string_view name = clients::StoredText(record, clients::FieldId::kName);
    if (clients::IsFreeName(name)) return;
    if (ShowsAsNothing(name)) {
      call.err << "clientdat: warning: client " << n
               << " has a name of zero bytes and is left out (see clientdat check)\n";
      return;
    }
    each(n, record);
  });
}

std::optional<std::int32_t> ParseClientNumber(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  std::int32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > clients::kMaxRecords) return std::nullopt;
  return n;
}

std::int32_t ClientNumberOperand(const std::string& operand) {
  const std::optional<std::int32_t> n = ParseClientNumber(operand);
  if (!n) Refuse("\"" + operand + "\" is not a client number (1 to 32767)");
  return *n;
}

LookedUp LookUpClient(clients::ClientStore& store, std::int32_t n) {
  const std::string no_client = "there is no client " + std::to_string(n);
  const std::int16_t count = store.RecordCount();
  if (n > count) {
    return {std::nullopt, no_client + " (CLIENT.DAT holds " +
                              Plural(static_cast<std::size_t>(count), "record") + ")"};
  }
  clients::Client client = store.Get(n);
  if (client.IsFree()) return {std::nullopt, no_client + ": its slot is free"};
  return {std::move(client), {}};
}

clients::Client ReadClient(clients::ClientStore& store, std::int32_t n) {
  LookedUp looked_up = LookUpClient(store, n);
  if (!looked_up.client) Refuse(looked_up.absence);
  return std::move(*looked_up.client);
}

base::UniqueFd OpenWholeFile(const fs::path& path, const std::string& shown) {
  const auto refuse = [&](std::string_view what, int err) {
    Refuse("cannot " + std::string(what) + " " + shown + ": " + SystemWords(err));
  };
  base::UniqueFd fd(files::Retrying(
      [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); }));
  if (!fd) {
    if (errno == ENOENT) return fd;
    refuse("open", errno);
  }
  struct stat st {};
  if (files::Retrying([&] { return ::fstat(fd.get(), &st); }) != 0) refuse("read", errno);
  if (S_ISDIR(st.st_mode)) Refuse("cannot read " + shown + ": it is a directory");
  // A FIFO or a terminal is read as it comes.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) refuse("read", errno);
  return fd;
}

void ReadInChunks(int fd, const std::string& shown,
                  const std::function<void(std::string_view)>& each, std::string_view told_after) {
  std::vector<char> chunk(64 * 1024);
  for (;;) {
    const ssize_t got = files::Retrying([&] { return ::read(fd, chunk.data(), chunk.size()); });
    if (got < 0)
      Refuse("cannot read " + shown + ": " + SystemWords(errno) + std::string(told_after));
    if (got == 0) return;
    each({chunk.data(), static_cast<std::size_t>(got)});
  }
}

std::optional<std::string> ReadWholeFile(const fs::path& path, const std::string& shown) {
  const base::UniqueFd fd = OpenWholeFile(path, shown);
  if (!fd) return std::nullopt;
  std::string bytes;
  ReadInChunks(fd.get(), shown, [&](std::string_view chunk) { bytes += chunk; });
  return bytes;
}

std::optional<std::string> ReadWholeFile(const fs::path& path) {
  return ReadWholeFile(path, path.filename().string());
}

std::string SystemWords(int err) { return files::SystemWords(err); }

std::string ToldFailure(const base::FatalError& error) {
  if (!error.reason().empty()) return error.reason();
  return std::string(base::Message(error.error()));
}

}  // namespace clientdat
