/*
 * Turns the stored record of a client into UTF-8 texts and keeps the table of formats, which the
 * lookup by name walks in order.
 */
#include "clientdat/format.h"

#include "clientdat/text.h"

namespace clientdat {

std::array<std::string, clients::kClientFields.size()> ExportedClient::Texts() const {
  std::array<std::string, clients::kClientFields.size()> texts;
  // The number is the caller's, not read from the record, so the loop starts at field 1.
  texts[0] = std::to_string(number);
  for (std::size_t i = 1; i < texts.size(); ++i) {
    texts[i] = StoredToUtf8(clients::FieldText(record, clients::kClientFields[i]));
  }
  return texts;
}

// Each format's own file defines its function.
const Format& CsvFormat();
const Format& VcardFormat();

std::span<const Format* const> Formats() {
  // CSV stands first and so is the default.
  static const Format* const kFormats[] = {
      &CsvFormat(),
      &VcardFormat(),
  };
  return kFormats;
}

const Format* FindFormat(std::string_view name) {
  for (const Format* format : Formats()) {
    if (format->name() == name) return format;
  }
  return nullptr;
}

}  // namespace clientdat
