#include "clientdat/format.h"

#include <unistd.h>

#include <cerrno>
#include <istream>

#include "clientdat/commands/client_file.h"
#include "clientdat/commands/command.h"
#include "files/system_calls.h"
#include "clientdat/text.h"

namespace clientdat {

ImportInput::ImportInput(std::istream& in, std::string shown)
    : in_(&in), shown_(std::move(shown)), buffer_(64 * 1024) {}

ImportInput::ImportInput(int fd, std::string shown)
    : fd_(fd), shown_(std::move(shown)), buffer_(64 * 1024) {}

bool ImportInput::ReadMore() {
  if (begin_ > 0) {
    // What is left moves to the front, so that the buffer keeps its size.
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_),
              buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) buffer_.resize(2 * buffer_.size());
  std::size_t got = 0;
  if (in_ != nullptr) {
    // read() turns a failure of the stream's source into badbit rather
    // than letting it escape.
    in_->read(buffer_.data() + end_, static_cast<std::streamsize>(buffer_.size() - end_));
    got = static_cast<std::size_t>(in_->gcount());
    if (in_->bad()) Refuse("cannot read " + shown_);
  } else {
    const ssize_t n = files::Retrying([&] { return ::read(fd_, buffer_.data() + end_, buffer_.size() - end_); });
    if (n < 0) Refuse("cannot read " + shown_ + ": " + SystemWords(errno));
    got = static_cast<std::size_t>(n);
  }
  end_ += got;
  return got > 0;
}

std::optional<TableError> ReadTableRecords(const Table& table, const ImportOptions& options,
                                           const RecordSink& sink) {
  if (table.rows.empty()) return std::nullopt;
  const TableRow& header = table.rows.front();
  const auto fault = [&](std::string message) { return TableError{header.line, std::move(message)}; };
  std::vector<clients::FieldId> columns;
  clients::PerField<bool> seen;
  for (const std::string& column : header.fields) {
    const std::optional<clients::FieldId> field = FindField(column);
    if (!field) {
      return fault("\"" + column +
                   "\" is not a field name; the first row must name the fields (see "
                   "clientdat --help)");
    }
    if (seen[*field]) {
      return fault("the field " + std::string(clients::Field(*field).name) + " is named twice");
    }
    seen[*field] = true;
    columns.push_back(*field);
  }
  if (!seen[clients::FieldId::kName]) return fault("the first row names no ClientName column");
  if (options.keep_numbers && !seen[clients::FieldId::kNumber]) {
    return fault("--keep-numbers needs a ClientNumber column");
  }
  for (std::size_t r = 1; r < table.rows.size(); ++r) {
    const TableRow& row = table.rows[r];
    ImportRecord record;
    record.line = row.line;
    if (row.fields.size() != columns.size()) {
      record.unreadable = TableError{row.line, Plural(row.fields.size(), "field") +
                                                   " where the first row names " +
                                                   std::to_string(columns.size())};
    } else {
      for (std::size_t c = 0; c < columns.size(); ++c) {
        // Without --keep-numbers the slot decides the number.
        if (columns[c] == clients::FieldId::kNumber && !options.keep_numbers) continue;
        ImportValue& value = record.values[columns[c]];
        value = {row.fields[c], row.line, std::string(clients::Field(columns[c]).name), true};
      }
    }
    sink(record);
  }
  return std::nullopt;
}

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
