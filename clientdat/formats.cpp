#include "clientdat/format.h"

#include "clientdat/text.h"

namespace clientdat {

clients::PerField<std::string> ExportedClient::Texts() const {
  const clients::StoredRecord stored = record.first<clients::kClientRecordLength>();
  clients::PerField<std::string> texts;
  for (const clients::ClientField& field : clients::kClientFields) {
    texts[field.id] = field.id == clients::FieldId::kNumber
                          ? std::to_string(number)
                          : StoredToUtf8(clients::StoredText(stored, field.id));
  }
  return texts;
}

// Each format's own file defines its function.
const Format& CsvFormat();
const Format& VcardFormat();
const Format& Vcard3Format();

std::span<const Format* const> Formats() {
  static const Format* const kFormats[] = {
      &CsvFormat(),
      &VcardFormat(),
      &Vcard3Format(),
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
