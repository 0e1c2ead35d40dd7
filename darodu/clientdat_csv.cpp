/*
 * Turns rows of strings into CSV text and CSV text back into rows. Writing keeps no state:
 * FormatRow joins fields that QuoteField has quoted where needed. Reading moves one Parser over
 * the text, and its methods share the position and the line counter. The first malformed field
 * ends the parse, and the table then holds the error beside the rows completed before it.
 */
#include "darodu/clientdat_csv.h"

namespace clientdat {

std::string QuoteField(std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(field);
  std::string quoted = "\"";
  for (char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string FormatRow(std::span<const std::string> fields) {
  std::string row;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) row += ',';
    row += QuoteField(fields[i]);
  }
  row += "\r\n";
  return row;
}

namespace {

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {
    // Left in place, the byte order mark would join the first field and make an opening quote
    // there an error.
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
  }

  CsvTable Run() {
    CsvTable table;
    while (!AtEnd()) {
      if (LineEndLength() > 0) {
        SkipLineEnd();
        continue;
      }
      CsvRow row;
      // Taken before reading, because a quoted field can carry the row over several lines.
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
    error_ = CsvError{line, std::move(message)};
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
      // After a trailing comma the loop runs once more, so "a," gives two fields, the second
      // empty.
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
    // A CR without LF has line end length 0 and stays in the field.
    while (!AtEnd() && text_[pos_] != ',' && LineEndLength() == 0) {
      if (text_[pos_] == '"') {
        return Fail(line_, "a double quote inside a field that does not start with one");
      }
      field += text_[pos_++];
    }
    return true;
  }

  bool ReadQuoted(std::string& field) {
    // Kept so that an unclosed quote is reported where it opened, not at the end of the text.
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
  std::optional<CsvError> error_;
};

}  // namespace

CsvTable ParseCsv(std::string_view text) { return Parser(text).Run(); }

}  // namespace clientdat
