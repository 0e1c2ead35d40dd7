#include "clientdat/vcard.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "clientdat/text.h"
#include "clientdat/words.h"
#include "clients/client.h"

namespace clientdat {
namespace {

using clients::FieldId;
using clients::kClientFields;

// Where a card keeps the fields: FN the name, UID the number, ADR the
// street, city and zip, TEL the phone, NOTE the descriptions one a line and
// then the other service fields, labelled.
constexpr FieldId kDescriptions[] = {FieldId::kDescription1, FieldId::kDescription2,
                                     FieldId::kDescription3};
constexpr std::string_view kUidPrefix = "darodu-client-";
// The NOTE's labelled lines, after the descriptions.
struct NoteLabel {
  std::string_view label;
  FieldId field;
};
constexpr NoteLabel kNoteLabels[] = {{"PRICE: ", FieldId::kPrice},
                                     {"STARTED: ", FieldId::kStarted},
                                     {"HOW OFTEN: ", FieldId::kOften}};

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperCase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), Upper);
  return out;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && UpperCase(text.substr(0, prefix.size())) == prefix;
}

std::string Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// One content line: [group.]NAME;PARAM=VALUE...:VALUE, unfolded.
struct ContentLine {
  int line = 0;
  std::string name;  // upper case, without its group
  std::vector<std::pair<std::string, std::string>> params;  // upper-case names
  std::string value;  // still escaped
};

std::optional<ContentLine> SplitContentLine(std::string_view text, int line) {
  ContentLine content;
  content.line = line;
  // The value starts after the first colon outside a quoted parameter value.
  bool quoted = false;
  std::size_t colon = std::string_view::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    if (text[i] == ':' && !quoted) {
      colon = i;
      break;
    }
  }
  if (colon == std::string_view::npos) return std::nullopt;
  content.value = std::string(text.substr(colon + 1));
  std::string_view head = text.substr(0, colon);
  std::vector<std::string_view> parts;
  quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= head.size(); ++i) {
    if (i < head.size() && head[i] == '"') quoted = !quoted;
    if (i == head.size() || (head[i] == ';' && !quoted)) {
      parts.push_back(head.substr(start, i - start));
      start = i + 1;
    }
  }
  std::string_view name = parts.front();
  if (const std::size_t dot = name.find('.'); dot != std::string_view::npos) {
    name.remove_prefix(dot + 1);
  }
  if (name.empty()) return std::nullopt;
  content.name = UpperCase(name);
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::size_t equals = parts[i].find('=');
    std::string value = equals == std::string_view::npos ? "" : std::string(parts[i].substr(equals + 1));
    value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
    // vCard 2.1 wrote a bare type ("TEL;WORK:"); it is TYPE=WORK.
    if (equals == std::string_view::npos) {
      content.params.emplace_back("TYPE", UpperCase(parts[i]));
    } else {
      content.params.emplace_back(UpperCase(parts[i].substr(0, equals)), UpperCase(value));
    }
  }
  return content;
}

