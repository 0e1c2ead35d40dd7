// clientdat find: the clients whose name, address, city, zip or phone
// holds a text.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "clientdat/commands/client_file.h"
#include "clientdat/commands/client_lines.h"
#include "clientdat/commands/command.h"
#include "clientdat/text.h"

namespace clientdat {

int Find(const Invocation& call) {
  const Arguments parsed = ParseArguments(call.args, {.long_listing = true});
  if (parsed.operands.size() != 1) Refuse("find needs one text to look for");
  const Converted needle = Utf8ToStored(parsed.operands[0]);
  if (!needle.problem.empty()) Refuse("the text to find " + needle.problem);
  constexpr std::size_t kSearched[] = {kNameField, kStreetField, kCityField, kZipField,
                                       kPhoneField};
  TextOut output(ToStream(call.out));
  const CaseFreeSearch search(needle.bytes);
  bool found = false;
  std::string line;
  ForEachShownClient(call.dir, call.err, [&](std::int32_t n, std::span<const std::uint8_t> record) {
    for (std::size_t field : kSearched) {
      if (search.InStored(Field(record, field))) {  // read on into the fields after it
        WriteListedClient(output, line, n, record, parsed.long_listing);
        found = true;
        break;
      }
    }
  });
  output.Flush();
  // As grep: 1 when nothing matched.
  return found ? 0 : 1;
}

}  // namespace clientdat
