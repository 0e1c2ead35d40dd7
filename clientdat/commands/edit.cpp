// clientdat edit: fields of one client changed.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "clientdat/commands/client_file.h"
#include "clientdat/commands/command.h"
#include "clientdat/text.h"
#include "clients/client_store.h"
#include "clients/records.h"
#include "files/record_file.h"

namespace clientdat {

int Edit(const Invocation& call) {
  const Arguments parsed = ParseArguments(call.args);
  if (parsed.operands.size() < 2) Refuse("edit needs a client number and FIELD=VALUE");
  const std::int32_t n = ClientNumberOperand(parsed.operands[0]);

  std::map<clients::FieldId, std::string> changes;
  for (std::size_t i = 1; i < parsed.operands.size(); ++i) {
    const std::string& change = parsed.operands[i];
    const std::size_t equals = change.find('=');
    if (equals == std::string::npos) Refuse("\"" + change + "\" is not FIELD=VALUE");
    const std::string field_name = change.substr(0, equals);
    const std::optional<clients::FieldId> field = FindField(field_name);
    if (!field) Refuse("\"" + field_name + "\" is not a field name (see clientdat --help)");
    const clients::ClientField& info = clients::Field(*field);
    if (*field == clients::FieldId::kNumber) {
      Refuse("ClientNumber is the client's slot and cannot be changed");
    }
    if (changes.contains(*field)) Refuse(std::string(info.name) + " is given twice");
    Converted value =
        Utf8ToStored(std::string_view(change).substr(equals + 1), static_cast<int>(info.width));
    if (!value.problem.empty()) Refuse(std::string(info.name) + " " + value.problem);
    if (*field == clients::FieldId::kName && clients::IsFreeName(value.bytes)) {
      Refuse("ClientName cannot be empty (darodu would take the slot as free)");
    }
    changes.emplace(*field, std::move(value.bytes));
  }

  ExistingClientFile file(call, clients::StoreMode::kGathered);
  clients::ClientStore& store = file.store();
  clients::Client client = ReadClient(store, n);
  if (const auto name = changes.find(clients::FieldId::kName); name != changes.end()) {
    // Another client of the same name would hide one from darodu's search,
    // which stops at the first match; darodu's Add refuses it too.
    std::string_view wanted = name->second;
    wanted.remove_suffix(wanted.size() - (wanted.find_last_not_of(' ') + 1));
    if (const std::int16_t other = store.FindByName(wanted); other != 0 && other != n) {
      Refuse("the name \"" + StoredToUtf8(wanted) + "\" is already on file (client " +
             std::to_string(other) + ")");
    }
  }
  for (const auto& [field, value] : changes) client.SetText(field, value);
  store.Put(n, client);
  store.Commit();
  call.outcome.changed = true;
  return 0;
}

}  // namespace clientdat
