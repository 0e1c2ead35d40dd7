// clientdat backup: dated copies of both data files.
#include <ctime>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/error.h"
#include "clientdat/commands/client_file.h"
#include "clientdat/commands/command.h"
#include "clients/client_store.h"
#include "clients/records.h"
#include "files/record_file.h"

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

}  // namespace

// A dated copy of both files, taken under the lock (so no writer is half
// way through), each written whole and synced: DIR/CLIENT-YYYYMMDD-HHMMSS.DAT
// and DIR/CFG-YYYYMMDD-HHMMSS.DAT. A missing DIR is made (its parent must
// be there: a mistyped path should not grow a tree of folders).
int Backup(const Invocation& call) {
  const Arguments parsed = ParseArguments(call.args);
  if (parsed.operands.size() != 1) Refuse("backup needs the directory to write the copies into");
  const std::string& named = parsed.operands[0];
  const fs::path into = call.dir / named;
  std::error_code error;
  const bool missing = !fs::exists(into, error) && !fs::is_symlink(into, error);
  if (!missing && !fs::is_directory(into, error)) Refuse(named + " is not a directory");
  if (missing) {
    const fs::path parent = (fs::path(named) / "").parent_path().parent_path();
    if (!parent.empty() && !fs::is_directory(call.dir / parent, error)) {
      Refuse("cannot make " + named + ": there is no directory " + parent.string());
    }
  }
  RequireClientFile(call.dir);
  files::RecordFiles files(call.dir);
  clients::ClientStore store = OpenStore(files, clients::StoreMode::kGathered);
  if (missing && !fs::create_directory(into, error) && error) {
    Refuse("cannot make " + named + ": " + error.message());
  }

  const std::string stamp = Timestamp();
  const std::optional<std::string> client = ReadWholeFile(call.dir / clients::kClientFileName);
  const std::optional<std::string> config = ReadWholeFile(call.dir / clients::kConfigFileName);
  std::vector<std::pair<fs::path, const std::string*>> copies;
  copies.emplace_back(into / ("CLIENT-" + stamp + ".DAT"), &*client);
  if (config) copies.emplace_back(into / ("CFG-" + stamp + ".DAT"), &*config);
  for (const auto& [path, bytes] : copies) {
    if (fs::exists(path, error)) Refuse(path.string() + " already exists; nothing was written");
  }
  for (const auto& [path, bytes] : copies) {
    try {
      WriteNewFile(path, *bytes);
    } catch (const base::FatalError& failure) {
      Refuse("cannot write " + path.string() + ": " + std::string(base::Message(failure.error())));
    }
    // Named as the folder was given, so an absolute one prints in full.
    call.out << "wrote " << (fs::path(named) / path.filename()).string() << '\n';
  }
  return 0;
}

}  // namespace clientdat
