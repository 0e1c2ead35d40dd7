#include "clientdat/csv.h"

namespace clientdat {

void AppendField(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string QuoteField(std::string_view field) {
  std::string quoted;
  AppendField(quoted, field);
  return quoted;
}

std::string FormatRow(std::span<const std::string> fields) {
  std::string row;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) row += ',';
    AppendField(row, fields[i]);
  }
  row += "\r\n";
  return row;
}

namespace {

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
  }

  Table Run() {
    Table table;
    while (!AtEnd()) {
      if (LineEndLength() > 0) {
        SkipLineEnd();
        continue;
      }
      TableRow row;
      row.line = line_;
      if (!ReadRow(row.fields)) {
        table.error = std::move(error_);
        break;
      }
      table.rows.push_back(std::move(row));
    }
    return table;
  }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }

  // 2 at CR LF, 1 at LF, else 0.
  std::size_t LineEndLength() const {
    if (text_.substr(pos_).starts_with("\r\n")) return 2;
    if (!AtEnd() && text_[pos_] == '\n') return 1;
    return 0;
  }

  void SkipLineEnd() {
    pos_ += LineEndLength();
    ++line_;
  }

  bool Fail(int line, std::string message) {
    error_ = TableError{line, std::move(message)};
    return false;
  }

  // Reads fields up to and including the row's line end (or the end of the
  // text).
  bool ReadRow(std::vector<std::string>& fields) {
    for (;;) {
      std::string field;
      if (!AtEnd() && text_[pos_] == '"') {
        if (!ReadQuoted(field)) return false;
      } else if (!ReadPlain(field)) {
        return false;
      }
      fields.push_back(std::move(field));
      if (AtEnd()) return true;
      if (text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      SkipLineEnd();
      return true;
    }
  }

  bool ReadPlain(std::string& field) {
    while (!AtEnd() && text_[pos_] != ',' && LineEndLength() == 0) {
      if (text_[pos_] == '"') {
        return Fail(line_, "a double quote inside a field that does not start with one");
      }
      field += text_[pos_++];
    }
    return true;
  }

  bool ReadQuoted(std::string& field) {
    const int start_line = line_;
    ++pos_;
    for (;;) {
      if (AtEnd()) return Fail(start_line, "a double quote that is never closed");
      const char c = text_[pos_++];
      if (c == '"') {
        if (!AtEnd() && text_[pos_] == '"') {
          field += '"';
          ++pos_;
          continue;
        }
        break;
      }
      if (c == '\n') ++line_;
      field += c;
    }
    if (AtEnd() || text_[pos_] == ',' || LineEndLength() > 0) return true;
    return Fail(line_, "text after the closing double quote of a field");
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int line_ = 1;
  std::optional<TableError> error_;
};

}  // namespace

Table ParseCsv(std::string_view text) { return Parser(text).Run(); }

namespace {

class Csv final : public Format {
 public:
  std::string_view name() const override { return "csv"; }
  // The first row names the fields.
  void BeginExport(std::string& out) const override {
    for (std::size_t i = 0; i < clients::kClientFields.size(); ++i) {
      if (i > 0) out += ',';
      AppendField(out, clients::kClientFields[i].name);
    }
    out += "\r\n";
  }
  void ExportClient(const ExportedClient& client, std::string& out) const override {
    for (std::size_t i = 0; i < client.values.size(); ++i) {
      if (i > 0) out += ',';
      AppendField(out, client.values[i]);
    }
    out += "\r\n";
  }
  void EndExport(std::string&) const override {}
  Table ReadTable(std::string_view text) const override { return ParseCsv(text); }
};

}  // namespace

const Format& CsvFormat() {
  static const Csv csv;
  return csv;
}

}  // namespace clientdat
