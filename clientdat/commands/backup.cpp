// clientdat backup: dated copies of both data files.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"
#include "clientdat/commands/client_file.h"
#include "clientdat/commands/command.h"
#include "clients/client_store.h"
#include "clients/records.h"
#include "files/record_file.h"
#include "files/replace_file.h"
#include "files/system_calls.h"

namespace clientdat {
namespace {

namespace fs = std::filesystem;

std::string Timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

// Whether the folder the copies go into, named as given, is still to be
// made: refused when it is something else than a directory, or when it is
// missing and so is the directory it would be made in.
bool FolderToMake(const Invocation& call, const std::string& named) {
  const fs::path into = call.dir / named;
  const std::optional<struct stat> folder = StatOf(into, named);
  // A symlink that points nowhere is no missing folder to make.
  const bool missing = !folder && !StatOf(into, named, /*follow=*/false);
  if (!missing && !(folder && S_ISDIR(folder->st_mode))) Refuse(named + " is not a directory");
  if (missing) {
    const fs::path parent = (fs::path(named) / "").parent_path().parent_path();
    const std::optional<struct stat> above =
        parent.empty() ? std::nullopt : StatOf(call.dir / parent, parent.string());
    if (!parent.empty() && !(above && S_ISDIR(above->st_mode))) {
      Refuse("cannot make " + named + ": there is no directory " + parent.string());
    }
  }
  return missing;
}

constexpr std::string_view kNothingWritten = "; nothing was written";

// The folder a backup goes into and the copies named in it so far, which a
// failure removes again.
class BackupFolder {
 public:
  BackupFolder(const Invocation& call, std::string named)
      : named_(std::move(named)), into_(call.dir / named_) {}

  const std::string& named() const { return named_; }
  const fs::path& path() const { return into_; }
  const std::vector<fs::path>& written() const { return written_; }
  void Written(const std::string& name) { written_.push_back(into_ / name); }

  // A copy's name as the folder was given, so an absolute one prints in full.
  std::string Shown(const std::string& name) const { return (fs::path(named_) / name).string(); }

  // Refuses, after removing what was written.
  [[noreturn]] void GiveUp(const std::string& message) {
    for (const fs::path& made : written_) Remove(made);
    Refuse(message + std::string(kNothingWritten));
  }

  // What write() returns, or the refusal its failure gives.
  template <typename Write>
  auto Writing(const std::string& name, const Write& write) {
    try {
      return write();
    } catch (const base::FatalError& failure) {
      GiveUp("cannot write " + Shown(name) + ": " + ToldFailure(failure));
    }
  }

  // Whether a file of that name is in the folder already.
  bool Taken(const std::string& name) {
    const fs::path path = into_ / name;
    struct stat st {};
    if (files::Retrying([&] { return ::lstat(path.c_str(), &st); }) == 0) return true;
    if (errno == ENOENT) return false;
    const int err = errno;
    GiveUp("cannot look at " + Shown(name) + ": " + SystemWords(err));
  }

  // A copy given up goes again (what cannot be removed is said).
  void Remove(const fs::path& copy) const {
    if (files::Retrying([&] { return ::unlink(copy.c_str()); }) != 0 && errno != ENOENT) {
      Refuse("cannot remove " + Shown(copy.filename().string()) + ": " + SystemWords(errno));
    }
  }

