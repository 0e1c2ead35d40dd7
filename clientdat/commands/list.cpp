// clientdat list: every client's number and name.
#include <cstdint>
#include <span>
#include <string>

#include "clientdat/commands/client_file.h"
#include "clientdat/commands/client_lines.h"
#include "clientdat/commands/command.h"

namespace clientdat {

int List(const Invocation& call) {
  const Arguments parsed = ParseArguments(call.args, {.long_listing = true});
  if (!parsed.operands.empty()) Refuse("list takes no arguments but --long");
  TextOut output(ToStream(call.out));
  std::string line;
  ForEachShownClient(call.dir, call.err, [&](std::int32_t n, clients::StoredRecord record) {
    WriteListedClient(output, line, n, record, parsed.long_listing);
  });
  output.Flush();
  return 0;
}

}  // namespace clientdat
