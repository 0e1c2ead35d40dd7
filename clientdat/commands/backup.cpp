// clientdat backup: dated copies of both data files.
#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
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
  // Read under the shared lock, whose taking undid any unfinished change.
  std::optional<std::string> client, config;
  {
    const files::RecordFiles::Hold reading = LockFiles(files, files::LockMode::kShared);
    client = ReadWholeFile(call.dir / clients::kClientFileName);
    config = ReadWholeFile(call.dir / clients::kConfigFileName);
  }
  if (!client) Refuse("there is no CLIENT.DAT in this directory");
  // The copies hold the clients: nobody may read them who may not read
  // CLIENT.DAT.
  const mode_t mode = files::ModeOfDataFile(call.dir / clients::kClientFileName);
  if (missing && files::Retrying([&] { return ::mkdir(into.c_str(), 0777); }) != 0 &&
      errno != EEXIST) {
    Refuse("cannot make " + named + ": " + SystemWords(errno));
  }
  // A copy given up goes again (what cannot be removed is said).
  const auto remove = [&](const fs::path& copy) {
    if (files::Retrying([&] { return ::unlink(copy.c_str()); }) != 0 && errno != ENOENT) {
      Refuse("cannot remove " + (fs::path(named) / copy.filename()).string() + ": " +
             SystemWords(errno));
    }
  };

  // A copy never replaces a file: a second backup in the same second gets
  // names of its own, -2, -3, ...
  const std::string stamp = Timestamp();
  std::vector<fs::path> written;
  const auto write = [&](const fs::path& path, const std::string& bytes) {
    try {
      files::FileReplacement copy(path, mode, files::FileReplacement::Purpose::kNew);
      copy.Append(bytes);
      return copy.CommitAsNew();
    } catch (const base::FatalError& failure) {
      for (const fs::path& made : written) remove(made);
      Refuse("cannot write " + (fs::path(named) / path.filename()).string() + ": " +
             ToldFailure(failure) + "; nothing was written");
    }
  };
  for (int copy = 1; written.empty(); ++copy) {
    if (copy > 999) Refuse("cannot find a free name for the copies in " + named);
    const std::string suffix = copy == 1 ? "" : "-" + std::to_string(copy);
    const fs::path client_copy = into / ("CLIENT-" + stamp + suffix + ".DAT");
    if (!write(client_copy, *client)) continue;
    written.push_back(client_copy);
    if (!config) break;
    const fs::path config_copy = into / ("CFG-" + stamp + suffix + ".DAT");
    if (write(config_copy, *config)) {
      written.push_back(config_copy);
    } else {
      // That name is taken: both copies under the next one.
      remove(client_copy);
      written.clear();
    }
  }
  call.outcome.changed = true;
  // Named as the folder was given, so an absolute one prints in full.
  for (const fs::path& path : written) {
    call.out << "wrote " << (fs::path(named) / path.filename()).string() << '\n';
  }
  return 0;
}

}  // namespace clientdat