 private:
  std::string named_;
  fs::path into_;
  std::vector<fs::path> written_;
};

// Both files' copies, still without a name.
struct Copies {
  std::unique_ptr<files::FileReplacement> client, config;
};

std::string CopyName(const char* file, const std::string& stamp, const std::string& suffix) {
  return std::string(file) + "-" + stamp + suffix + ".DAT";
}

// Both copies written without a name under the shared lock, whose taking
// undid any unfinished change, 64 KiB at a time; the missing folder is made
// once CLIENT.DAT is known to be there. They take CLIENT.DAT's mode bits:
// nobody may read them who may not read CLIENT.DAT.
Copies CopyUnderLock(const Invocation& call, BackupFolder& folder, bool missing,
                     const std::string& stamp) {
  files::RecordFiles files(call.dir, SharedFiles(call));
  clients::ClientStore store = OpenStore(files, clients::StoreMode::kRead);
  const mode_t mode = files::ModeOfDataFile(call.dir / clients::kClientFileName);
  const files::RecordFiles::Hold reading = LockFiles(files, files::LockMode::kShared);
  const std::string config_shown = clients::kConfigFileName;
  const base::UniqueFd client_file =
      OpenWholeFile(call.dir / clients::kClientFileName, clients::kClientFileName);
  const base::UniqueFd config_file =
      OpenWholeFile(call.dir / clients::kConfigFileName, config_shown);
  if (!client_file) Refuse("there is no CLIENT.DAT in this directory");
  const fs::path& into = folder.path();
  if (missing && files::Retrying([&] { return ::mkdir(into.c_str(), 0777); }) != 0 &&
      errno != EEXIST) {
    Refuse("cannot make " + folder.named() + ": " + SystemWords(errno));
  }
  const auto copy = [&](int from, const std::string& from_shown, const std::string& name) {
    auto to = folder.Writing(name, [&] {
      return std::make_unique<files::FileReplacement>(into / name, mode,
                                                      files::FileReplacement::Purpose::kNew);
    });
    ReadInChunks(
        from, from_shown,
        [&](std::string_view bytes) { folder.Writing(name, [&] { to->Append(bytes); }); },
        kNothingWritten);
    return to;
  };
  Copies copies;
  copies.client = copy(client_file.get(), clients::kClientFileName, CopyName("CLIENT", stamp, ""));
  if (config_file)
    copies.config = copy(config_file.get(), config_shown, CopyName("CFG", stamp, ""));
  return copies;
}

// The copies synced and named. A copy never replaces a file: a second
// backup in the same second gets names of its own, -2, -3, ...
void NameCopies(BackupFolder& folder, Copies& copies, const std::string& stamp) {
  for (int copy = 1; folder.written().empty(); ++copy) {
    if (copy > 999) Refuse("cannot find a free name for the copies in " + folder.named());
    const std::string suffix = copy == 1 ? "" : "-" + std::to_string(copy);
    const std::string client_copy = CopyName("CLIENT", stamp, suffix);
    const std::string config_copy = CopyName("CFG", stamp, suffix);
    // Where either name is taken, both copies go under the next.
    if (folder.Taken(client_copy) || (copies.config && folder.Taken(config_copy))) continue;
    if (!folder.Writing(client_copy, [&] { return copies.client->CommitAsNew(client_copy); })) {
      continue;
    }
    folder.Written(client_copy);
    if (!copies.config) return;
    if (!folder.Writing(config_copy, [&] { return copies.config->CommitAsNew(config_copy); })) {
      // Taken by another program after it was looked at: the copy of
      // CLIENT.DAT has its name already and cannot be named again.
      folder.GiveUp("cannot write " + folder.Shown(config_copy) +
                    ": another program made a file of that name meanwhile");
    }
    folder.Written(config_copy);
  }
}

}  // namespace

// A dated copy of both files, read together under the shared lock (so no
// writer is half way through, and people go on working meanwhile), each
// written whole and synced: DIR/CLIENT-YYYYMMDD-HHMMSS.DAT
// and DIR/CFG-YYYYMMDD-HHMMSS.DAT, or with -2, -3, ... before the .DAT where
// those names are taken; they are created with CLIENT.DAT's mode bits. A
// missing DIR is made (its parent must be there: a mistyped path should not
// grow a tree of folders).
int Backup(const Invocation& call) {
  const Arguments parsed = ParseArguments(call.args);
  if (parsed.operands.size() != 1) Refuse("backup needs the directory to write the copies into");
  const std::string& named = parsed.operands[0];
  const bool missing = FolderToMake(call, named);
  RequireClientFile(call.dir);
  BackupFolder folder(call, named);
  const std::string stamp = Timestamp();
  Copies copies = CopyUnderLock(call, folder, missing, stamp);
  NameCopies(folder, copies, stamp);
  call.outcome.changed = true;
  for (const fs::path& path : folder.written()) {
    call.out << "wrote " << folder.Shown(path.filename().string()) << '\n';
  }
  return 0;
}

}  // namespace clientdat
