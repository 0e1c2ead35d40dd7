// The findings of clientdat check, shared with restore, which checks a
// backup the same way before it puts it back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "clients/client.h"

namespace clientdat {

// The records that check looks at: the file's length, how many records it
// counts, and a pass over records 1 to that count, a run at a time, which
// may be made more than once.
struct CheckedRecords {
  std::string_view file_name;
  std::int32_t length = 0;
  std::int16_t count = 0;
  std::function<void(const std::function<void(clients::StoredRun)>&)> for_each;
};

// Reports each fault of the records through finding; returns the number of
// live clients.
std::size_t CheckRecords(const CheckedRecords& records,
                         const std::function<void(const std::string&)>& finding);

}  // namespace clientdat
