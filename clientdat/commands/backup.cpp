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
  const fs::path into = call.dir / named;
  const bool missing = FolderToMake(call, named);
  RequireClientFile(call.dir);
  files::RecordFiles files(call.dir, SharedFiles(call));
  clients::ClientStore store = OpenStore(files, clients::StoreMode::kRead);
  // The copies hold the clients: nobody may read them who may not read
  // CLIENT.DAT.
  const mode_t mode = files::ModeOfDataFile(call.dir / clients::kClientFileName);
  const auto shown = [&](const std::string& name) { return (fs::path(named) / name).string(); };
  constexpr std::string_view kNothingWritten = "; nothing was written";
  std::vector<fs::path> written;
  // A copy given up goes again (what cannot be removed is said).
  const auto remove = [&](const fs::path& copy) {
    if (files::Retrying([&] { return ::unlink(copy.c_str()); }) != 0 && errno != ENOENT) {
      Refuse("cannot remove " + shown(copy.filename().string()) + ": " + SystemWords(errno));
    }
  };
  const auto writing = [&](const std::string& name, const auto& write) {
    try {
      return write();
    } catch (const base::FatalError& failure) {
      for (const fs::path& made : written) remove(made);
      Refuse("cannot write " + shown(name) + ": " + ToldFailure(failure) +
             std::string(kNothingWritten));
    }
  };

  // Both copies are written without a name under the shared lock, whose
  // taking undid any unfinished change, 64 KiB at a time; they are synced
  // and named once it ends. A copy never replaces a file: a second backup
  // in the same second gets names of its own, -2, -3, ...
  const std::string stamp = Timestamp();
  const auto client_name = [&](const std::string& suffix) {
    return "CLIENT-" + stamp + suffix + ".DAT";
  };
  const auto config_name = [&](const std::string& suffix) {
    return "CFG-" + stamp + suffix + ".DAT";
  };
  std::unique_ptr<files::FileReplacement> client, config;
  {
    const files::RecordFiles::Hold reading = LockFiles(files, files::LockMode::kShared);
    const std::string config_shown = clients::kConfigFileName;
    const base::UniqueFd client_file =
        OpenWholeFile(call.dir / clients::kClientFileName, clients::kClientFileName);
    const base::UniqueFd config_file =
        OpenWholeFile(call.dir / clients::kConfigFileName, config_shown);
    if (!client_file) Refuse("there is no CLIENT.DAT in this directory");
    if (missing && files::Retrying([&] { return ::mkdir(into.c_str(), 0777); }) != 0 &&
        errno != EEXIST) {
      Refuse("cannot make " + named + ": " + SystemWords(errno));
    }
    const auto copy = [&](int from, const std::string& from_shown, const std::string& name) {
      auto to = writing(name, [&] {
        return std::make_unique<files::FileReplacement>(into / name, mode,
                                                        files::FileReplacement::Purpose::kNew);
      });
      ReadInChunks(
          from, from_shown,
          [&](std::string_view bytes) { writing(name, [&] { to->Append(bytes); }); },
          kNothingWritten);
      return to;
    };
    client = copy(client_file.get(), clients::kClientFileName, client_name(""));
    if (config_file) config = copy(config_file.get(), config_shown, config_name(""));
  }
  const auto taken = [&](const std::string& name) {
    const fs::path path = into / name;
    struct stat st {};
    if (files::Retrying([&] { return ::lstat(path.c_str(), &st); }) == 0) return true;
    if (errno == ENOENT) return false;
    const int err = errno;
    for (const fs::path& made : written) remove(made);
    Refuse("cannot look at " + shown(name) + ": " + SystemWords(err) +
           std::string(kNothingWritten));
  };
  for (int copy = 1; written.empty(); ++copy) {
    if (copy > 999) Refuse("cannot find a free name for the copies in " + named);
    const std::string suffix = copy == 1 ? "" : "-" + std::to_string(copy);
    const std::string client_copy = client_name(suffix), config_copy = config_name(suffix);
    // Where either name is taken, both copies go under the next.
    if (taken(client_copy) || (config && taken(config_copy))) continue;
    if (!writing(client_copy, [&] { return client->CommitAsNew(client_copy); })) continue;
    written.push_back(into / client_copy);
    if (!config) break;
    if (!writing(config_copy, [&] { return config->CommitAsNew(config_copy); })) {
      // Taken by another program after it was looked at: the copy of
      // CLIENT.DAT has its name already and cannot be named again.
      remove(into / client_copy);
      Refuse("cannot write " + shown(config_copy) +
             ": another program made a file of that name meanwhile" + std::string(kNothingWritten));
    }
    written.push_back(into / config_copy);
  }
  call.outcome.changed = true;
  // Named as the folder was given, so an absolute one prints in full.
  for (const fs::path& path : written) {
    call.out << "wrote " << shown(path.filename().string()) << '\n';
  }
  return 0;
}

}  // namespace clientdat
