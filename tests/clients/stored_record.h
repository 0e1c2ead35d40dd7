// Client records as CLIENT.DAT holds them, made from the record's field
// table; records_test pins the table's offsets and widths by hand.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "clients/records.h"

namespace clients_test {

// The texts of a record by the index of clients::kClientFields; the entry
// for ClientNumber is not used.
using FieldTexts = std::array<std::string_view, clients::kClientFields.size()>;

// The 316 bytes of a client with this number: each text cut to its field or
// padded with blanks.
inline std::string StoredRecord(std::int16_t number, const FieldTexts& texts) {
  std::string record(static_cast<std::size_t>(clients::kClientRecordLength), ' ');
  const auto bits = static_cast<std::uint16_t>(number);
  record[0] = static_cast<char>(bits & 0xFF);
  record[1] = static_cast<char>(bits >> 8);
  for (std::size_t i = clients::kNameField; i < texts.size(); ++i) {
    const clients::ClientField& field = clients::kClientFields[i];
    const std::string_view text = texts[i].substr(0, std::min(texts[i].size(), field.width));
    record.replace(field.offset, text.size(), text);
  }
  return record;
}

}  // namespace clients_test