std::optional<std::string> Param(const ContentLine& content, std::string_view name) {
  for (const auto& [key, value] : content.params) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// A text value with its escapes resolved. separator: split at unescaped
// separators (';' for ADR's components), else one component.
std::vector<std::string> Unescape(std::string_view value, char separator = '\0') {
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\' && i + 1 < value.size()) {
      const char next = value[++i];
      parts.back() += (next == 'n' || next == 'N') ? '\n' : next;
    } else if (separator != '\0' && c == separator) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

// The values of one card as a row of the export's fields.
class CardReader {
 public:
  explicit CardReader(int begin_line) : begin_line_(begin_line) {}

  // Takes one property; returns the message when it cannot be mapped.
  std::optional<std::string> Take(const ContentLine& content) {
    const std::string& name = content.name;
    if (const auto encoding = Param(content, "ENCODING")) {
      if (*encoding != "8BIT") return name + " is written in the " + *encoding + " encoding, which is not read";
    }
    if (const auto charset = Param(content, "CHARSET")) {
      if (*charset != "UTF-8") return name + " is in the character set " + *charset + ", not UTF-8";
    }
    if (name == "VERSION") {
      if (content.value != "4.0" && content.value != "3.0") {
        return "vCard version " + content.value + " is not read (only 3.0 and 4.0)";
      }
      return std::nullopt;
    }
    // Properties that carry nothing of a client: what the card is, which
    // program wrote it and when, its kind.
    if (name == "PRODID" || name == "REV" || name == "KIND" || name == "SOURCE" ||
        name.starts_with("X-")) {
      return std::nullopt;
    }
    if (name == "FN") return Single(FieldId::kName, content, Unescape(content.value).front());
    if (name == "N") {
      n_ = Unescape(content.value, ';');
      return std::nullopt;
    }
    if (name == "UID") {
      const std::string uid = Unescape(content.value).front();
      if (uid.starts_with(kUidPrefix)) values_[FieldId::kNumber] = uid.substr(kUidPrefix.size());
      return std::nullopt;
    }
    if (name == "TEL") {
      std::string number = Unescape(content.value).front();
      if (StartsWithIgnoringCase(number, "TEL:")) number.erase(0, 4);
      const auto pref = Param(content, "PREF");
      const bool preferred =
          (pref && *pref == "1") || Param(content, "TYPE").value_or("").find("PREF") != std::string::npos;
      phones_.push_back({content.line, number, preferred});
      return std::nullopt;
    }
    if (name == "ADR") {
      if (has_address_) return "a second ADR: a client has one address";
      has_address_ = true;
      std::vector<std::string> parts = Unescape(content.value, ';');
      parts.resize(std::max<std::size_t>(parts.size(), 7));
      // post office box; extended address; street; locality; region;
      // postal code; country
      for (const std::size_t unused : {0u, 1u, 4u, 6u}) {
        if (!parts[unused].empty()) {
          static constexpr std::array<std::string_view, 7> kParts = {
              "post office box", "extended address", "street", "locality", "region", "postal code",
              "country"};
          return "ADR has a " + std::string(kParts[unused]) + " (\"" + parts[unused] +
                 "\"), which a client record has no place for";
        }
      }
      if (parts.size() > 7) return "ADR has more than seven parts";
      values_[FieldId::kStreet] = parts[2];
      values_[FieldId::kCity] = parts[3];
      values_[FieldId::kZip] = parts[5];
      return std::nullopt;
    }
    if (name == "NOTE") return Note(content);
    return name + " cannot be kept: a client record has no place for it";
  }

  // The row, once END:VCARD is reached; or the message why not.
  std::optional<std::string> Finish(TableRow& row, std::vector<TableError>& notes) {
    if (values_[FieldId::kName].empty() && !n_.empty()) {
      // No FN (allowed in 3.0 readers' eyes): the name from N, given name first.
      n_.resize(std::max<std::size_t>(n_.size(), 2));
      values_[FieldId::kName] = Trimmed(n_[1] + " " + n_[0]);
    }
    if (values_[FieldId::kName].empty()) return "the card has no name (FN)";
    if (!phones_.empty()) {
      const auto kept = std::find_if(phones_.begin(), phones_.end(),
                                     [](const Phone& p) { return p.preferred; });
      const Phone& phone = kept == phones_.end() ? phones_.front() : *kept;
      values_[FieldId::kPhone] = phone.number;
      for (const Phone& other : phones_) {
        if (&other == &phone) continue;
        notes.push_back({other.line, "TEL " + other.number + " left out: a client has one phone "
                                     "number (" + phone.number + " kept)"});
      }
    }
    row.line = begin_line_;
    row.fields.assign(values_.begin(), values_.end());
    return std::nullopt;
  }

 private:
  struct Phone {
    int line;
    std::string number;
    bool preferred;
  };

  std::optional<std::string> Single(FieldId field, const ContentLine& content, std::string value) {
    if (!values_[field].empty()) return "a second " + content.name + ": a client has one";
    values_[field] = std::move(value);
    return std::nullopt;
  }

  // The descriptions, one a line, then the labelled lines.
  std::optional<std::string> Note(const ContentLine& content) {
    if (has_note_) return "a second NOTE: the client's notes are its descriptions";
    has_note_ = true;
    std::string text = Unescape(content.value).front();
    std::erase(text, '\r');
    std::size_t description = 0;
    std::vector<std::string> lines(1);
    for (const char c : text) {
      if (c == '\n') {
        lines.emplace_back();
      } else {
        lines.back() += c;
      }
    }
    while (!lines.empty() && Trimmed(lines.back()).empty()) lines.pop_back();
    for (const std::string& line : lines) {
      const auto label = std::find_if(std::begin(kNoteLabels), std::end(kNoteLabels),
                                      [&](const NoteLabel& l) {
                                        return StartsWithIgnoringCase(line, Trimmed(l.label));
                                      });
      if (label != std::end(kNoteLabels)) {
        values_[label->field] = Trimmed(std::string_view(line).substr(Trimmed(label->label).size()));
        continue;
      }
      if (description == std::size(kDescriptions)) {
        return "NOTE has more than three lines of description: \"" + line + "\"";
      }
      values_[kDescriptions[description++]] = line;
    }
    return std::nullopt;
  }

  int begin_line_;
  clients::PerField<std::string> values_;
  std::vector<std::string> n_;
  std::vector<Phone> phones_;
  bool has_address_ = false;
  bool has_note_ = false;
};

// --- writing ----------------------------------------------------------------
//
// An export reads every byte of the file through what follows, so each
// value is written from its stored code page 437 bytes: a printable ASCII
// value with nothing to escape (nearly every one) is looked at sixteen
// bytes at a time and copied whole; any other goes through its UTF-8 text.
// Every byte but the printable ASCII ones becomes two or three bytes of
// 80h or above in UTF-8, so a value needs an escape exactly when its
// stored bytes hold a backslash, a comma or (where it counts) a semicolon;
// it never holds a line end (0Ah and 0Dh are glyphs).

// The escapes a value takes: a backslash and a comma always; a semicolon
// in a component of N and ADR (where it would end the component), and in
// version 3.0 in every text.
enum class Semicolons : bool { kKept, kEscaped };

char* WriteEscaped(std::string_view text, Semicolons semicolons, char* out) {
  for (const char c : text) {
    if (c == '\\' || c == ',' || (c == ';' && semicolons == Semicolons::kEscaped)) *out++ = '\\';
    *out++ = c;
  }
  return out;
}

// The longest stored field.
constexpr std::size_t kWidest = [] {
  std::size_t widest = 0;
  for (const auto& field : kClientFields) widest = std::max(widest, field.width);
  return widest;
}();
static_assert(kWidest <= 64, "a field's marks are kept in one 64-bit word");

// A stored value of kWidth bytes, trailing blanks left out, escaped. Pre:
// stored may be read up to ExportedClient::kReadPast bytes past the
// field's end; out has room for 2 * kMaxUtf8PerByte * kWidth + kWriteSlack
// bytes.
template <std::size_t kWidth>
char* WriteStoredValue(const char* stored, Semicolons semicolons, char* out) {
  using words::Splat;
  constexpr std::size_t kSteps = (kWidth + 15) / 16;
  constexpr std::uint64_t kInField =
      kWidth == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << kWidth) - 1;
  std::array<words::Bytes16, kSteps> steps;
  // One bit per stored byte, byte 0 in bit 0.
  std::uint64_t unusual = 0, special = 0, shown = 0;
  const words::Bytes16 semicolon = Splat(semicolons == Semicolons::kEscaped ? ';' : '\\');
  for (std::size_t i = 0; i < kSteps; ++i) {
    const words::Bytes16 bytes = words::Load16(stored + 16 * i);
    steps[i] = bytes;
    // Below 20h (zero bytes among them), 7Fh, and 80h and above (negative
    // as signed).
    unusual |= std::uint64_t{words::MaskOf((bytes < Splat(0x20)) | (bytes == Splat(0x7F)))}
               << (16 * i);
    special |= std::uint64_t{words::MaskOf((bytes == Splat('\\')) | (bytes == Splat(',')) |
                                           (bytes == semicolon))}
               << (16 * i);
    shown |= std::uint64_t{words::MaskOf(bytes != Splat(' '))} << (16 * i);
  }
  if ((unusual & kInField) != 0) [[unlikely]] {
    std::array<char, kMaxUtf8PerByte * kWidth + kWriteSlack> text;
    const char* const end = WriteStoredAsUtf8(std::string_view(stored, kWidth), text.data());
    return WriteEscaped(std::string_view(text.data(), end), semicolons, out);
  }
  shown &= kInField;
  const auto length = static_cast<std::size_t>(64 - std::countl_zero(shown));
  if ((special & kInField) != 0) {
    return WriteEscaped(std::string_view(stored, length), semicolons, out);
  }
  for (std::size_t i = 0; i < kSteps; ++i) std::memcpy(out + 16 * i, &steps[i], 16);
  return out + length;
}

