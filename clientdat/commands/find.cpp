// clientdat find: the clients whose name, address, city, zip or phone
// holds a text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "clientdat/commands/client_file.h"
#include "clientdat/commands/client_lines.h"
#include "clientdat/commands/command.h"
#include "clientdat/commands/listing.h"
#include "clientdat/text.h"

namespace clientdat {
namespace {

using clients::FieldId;

// The fields find looks in. InStored reads up to kReadPast bytes past a
// field, which the fields after it in the record hold.
constexpr FieldId kSearched[] = {FieldId::kName, FieldId::kStreet, FieldId::kCity, FieldId::kZip,
                                 FieldId::kPhone};

constexpr bool ReadingPastStaysInTheRecord() {
  for (const FieldId id : kSearched) {
    const clients::ClientField& field = clients::Field(id);
    if (field.offset + field.width + kReadPast > clients::kClientRecordLength) return false;
  }
  return true;
}
static_assert(ReadingPastStaysInTheRecord());

}  // namespace

int Find(const Invocation& call) {
  const Arguments parsed = ParseArguments(call.args, {.format = true, .long_listing = true});
  if (parsed.operands.size() != 1) Refuse("find needs one text to look for");
  const Listing listing = ChosenListing(parsed);
  const Converted needle = Utf8ToStored(parsed.operands[0]);
  if (!needle.problem.empty()) Refuse("the text to find " + needle.problem);
  TextOut output(ToStream(call.out));
  std::optional<ClientTable> table;
  if (listing != Listing::kText) table.emplace(listing, output);
  const CaseFreeSearch search(needle.bytes);
  bool found = false;
  std::string line;
  ForEachShownClient(call, [&](std::int32_t n, clients::StoredRecord record) {
    for (const FieldId field : kSearched) {
      if (search.InStored(clients::StoredText(record, field))) {
        if (table) {
          table->Add(n, record);
        } else {
          WriteListedClient(output, line, n, record, parsed.long_listing);
        }
        found = true;
        break;
      }
    }
  });
  if (table) table->Finish();
  output.Flush();
  // As grep: 1 when nothing matched.
  return found ? 0 : 1;
}

}  // namespace clientdat
