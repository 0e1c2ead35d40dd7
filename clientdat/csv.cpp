#include "clientdat/csv.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "clientdat/encoding.h"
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

using words::Splat;

// A fault that stops the reading: the line, and what is wrong.
class CsvFault : public std::runtime_error {
 public:
  CsvFault(int line, const std::string& message) : std::runtime_error(message), line_(line) {}
  int line() const { return line_; }

 private:
  int line_;
};

// One row as the reader hands it on, valid until its next row.
struct CsvRow {
  int line = 0;  // the line it starts on, from 1
  std::span<const std::string_view> fields;
};

// The rows of a CSV text read in place from one buffer: the text is read
// into it block by block (converted to UTF-8 on the way where it is in
// another encoding), each row's fields are found where they lie (a quoted
// field's doubled quotes undone where it stands), and a row that runs past
// the end of what was read is moved to the front, the buffer grown only for
// a row longer than itself.
class CsvSource {
 public:
  CsvSource(ImportInput& input, const ImportOptions& options,
            std::function<void(const std::string&)> note)
      : text_(input, options.encoding, std::move(note)),
        separator_(options.separator),
        unguard_(options.unguard),
        buffer_(kBufferBytes + kSlack) {}

  std::optional<CsvRow> Next() {
    for (;;) {
      const Scan scan = ScanRow();
      if (scan == Scan::kRow) break;
      if (scan == Scan::kEnd) return std::nullopt;
      Refill();
    }
    const int line = line_;
    line_ += row_lines_;
    begin_ = row_end_;
    for (const std::size_t i : doubled_) {
      std::string_view& field = fields_[i];
      char* const text = buffer_.data() + (field.data() - buffer_.data());
      field = std::string_view(text, Undouble(text, field.size()));
    }
    if (unguard_) {
      for (std::string_view& field : fields_) {
        if (!field.empty() && field[0] == '\'' && NeedsGuard(field.substr(1)))
          field.remove_prefix(1);
      }
    }
    return CsvRow{line, fields_};
  }

 private:
  static constexpr std::size_t kBufferBytes = 256 * 1024;
  // Room past the text, so that a step of sixteen bytes may be read there.
  static constexpr std::size_t kSlack = 16;

  enum class Scan { kRow, kMore, kEnd };

  [[noreturn]] void Fail(const std::string& message) const {
    throw CsvFault(line_ + row_lines_ - 1, message);
  }