template <FieldId kField>
char* WriteField(const char* record, Semicolons semicolons, char* out) {
  constexpr const clients::ClientField& field = clients::Field(kField);
  return WriteStoredValue<field.width>(record + field.offset, semicolons, out);
}

char* WriteText(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// N's value for the name: "SMITH, JOHN" is family name SMITH and given name
// JOHN; a name that cannot be split so is the family name whole, so that
// the card has a name that programs which edit names can edit.
char* WriteStructuredName(const char* record, char* out) {
  const std::string_view stored = clients::StoredText(
      clients::StoredRecord(reinterpret_cast<const std::uint8_t*>(record), clients::kClientRecordLength),
      FieldId::kName);
  if (stored.find(',') == std::string_view::npos) {
    out = WriteField<FieldId::kName>(record, Semicolons::kEscaped, out);
    return WriteText(out, ";;;;");
  }
  const std::string name = StoredToUtf8(stored);
  const std::size_t comma = name.find(',');
  const std::string family = Trimmed(std::string_view(name).substr(0, comma));
  const std::string given = Trimmed(std::string_view(name).substr(comma + 1));
  if (name.find(',', comma + 1) != std::string::npos || family.empty() || given.empty()) {
    out = WriteEscaped(name, Semicolons::kEscaped, out);
    return WriteText(out, ";;;;");
  }
  out = WriteEscaped(family, Semicolons::kEscaped, out);
  *out++ = ';';
  out = WriteEscaped(given, Semicolons::kEscaped, out);
  return WriteText(out, ";;;");
}

// The most a card can take: the fixed text, the number, and each field as
// three bytes of UTF-8 a byte, escapes and a last step written whole; the
// name twice.
constexpr std::size_t kMostPerCard =
    256 + 2 * kMaxUtf8PerByte * (clients::kClientRecordLength + kWidest) + 2 * kWriteSlack;

enum class Version { k3, k4 };

// One card per client. Lines are not folded: some programs (abook among
// them) read a folded line only up to its first break, and every reader
// takes a long line.
class Vcard final : public Format {
 public:
  explicit Vcard(Version version) : version_(version) {}
  std::string_view name() const override { return version_ == Version::k4 ? "vcard" : "vcard3"; }
  void BeginExport(const ExportOptions&, TextOut&) const override {}
  void ExportClient(const ExportedClient& client, const ExportOptions&,
                    TextOut& text) const override {
    const char* const record = reinterpret_cast<const char*>(client.record.data());
    // Version 3.0 escapes a semicolon in every text.
    const Semicolons text_semicolons =
        version_ == Version::k4 ? Semicolons::kKept : Semicolons::kEscaped;
    char* out = text.Room(kMostPerCard);
    out = WriteText(out, version_ == Version::k4
                             ? "BEGIN:VCARD\r\nVERSION:4.0\r\nUID;VALUE=text:darodu-client-"
                             : "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:darodu-client-");
    out = std::to_chars(out, out + 16, client.number).ptr;
    out = WriteText(out, "\r\nFN:");
    out = WriteField<FieldId::kName>(record, text_semicolons, out);
    out = WriteText(out, "\r\nN:");
    out = WriteStructuredName(record, out);
    out = WriteText(out, "\r\n");

    // Each optional line is written, then taken back when its values are
    // all empty.
    char* const adr = out;
    out = WriteText(out, "ADR:;;");
    char* const street = out;
    out = WriteField<FieldId::kStreet>(record, Semicolons::kEscaped, out);
    bool empty = out == street;
    *out++ = ';';
    char* const city = out;
    out = WriteField<FieldId::kCity>(record, Semicolons::kEscaped, out);
    empty = empty && out == city;
    out = WriteText(out, ";;");
    char* const zip = out;
    out = WriteField<FieldId::kZip>(record, Semicolons::kEscaped, out);
    empty = empty && out == zip;
    out = empty ? adr : WriteText(out, ";\r\n");

    char* const tel = out;
    out = WriteText(out, "TEL:");
    char* const phone = out;
    out = WriteField<FieldId::kPhone>(record, text_semicolons, out);
    out = out == phone ? tel : WriteText(out, "\r\n");

    // The descriptions up to the last one written (an empty one before it
    // keeps its place), then the other service fields, labelled.
    char* const note = out;
    out = WriteText(out, "NOTE:");
    char* const note_text = out;
    char* kept = out;
    out = WriteField<FieldId::kDescription1>(record, text_semicolons, out);
    if (out != note_text) kept = out;
    out = WriteText(out, "\\n");
    char* const second = out;
    out = WriteField<FieldId::kDescription2>(record, text_semicolons, out);
    if (out != second) kept = out;
    out = WriteText(out, "\\n");
    char* const third = out;
    out = WriteField<FieldId::kDescription3>(record, text_semicolons, out);
    if (out != third) kept = out;
    out = kept;
    out = WriteLabelled<FieldId::kPrice>(record, "PRICE: ", note_text, text_semicolons, out);
    out = WriteLabelled<FieldId::kStarted>(record, "STARTED: ", note_text, text_semicolons, out);
    out = WriteLabelled<FieldId::kOften>(record, "HOW OFTEN: ", note_text, text_semicolons, out);
    out = out == note_text ? note : WriteText(out, "\r\n");

    out = WriteText(out, "END:VCARD\r\n");
    text.Advance(out);
  }
  void EndExport(TextOut&) const override {}
  Table ReadTable(std::string_view text, const ImportOptions&) const override {
    return ParseVcards(text);
  }

 private:
  // A labelled line of the NOTE, after a line end unless it is the NOTE's
  // first; nothing when the field is empty.
  template <FieldId kField>
  static char* WriteLabelled(const char* record, std::string_view label, const char* note_text,
                             Semicolons semicolons, char* out) {
    char* const line = out;
    if (out != note_text) out = WriteText(out, "\\n");
    out = WriteText(out, label);
    char* const value = out;
    out = WriteField<kField>(record, semicolons, out);
    return out == value ? line : out;
  }

  Version version_;
};

}  // namespace

