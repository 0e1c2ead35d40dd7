// A client's line as list, find and due print it: the number right-aligned
// in five columns, two blanks, the name; with --long also city and phone.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "clientdat/format.h"
#include "clients/client.h"

namespace clientdat {

// "    1  SMITH"; long: the name padded, then city and phone.
void AppendClientLine(std::string& out, std::int32_t n, clients::StoredRecord record,
                      bool long_listing = false);

// One client's line of list and find: number and name, or with --long also
// city and phone. line is scratch space kept from record to record.
void WriteListedClient(TextOut& output, std::string& line, std::int32_t n,
                       clients::StoredRecord record, bool long_listing);

}  // namespace clientdat
