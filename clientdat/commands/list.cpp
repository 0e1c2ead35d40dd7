// clientdat list: every client's number and name.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "clientdat/commands/client_file.h"
#include "clientdat/commands/client_lines.h"
#include "clientdat/commands/command.h"
#include "clientdat/commands/listing.h"

namespace clientdat {

int List(const Invocation& call) {
  const Arguments parsed = ParseArguments(call.args, {.format = true, .long_listing = true});
  if (!parsed.operands.empty()) Refuse("list takes no arguments but --long and --format");
  const Listing listing = ChosenListing(parsed);
  TextOut output(ToStream(call.out));
  std::optional<ClientTable> table;
  if (listing != Listing::kText) table.emplace(listing, output);
  std::string line;
  ForEachShownClient(call, [&](std::int32_t n, clients::StoredRecord record) {
    if (table) {
      table->Add(n, record);
    } else {
      WriteListedClient(output, line, n, record, parsed.long_listing);
    }
  });
  if (table) table->Finish();
  output.Flush();
  return 0;
}

}  // namespace clientdat
