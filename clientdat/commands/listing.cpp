#include "clientdat/commands/listing.h"

#include <cstddef>

#include <nlohmann/json.hpp>

#include "clientdat/commands/client_file.h"
#include "clientdat/text.h"
#include "clients/client.h"

namespace clientdat {

Listing ChosenListing(const Arguments& parsed, bool calendar) {
  if (!parsed.format || *parsed.format == "text") return Listing::kText;
  if (*parsed.format == "tsv") return Listing::kTsv;
  if (*parsed.format == "json") return Listing::kJson;
  if (calendar && *parsed.format == "ics") return Listing::kIcs;
  Refuse("unknown format \"" + *parsed.format + "\": this command writes text, tsv" +
         (calendar ? ", json or ics" : " or json"));
}

ClientTable::ClientTable(Listing listing, TextOut& out, std::span<const std::string_view> extra)
    : listing_(listing), out_(out), extra_(extra) {
  if (listing_ == Listing::kJson) {
    out_.Append("[");
    return;
  }
  for (std::string_view name : extra_) line_ += std::string(name) + '\t';
  for (const clients::ClientField& field : clients::kClientFields) {
    line_ += field.name;
    line_ += '\t';
  }
  line_.back() = '\n';
  out_.Append(line_);
}

void ClientTable::Add(std::int32_t n, clients::StoredRecord record,
                      std::span<const std::string> extra) {
  line_.clear();
  if (listing_ == Listing::kJson) {
    line_ = empty_ ? "\n" : ",\n";
    line_ += ClientJson(n, record, extra_, extra);
  } else {
    for (const std::string& value : extra) line_ += value + '\t';
    AppendNumber(line_, n);
    for (const clients::ClientField& field : clients::kClientFields) {
      if (field.id == clients::FieldId::kNumber) continue;
      line_ += '\t';
      AppendStoredAsUtf8(line_, clients::StoredText(record, field.id));
    }
    line_ += '\n';
  }
  empty_ = false;
  out_.Append(line_);
}

void ClientTable::Finish() {
  if (listing_ == Listing::kJson) out_.Append(empty_ ? "]\n" : "\n]\n");
}

std::string ClientJson(std::int32_t n, clients::StoredRecord record,
                       std::span<const std::string_view> extra,
                       std::span<const std::string> extra_values) {
  // Ordered: the keys in the record's order, as TSV has its columns.
  nlohmann::ordered_json client = nlohmann::ordered_json::object();
  for (std::size_t i = 0; i < extra.size() && i < extra_values.size(); ++i) {
    client[std::string(extra[i])] = extra_values[i];
  }
  for (const clients::ClientField& field : clients::kClientFields) {
    if (field.id == clients::FieldId::kNumber) {
      client[std::string(field.name)] = n;
    } else {
      client[std::string(field.name)] = StoredToUtf8(clients::StoredText(record, field.id));
    }
  }
  return client.dump();
}

}  // namespace clientdat
