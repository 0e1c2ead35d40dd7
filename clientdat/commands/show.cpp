// clientdat show: one client whole, labelled as on darodu's record screen.
#include <ostream>
#include <string>

#include "clientdat/commands/client_file.h"
#include "clientdat/commands/command.h"
#include "clientdat/text.h"
#include "clients/client.h"
#include "clients/client_store.h"
#include "files/record_file.h"

namespace clientdat {

// One client whole: the record screen's labels in its order, each followed
// by its value in UTF-8.
int Show(const Invocation& call) {
  const Arguments parsed = ParseArguments(call.args);
  if (parsed.operands.size() != 1) Refuse("show needs one client number");
  ExistingClientFile file(call.dir, clients::StoreMode::kRead);
  const clients::Client client =
      ReadClient(file.store(), ClientNumberOperand(parsed.operands[0]));
  std::string text;
  for (const clients::FieldId id : clients::kScreenOrder) {
    text += clients::Field(id).label;
    if (id == clients::FieldId::kNumber) {
      text += ' ';
      AppendNumber(text, client.number());
    } else {
      AppendStoredAsUtf8(text, client.text(id));
    }
    text += '\n';
  }
  call.out << text;
  return 0;
}

}  // namespace clientdat