  // Keeps what is left from begin_ on at the front, grows the buffer when
  // that is all of it, and reads more after it.
  void Refill() {
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    } else if (end_ + kSlack + 4 > buffer_.size()) {
      buffer_.resize(2 * buffer_.size());
    }
    // Filled whole, so that a row rescanned after a refill is rescanned
    // only as often as the buffer fills, however few bytes a read gives.
    while (!ended_ && end_ + kSlack + 4 <= buffer_.size()) {
      std::size_t got = 0;
      try {
        got = text_.Fill(buffer_.data() + end_, buffer_.size() - kSlack - end_);
      } catch (const EncodingFault& fault) {
        // At the line the parsed rows reach, and the text after them.
        throw CsvFault(line_ + LinesIn(begin_, end_ + fault.produced()), fault.what());
      }
      if (got == 0) ended_ = true;
      end_ += got;
    }
  }

  // The number of bytes of a line end at i (1 or 2), 0 when none is
  // there, or -1 when a CR ends what was read and an LF may follow.
  int LineEndAt(std::size_t i) const {
    const char c = buffer_[i];
    if (c == '\n') return 1;
    if (c != '\r') return 0;
    if (i + 1 == end_) return ended_ ? 1 : -1;
    return buffer_[i + 1] == '\n' ? 2 : 1;
  }

  // The separator the first line has most of (comma on a tie or none).
  // false: the first line is not all read yet.
  bool ChooseSeparator() {
    std::size_t commas = 0, semicolons = 0, tabs = 0;
    bool quoted = false;
    for (std::size_t i = begin_;; ++i) {
      if (i == end_) {
        if (!ended_) return false;
        break;
      }
      const char c = buffer_[i];
      if (c == '"') quoted = !quoted;
      if (quoted) continue;
      if (c == '\r' || c == '\n') break;
      commas += c == ',';
      semicolons += c == ';';
      tabs += c == '\t';
    }
    separator_ = semicolons > commas && semicolons >= tabs ? ';'
                 : tabs > commas && tabs > semicolons      ? '\t'
                                                           : ',';
    return true;
  }

  // The bits of a step's mask for its bytes from lane `from` up to lane
  // `to` (at most 16), the first excluded.
  static std::uint32_t Lanes(std::size_t from, std::size_t to) {
    return ((std::uint32_t{1} << to) - 1) & ~((std::uint32_t{1} << from) - 1);
  }

  // The line ends in text[from, to) (a quoted field's), sixteen bytes at a
  // time (the buffer's slack lets the last step read past to).
  int LinesIn(std::size_t from, std::size_t to) const {
    int lines = 0;
    for (std::size_t i = from; i < to; i += 16) {
      const words::Bytes16 bytes = words::Load16(buffer_.data() + i);
      const std::uint32_t in = Lanes(0, std::min<std::size_t>(16, to - i));
      if ((words::MaskOf((bytes == Splat('\r')) | (bytes == Splat('\n'))) & in) == 0) continue;
      for (std::size_t k = i; k < std::min(i + 16, to); ++k) {
        if (buffer_[k] == '\r' || (buffer_[k] == '\n' && (k == from || buffer_[k - 1] != '\r')))
          ++lines;
      }
    }
    return lines;
  }

  void AddField(std::size_t from, std::size_t to) {
    fields_.emplace_back(buffer_.data() + from, to - from);
  }

  // The quoted field opening at `open`: added, and the position after its
  // closing quote returned; 0 when it runs past what was read.
  std::size_t ScanQuoted(std::size_t open) {
    bool doubled = false;
    std::size_t at = open + 1;
    for (;;) {
      const void* found = std::memchr(buffer_.data() + at, '"', end_ - at);
      if (found == nullptr) {
        if (!ended_) return 0;
        Fail("a double quote that is never closed");
      }
      at = static_cast<std::size_t>(static_cast<const char*>(found) - buffer_.data());
      if (at + 1 == end_ && !ended_) return 0;
      if (at + 1 < end_ && buffer_[at + 1] == '"') {
        doubled = true;
        at += 2;
        continue;
      }
      break;
    }
    if (doubled) doubled_.push_back(fields_.size());
    AddField(open + 1, at);
    row_lines_ += LinesIn(open + 1, at);
    return at + 1;
  }

  // Skips the empty lines from begin_: nullopt when a row starts there,
  // else what ScanRow says.
  std::optional<Scan> SkipEmptyLines() {
    for (;;) {
      if (begin_ == end_) return ended_ ? Scan::kEnd : Scan::kMore;
      const int blank = LineEndAt(begin_);
      if (blank < 0) return Scan::kMore;
      if (blank == 0) return std::nullopt;
      begin_ += static_cast<std::size_t>(blank);
      ++line_;
    }
  }

  // What a part of a row's scan found: the row's end (in row_end_), the
  // need to read more, or the next field, from start on.
  enum class Part { kRow, kMore, kNext };

  // The row ended at `end`, with a line end or the text's.
  Part RowEnds(std::size_t end) {
    const int line_end = end == end_ ? 0 : LineEndAt(end);
    if (line_end < 0) return Part::kMore;
    row_end_ = end + static_cast<std::size_t>(line_end);
    return Part::kRow;
  }

  // The quoted field opening at start, and what follows it.
  Part QuotedField(std::size_t& start) {
    const std::size_t after = ScanQuoted(start);
    if (after == 0 || (after == end_ && !ended_)) return Part::kMore;
    if (after < end_ && buffer_[after] == separator_) {
      start = after + 1;
      return Part::kNext;
    }
    if (after < end_ && LineEndAt(after) == 0)
      Fail("text after the closing double quote of a field");
    return RowEnds(after);
  }

  // The unquoted fields from start, up to the row's end or a quoted field,
  // sixteen bytes a step, each step telling every separator, quote and line
  // end in it at once.
  Part UnquotedFields(std::size_t& start) {
    const words::Bytes16 separator = Splat(static_cast<std::int8_t>(separator_));
    for (std::size_t at = start;; at += 16) {
      if (at >= end_) {
        if (!ended_) return Part::kMore;
        AddField(start, end_);
        return RowEnds(end_);
      }
      const words::Bytes16 bytes = words::Load16(buffer_.data() + at);
      const std::uint32_t in = Lanes(0, std::min<std::size_t>(16, end_ - at));
      std::uint32_t special = words::MaskOf((bytes == separator) | (bytes == Splat('"')) |
                                            (bytes == Splat('\r')) | (bytes == Splat('\n'))) &
                              in;
      for (; special != 0; special &= special - 1) {
        const std::size_t stop = at + static_cast<std::size_t>(std::countr_zero(special));
        const char c = buffer_[stop];
        if (c == '"') Fail("a double quote inside a field that does not start with one");
        AddField(start, stop);
        if (c != separator_) return RowEnds(stop);
        start = stop + 1;
        if (start < end_ && buffer_[start] == '"') return Part::kNext;
      }
    }
  }

  // Finds the fields of the row from begin_: kRow with them in fields_ and
  // its end in row_end_; kMore when it runs past what was read; kEnd after
  // the last row. Empty lines are skipped.
  Scan ScanRow() {
    if (const std::optional<Scan> none = SkipEmptyLines()) return *none;
    if (separator_ == 0 && !ChooseSeparator()) return Scan::kMore;
    fields_.clear();
    doubled_.clear();
    row_lines_ = 1;
    std::size_t start = begin_;  // the field being read begins here
    for (;;) {
      const Part part =
          start < end_ && buffer_[start] == '"' ? QuotedField(start) : UnquotedFields(start);
      if (part != Part::kNext) return part == Part::kRow ? Scan::kRow : Scan::kMore;
    }
  }

  // A quoted field's text with each doubled quote made one, in place;
  // returns its new size.
  static std::size_t Undouble(char* text, std::size_t size) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < size; ++i) {
      text[out++] = text[i];
      if (text[i] == '"') ++i;
    }
    return out;
  }

  Utf8Reader text_;
  char separator_;
  bool unguard_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;  // the next row's first byte
  std::size_t end_ = 0;    // the end of the text read
  bool ended_ = false;     // the text has no more
  int line_ = 1;           // the line of begin_
  std::size_t row_end_ = 0;
  int row_lines_ = 1;  // the lines the row spans
  std::vector<std::string_view> fields_;
  std::vector<std::size_t> doubled_;  // the fields that hold doubled quotes
};

}  // namespace

