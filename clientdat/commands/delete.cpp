// clientdat delete: one client's slot blanked.
#include <cstdint>
#include <ostream>
#include <string>

#include "clientdat/commands/client_file.h"
#include "clientdat/commands/command.h"
#include "clientdat/text.h"
#include "clients/client_store.h"
#include "files/record_file.h"

namespace clientdat {

// Blanks the client's slot as darodu's Remove does: all 316 bytes blank,
// put into the file all or nothing under the lock, as every clientdat
// write is. The file keeps its length and no other client moves.
int Delete(const Invocation& call) {
  const Arguments parsed = ParseArguments(call.args);
  if (parsed.operands.size() != 1) Refuse("delete needs one client number");
  ExistingClientFile file(call, clients::StoreMode::kGathered);
  clients::ClientStore& store = file.store();
  const std::int32_t n = ClientNumberOperand(parsed.operands[0]);
  const std::string name = StoredToUtf8(ReadClient(store, n).text(clients::FieldId::kName));
  store.Put(n, clients::Client());
  store.Commit();
  call.outcome.changed = true;
  call.out << "deleted client " << n << " (" << name << ")\n";
  return 0;
}

}  // namespace clientdat
