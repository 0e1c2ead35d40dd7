#include "clients/client.h"

#include <algorithm>

#include "files/record_file.h"

namespace clients {

Client Client::Decode(StoredRecord record) {
  Client client;
  client.number_ = files::DecodeInt16(StoredText(record, FieldId::kNumber));
  for (const ClientField& field : kClientFields) {
    if (field.id == FieldId::kNumber) continue;
    client.texts_[field.id] = TrimRight(StoredText(record, field.id));
  }
  return client;
}

EncodedRecord Client::Encode() const {
  EncodedRecord record;
  record.fill(' ');
  const auto put = [&](FieldId id, std::string_view bytes) {
    std::copy(bytes.begin(), bytes.end(),
              record.begin() + static_cast<std::ptrdiff_t>(Field(id).offset));
  };
  put(FieldId::kNumber, files::EncodeInt16(number_));
  for (const ClientField& field : kClientFields) put(field.id, texts_[field.id]);
  return record;
}

void Client::SetText(FieldId id, std::string_view text) {
  texts_[id] = TrimRight(text.substr(0, std::min(text.size(), Field(id).width)));
}

std::string Client::Stored(FieldId id) const {
  std::string stored = texts_[id];
  stored.resize(Field(id).width, ' ');
  return stored;
}

}  // namespace clients