Table ParseCsv(std::string_view text, bool unguard) {
  std::istringstream stream{std::string(text)};
  ImportInput input(stream, "the text");
  Table table;
  ImportOptions options;
  options.unguard = unguard;
  options.encoding = "UTF-8";
  options.separator = ',';
  try {
    CsvSource source(input, options, {});
    while (const std::optional<CsvRow> row = source.Next()) {
      table.rows.push_back({row->line, {row->fields.begin(), row->fields.end()}});
    }
  } catch (const CsvFault& fault) {
    table.error = TableError{fault.line(), fault.what()};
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
constexpr std::size_t kMostPerRow = 16 + clients::kClientFields.size() * 4 +
                                    kMaxUtf8PerByte * clients::kClientRecordLength + kWriteSlack +
                                    2;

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
char* WriteStoredFields(const char* record, bool guard, char* out, std::index_sequence<kField...>) {
  ((*out++ = ',', out = WriteStoredField<clients::kClientFields[kField + 1].width>(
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
                                        std::vector<TableError>& notes) const override {
    try {
      CsvSource source(input, options, [&](const std::string& note) {
        notes.push_back({0, note});
      });
      TableRecords records(options, sink);
      const std::optional<CsvRow> header = source.Next();
      if (!header) return TableError{0, "is empty (its first row must name the fields)"};
      if (std::optional<TableError> fault = records.Header(header->fields, header->line))
        return fault;
      while (const std::optional<CsvRow> row = source.Next()) records.Row(row->fields, row->line);
    } catch (const CsvFault& fault) {
      return TableError{fault.line(), fault.what()};
    } catch (const EncodingFault& fault) {
      return TableError{0, fault.what()};
    }
    return std::nullopt;
  }
};

}  // namespace

const Format& CsvFormat() {
  static const Csv csv;
  return csv;
}

}  // namespace clientdat
