#include "clientdat/csv.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <charconv>
#include <cstring>
#include <utility>

#include "clientdat/text.h"
#include "clientdat/words.h"
#include "clients/client.h"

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

// An export reads every byte of the file through what follows, so the
// values are not converted to UTF-8 first and then looked at again for
// quotes: both are decided on the stored code page 437 bytes, which is
// sound because every byte but the printable ASCII ones (20h-7Eh) becomes
// a character of two or three bytes, each 80h or above, in UTF-8. So a
// value holds a comma or a double quote in UTF-8 exactly when its stored
// bytes do, never a CR or LF (0Ah and 0Dh are glyphs), and it starts with
// a character that wants the formula guard exactly when its stored bytes
// do.

// The bytes that, first in a stored value, may make it need the guard:
// a formula's start, or a ' that may be followed by one.
constexpr std::array<bool, 256> kMayNeedGuard = [] {
  std::array<bool, 256> may{};
  for (const unsigned char c : {'=', '+', '-', '@', '\''}) may[c] = true;
  return may;
}();

// The longest stored field.
constexpr std::size_t kWidest = [] {
  std::size_t widest = 0;
  for (const auto& field : clients::kClientFields) widest = std::max(widest, field.width);
  return widest;
}();
static_assert(kWidest <= 64, "a field's marks are kept in one 64-bit word");

// The most a row can take: the number, and per field a comma, a guard,
// two quotes and each byte as three of UTF-8 (or a double quote as two),
// with room for a last step written whole.
constexpr std::size_t kMostPerRow =
    16 + clients::kClientFields.size() * 4 + kMaxUtf8PerByte * clients::kClientRecordLength +
    kWriteSlack + 2;

// A stored value as a field, the slow way but for any bytes: converted to
// UTF-8 behind a ' (kept only when the guard is wanted), then quoted as
// needed.
char* WriteStoredFieldSlowly(std::string_view stored, bool guard, char* out) {
  std::array<char, 1 + kMaxUtf8PerByte * kWidest + kWriteSlack> text;
  text[0] = '\'';
  const char* const end = WriteStoredAsUtf8(stored, text.data() + 1);
  const std::string_view value(text.data() + 1, end);
  return WriteField(out, guard && NeedsGuard(value) ? std::string_view(text.data(), end) : value);
}

// A stored value of kWidth bytes as a field. Nearly every value is plain
// printable ASCII, and for those the whole field is looked at in a few
// sixteen-byte steps, then copied whole between the quotes it may need.
// Pre: stored may be read up to ExportedClient::kReadPast bytes past the
// field's end, and out has room for what WriteStoredFieldSlowly may write
// and kWriteSlack more.
template <std::size_t kWidth>
char* WriteStoredField(const char* stored, bool guard, char* out) {
  using words::Bytes16;
  using words::Splat;
  // The double quote is doubled.
  const auto field = words::ScanField<kWidth>(
      stored, [](Bytes16 bytes) { return bytes == Splat('"'); },
      [](Bytes16 bytes) { return bytes == Splat(','); });
  if (field.unusual != 0 || (guard && kMayNeedGuard[static_cast<std::uint8_t>(stored[0])]))
      [[unlikely]] {
    return WriteStoredFieldSlowly(std::string_view(stored, kWidth), guard, out);
  }
  // Quotes written always and kept only when wanted: no branch to guess
  // wrong on values that now and then hold a comma.
  const std::size_t quoted = field.marked != 0 ? 1 : 0;
  *out = '"';
  out += quoted;
  field.CopyTo(out);
  out += field.length();
  *out = '"';
  return out + quoted;
}

// The fields after ClientNumber, each led by its comma, each with the
// steps of its own width, in one function.
template <std::size_t... kField>
char* WriteStoredFields(const char* record, bool guard, char* out,
                        std::index_sequence<kField...>) {
  ((*out++ = ',',
    out = WriteStoredField<clients::kClientFields[kField + 1].width>(
        record + clients::kClientFields[kField + 1].offset, guard, out)),
   ...);
  return out;
}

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
    char* next = out.Room(kMostPerRow);
    next = std::to_chars(next, next + 16, client.number).ptr;
    next = WriteStoredFields(reinterpret_cast<const char*>(client.record.data()), options.guard,
                             next, std::make_index_sequence<clients::kClientFields.size() - 1>());
    *next++ = '\r';
    *next++ = '\n';
    out.Advance(next);
  }
  void EndExport(TextOut&) const override {}
  std::string_view record_noun() const override { return "row"; }
  std::optional<TableError> ReadRecords(ImportInput& input, const ImportOptions& options,
                                        const RecordSink& sink,
                                        std::vector<TableError>&) const override {
    input.ReadAll();
    const Table table = ParseCsv(input.Data(), options.unguard);
    if (table.error) return table.error;
    if (table.rows.empty()) return TableError{0, "is empty (its first row must name the fields)"};
    return ReadTableRecords(table, options, sink);
  }
};

}  // namespace

const Format& CsvFormat() {
  static const Csv csv;
  return csv;
}

}  // namespace clientdat
