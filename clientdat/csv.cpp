#include "clientdat/csv.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "clientdat/words.h"

namespace clientdat {

namespace {

bool NeedsQuotes(char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; }

// Writes the field from out on, quoted as needed; returns its end. Pre: out
// has room for 2 * field.size() + 2 bytes.
char* WriteField(char* out, std::string_view field) {
  if (std::none_of(field.begin(), field.end(), [](char c) { return NeedsQuotes(c); })) {
    if (!field.empty()) std::memcpy(out, field.data(), field.size());
    return out + field.size();
  }
  *out++ = '"';
  for (char c : field) {
    if (c == '"') *out++ = '"';
    *out++ = c;
  }
  *out++ = '"';
  return out;
}

// The same, sixteen bytes at a time, and for the short fields that most
// are, without a loop: two steps read and written whole. Pre: field may be
// read up to ExportedClient::kReadSlack bytes past its end, and out has
// room for 32 bytes more.
char* WriteFieldByWords(char* out, std::string_view field) {
  using words::Splat;
  const std::size_t size = field.size();
  const auto marks = [&](std::size_t at, words::Halves& quotes, words::Halves& breaks) {
    const words::Bytes16 bytes = words::Load16(field.data() + at);
    const std::size_t n = size > at ? size - at : 0;
    const words::Halves q = words::HalvesOf(bytes == Splat('"'), n);
    const words::Halves b = words::HalvesOf(
        (bytes == Splat(',')) | (bytes == Splat('\r')) | (bytes == Splat('\n')), n);
    quotes.low |= q.low | q.high;
    breaks.low |= b.low | b.high;
  };
  words::Halves quotes{0, 0}, breaks{0, 0};
  const std::size_t steps = size <= 32 ? 2 : (size + 15) / 16;
  for (std::size_t i = 0; i < steps; ++i) marks(16 * i, quotes, breaks);
  if (quotes.low != 0) return WriteField(out, field);  // each quote doubled
  const bool quoted = breaks.low != 0;
  if (quoted) *out++ = '"';
  for (std::size_t i = 0; i < steps; ++i) std::memcpy(out + 16 * i, field.data() + 16 * i, 16);
  out += size;
  if (quoted) *out++ = '"';
  return out;
}

}  // namespace

void AppendField(std::string& out, std::string_view field) {
  const std::size_t at = out.size();
  out.resize(at + 2 * field.size() + 2);
  char* const end = WriteField(out.data() + at, field);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

bool NeedsGuard(std::string_view field) {
  const std::size_t first = field.find_first_not_of('\'');
  if (first == std::string_view::npos) return false;
  const char c = field[first];
  return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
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

Table ParseCsv(std::string_view text, bool unguard) {
  Table table = Parser(text).Run();
  if (unguard) {
    for (TableRow& row : table.rows) {
      for (std::string& field : row.fields) {
        if (field.starts_with('\'') && NeedsGuard(std::string_view(field).substr(1))) {
          field.erase(0, 1);
        }
      }
    }
  }
  return table;
}

namespace {

class Csv final : public Format {
 public:
  std::string_view name() const override { return "csv"; }
  // The first row names the fields.
  void BeginExport(const ExportOptions& options, TextOut& out) const override {
    std::string row = options.bom ? "\xEF\xBB\xBF" : "";
    for (std::size_t i = 0; i < clients::kClientFields.size(); ++i) {
      if (i > 0) row += ',';
      AppendField(row, clients::kClientFields[i].name);
    }
    out.Append(row + "\r\n");
  }
  void ExportClient(const ExportedClient& client, const ExportOptions& options,
                    TextOut& out) const override {
    // CR LF, the last steps written whole, and each value's guard.
    std::size_t most = 2 + 32;
    for (const std::string_view value : client.values) most += 2 * value.size() + 5;
    char* next = out.Room(most);
    std::string guarded;
    for (std::size_t i = 0; i < client.values.size(); ++i) {
      if (i > 0) *next++ = ',';
      if (options.guard && NeedsGuard(client.values[i])) {
        guarded.assign("'").append(client.values[i]);
        next = WriteField(next, guarded);
      } else {
        next = WriteFieldByWords(next, client.values[i]);
      }
    }
    *next++ = '\r';
    *next++ = '\n';
    out.Advance(next);
  }
  void EndExport(TextOut&) const override {}
  Table ReadTable(std::string_view text, const ImportOptions& options) const override {
    return ParseCsv(text, options.unguard);
  }
};

}  // namespace

const Format& CsvFormat() {
  static const Csv csv;
  return csv;
}

}  // namespace clientdat
