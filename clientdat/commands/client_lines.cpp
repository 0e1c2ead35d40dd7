#include "clientdat/commands/client_lines.h"

#include <charconv>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string_view>

#include "clientdat/commands/client_file.h"
#include "clientdat/commands/command.h"
#include "clientdat/text.h"

namespace clientdat {
namespace {

using clients::FieldId;
using clients::StoredText;

void WriteClientLine(TextOut& out, std::int32_t n, clients::StoredRecord record) {
  const std::string_view name = StoredText(record, FieldId::kName);
  char* next = out.Room(16 + 2 + kMaxUtf8PerByte * name.size() + kWriteSlack + 1);
  // The number right-aligned in five columns.
  char digits[16];
  const char* const digits_end = std::to_chars(std::begin(digits), std::end(digits), n).ptr;
  const auto length = static_cast<std::size_t>(digits_end - digits);
  for (std::size_t i = length; i < 5; ++i) *next++ = ' ';
  std::memcpy(next, digits, length);
  next += length;
  *next++ = ' ';
  *next++ = ' ';
  next = WriteFieldAsUtf8(record, FieldId::kName, next);  // read on into the fields after it
  *next++ = '\n';
  out.Advance(next);
}

// A stored field in UTF-8, then blanks up to the field's width, so that the
// next column starts in the same place on every line.
void AppendPadded(std::string& out, std::string_view stored) {
  const std::size_t last = stored.find_last_not_of(std::string_view(" \0", 2));
  const std::size_t shown = last == std::string_view::npos ? 0 : last + 1;
  AppendStoredAsUtf8(out, stored);
  out.append(stored.size() - shown, ' ');
}

}  // namespace

void AppendClientLine(std::string& out, std::int32_t n, clients::StoredRecord record,
                      bool long_listing) {
  // The number right-aligned in five columns.
  const std::size_t start = out.size();
  AppendNumber(out, n);
  const std::size_t digits = out.size() - start;
  if (digits < 5) out.insert(start, 5 - digits, ' ');
  out += "  ";
  if (long_listing) {
    AppendPadded(out, StoredText(record, FieldId::kName));
    out += "  ";
    AppendPadded(out, StoredText(record, FieldId::kCity));
    out += "  ";
    AppendStoredAsUtf8(out, StoredText(record, FieldId::kPhone));
    while (out.back() == ' ') out.pop_back();
  } else {
    AppendStoredAsUtf8(out, StoredText(record, FieldId::kName));
  }
  out += '\n';
}

void WriteListedClient(TextOut& output, std::string& line, std::int32_t n,
                       clients::StoredRecord record, bool long_listing) {
  if (long_listing) {
    line.clear();
    AppendClientLine(line, n, record, true);
    output.Append(line);
  } else {
    WriteClientLine(output, n, record);
  }
}

}  // namespace clientdat
