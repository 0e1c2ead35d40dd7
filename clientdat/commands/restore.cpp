// clientdat restore: backups put back, each checked first.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "clientdat/commands/check.h"
#include "clientdat/commands/client_file.h"
#include "clientdat/commands/command.h"
#include "clients/client_store.h"
#include "clients/records.h"
#include "files/record_file.h"

namespace clientdat {
namespace {

namespace fs = std::filesystem;

// The records darodu counts in a copy of this length.
std::int16_t CountOfLength(std::size_t length) {
  return clients::RecordCountOf(static_cast<std::int64_t>(length));
}

// check's findings on a copy of CLIENT.DAT held in memory, records past
// its end read as zero bytes as darodu reads them.
std::vector<std::string> CheckCopy(std::string_view file_name, const std::string& bytes,
                                   std::size_t& live) {
  std::vector<std::string> findings;
  const std::int16_t count = CountOfLength(bytes.size());
  const auto for_each = [&](const std::function<void(clients::StoredRun)>& each) {
    std::array<std::uint8_t, clients::kClientRecordLength> record{};
    for (std::int32_t n = 1; n <= count; ++n) {
      record.fill(0);
      const std::size_t at = static_cast<std::size_t>(n - 1) * clients::kClientRecordLength;
      const std::size_t size =
          std::min<std::size_t>(clients::kClientRecordLength, bytes.size() - at);
      std::memcpy(record.data(), bytes.data() + at, size);
      each({n, record});
    }
  };
  live = CheckRecords({file_name, static_cast<std::int32_t>(bytes.size()), count, for_each},
                      [&](const std::string& line) { findings.push_back(line); });
  return findings;
}

bool NameStartsWith(const fs::path& path, std::string_view prefix) {
  const std::string name = path.filename().string();
  return name.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), name.begin(), [](char a, char b) {
           return a == (b >= 'a' && b <= 'z' ? static_cast<char>(b - 'a' + 'A') : b);
         });
}

}  // namespace

// Puts backups back: each file, known by its name (CLIENT... or CFG...),
// is checked first; then the data files are made the same bytes, in place
// and in one change, under the lock.
int Restore(const Invocation& call) {
  const Arguments parsed = ParseArguments(call.args);
  if (parsed.operands.empty() || parsed.operands.size() > 2) {
    Refuse("restore needs a backup of CLIENT.DAT, of CFG.DAT, or of both");
  }
  std::optional<std::pair<std::string, std::string>> client, config;  // name, bytes
  for (const std::string& name : parsed.operands) {
    std::optional<std::string> bytes = ReadWholeFile(call.dir / name);
    if (!bytes) Refuse("there is no " + name);
    if (!NameStartsWith(name, "CLIENT") && !NameStartsWith(name, "CFG")) {
      Refuse("cannot tell which file " + name +
             " is a backup of: its name starts with neither CLIENT nor CFG");
    }
    auto& slot = NameStartsWith(name, "CLIENT") ? client : config;
    if (slot) Refuse("two backups of the same file given: " + slot->first + " and " + name);
    slot.emplace(name, std::move(*bytes));
  }

  // A copy that check would find fault with is not put back.
  std::size_t live = 0;
  if (client) {
    const std::vector<std::string> findings = CheckCopy(client->first, client->second, live);
    if (!findings.empty()) {
      for (const std::string& finding : findings) call.err << "clientdat: " << finding << '\n';
      Refuse(client->first + " is not a sound copy of CLIENT.DAT; nothing was restored");
    }
  }
  if (config && !config->second.empty() &&
      config->second.size() != static_cast<std::size_t>(clients::kConfigRecordLength)) {
    Refuse(config->first + " is " + Plural(config->second.size(), "byte") +
           " long, not a copy of CFG.DAT (125 bytes); nothing was restored");
  }

  // The lock keeps darodu and other writers out while the files change,
  // and both change as one: the journal names both.
  files::RecordFiles files(call.dir, SharedFiles(call));
  clients::ClientStore store = OpenStore(files, clients::StoreMode::kGathered);
  const auto bytes = [](const std::string& text) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()),
                                         text.size());
  };
  std::vector<files::FileContents> contents;
  if (client)
    contents.push_back({clients::Number(clients::DataFile::kClient), bytes(client->second)});
  if (config) {
    clients::OpenConfigFile(files);
    contents.push_back({clients::Number(clients::DataFile::kConfig), bytes(config->second)});
  }
  files.ReplaceContents(contents);
  call.outcome.changed = true;
  // A CLIENT.DAT made only to hold the lock goes again.
  if (!client) {
    try {
      files.DiscardIfCreated(clients::Number(clients::DataFile::kClient));
    } catch (const base::FatalError& failure) {
      call.err << "clientdat: warning: the empty CLIENT.DAT made for the lock is left: "
               << ToldFailure(failure) << '\n';
    }
  }
  if (config) call.out << "restored CFG.DAT from " << config->first << '\n';
  if (client) {
    call.out << "restored CLIENT.DAT from " << client->first << " (" << Plural(live, "client")
             << " in "
             << Plural(static_cast<std::size_t>(CountOfLength(client->second.size())), "record")
             << ")\n";
  }
  return 0;
}

}  // namespace clientdat