std::string EscapeText(std::string_view value, bool semicolons) {
  std::string out(2 * value.size(), '\0');
  char* const end =
      WriteEscaped(value, semicolons ? Semicolons::kEscaped : Semicolons::kKept, out.data());
  out.resize(static_cast<std::size_t>(end - out.data()));
  return out;
}

Table ParseVcards(std::string_view text) {
  Table table;
  TableRow header;
  header.line = 1;
  for (const auto& field : kClientFields) header.fields.emplace_back(field.name);
  table.rows.push_back(std::move(header));
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

  // Physical lines, then logical ones: a line starting with a blank or a
  // tab continues the one before it.
  std::vector<std::pair<int, std::string>> logical;
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t') && !logical.empty()) {
      logical.back().second.append(line.substr(1));
      continue;
    }
    logical.emplace_back(number, std::string(line));
  }

  const auto fail = [&](int line, std::string message) {
    table.error = TableError{line, std::move(message)};
    return table;
  };
  std::optional<CardReader> card;
  int begin = 0;
  for (const auto& [line, content_text] : logical) {
    if (Trimmed(content_text).empty()) continue;
    const std::optional<ContentLine> content = SplitContentLine(content_text, line);
    if (!content) return fail(line, "not a vCard line (NAME:VALUE)");
    const std::string value = UpperCase(Trimmed(content->value));
    if (content->name == "BEGIN" && value == "VCARD") {
      if (card) return fail(line, "BEGIN:VCARD inside the card that began on line " + std::to_string(begin));
      card.emplace(line);
      begin = line;
      continue;
    }
    if (!card) return fail(line, "text outside a card (BEGIN:VCARD ... END:VCARD)");
    if (content->name == "END" && value == "VCARD") {
      TableRow row;
      if (auto problem = card->Finish(row, table.notes)) return fail(begin, *problem);
      table.rows.push_back(std::move(row));
      card.reset();
      continue;
    }
    if (auto problem = card->Take(*content)) return fail(line, *problem);
  }
  if (card) return fail(begin, "the card is never ended (END:VCARD)");
  return table;
}

const Format& VcardFormat() {
  static const Vcard vcard(Version::k4);
  return vcard;
}

const Format& Vcard3Format() {
  static const Vcard vcard(Version::k3);
  return vcard;
}

}  // namespace clientdat
