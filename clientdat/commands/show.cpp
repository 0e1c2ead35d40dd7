// clientdat show: one client whole, labelled as on darodu's record screen.
#include <cstdint>
#include <ostream>
#include <string>

#include "clientdat/commands/client_file.h"
#include "clientdat/commands/command.h"
#include "clientdat/commands/listing.h"
#include "clientdat/text.h"
#include "clients/client.h"
#include "clients/client_store.h"
#include "files/record_file.h"

namespace clientdat {

// One client whole: the record screen's labels in its order, each followed
// by its value in UTF-8.
int Show(const Invocation& call) {
  const Arguments parsed = ParseArguments(call.args, {.format = true});
  if (parsed.operands.size() != 1) Refuse("show needs one client number");
  const Listing listing = ChosenListing(parsed);
  const std::int32_t n = ClientNumberOperand(parsed.operands[0]);
  ExistingClientFile file(call, clients::StoreMode::kRead);
  // No client there is a lookup that found nothing, as find's. The count
  // and the record are read as one view.
  const LookedUp looked_up = [&] {
    const files::RecordFiles::Hold reading = LockFiles(file.files(), files::LockMode::kShared);
    return LookUpClient(file.store(), n);
  }();
  if (!looked_up.client) {
    call.err << "clientdat: " << looked_up.absence << '\n';
    return 1;
  }
  const clients::Client& client = *looked_up.client;
  if (listing != Listing::kText) {
    const clients::EncodedRecord record = client.Encode();
    TextOut output(ToStream(call.out));
    if (listing == Listing::kJson) {
      output.Append(ClientJson(n, record) + "\n");
    } else {
      ClientTable table(listing, output);
      table.Add(n, record);
    }
    output.Flush();
    return 0;
  }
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
