#include "clientdat/vcard.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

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

class Vcard final : public Format {
 public:
  std::string_view name() const override { return "vcard"; }
  void BeginExport(const ExportOptions&, TextOut&) const override {}
  void ExportClient(const ExportedClient& client, const ExportOptions&,
                    TextOut& text) const override {
    const auto v = client.Texts();
    std::string out;
    out += "BEGIN:VCARD\r\nVERSION:4.0\r\n";
    out += FoldLine("UID;VALUE=text:" + std::string(kUidPrefix) + v[FieldId::kNumber]);
    out += FoldLine("FN:" + EscapeText(v[FieldId::kName]));
    const std::string& street = v[FieldId::kStreet];
    const std::string& city = v[FieldId::kCity];
    const std::string& zip = v[FieldId::kZip];
    if (!street.empty() || !city.empty() || !zip.empty()) {
      out += FoldLine("ADR:;;" + EscapeText(street) + ";" + EscapeText(city) + ";;" +
                      EscapeText(zip) + ";");
    }
    const std::string& phone = v[FieldId::kPhone];
    if (!phone.empty()) out += FoldLine("TEL;VALUE=text:" + EscapeText(phone));
    // The descriptions up to the last one written (an empty one before it
    // keeps its place), then the other service fields, labelled.
    std::size_t lines = std::size(kDescriptions);
    while (lines > 0 && v[kDescriptions[lines - 1]].empty()) --lines;
    std::string note;
    for (std::size_t i = 0; i < lines; ++i) {
      if (!note.empty() || i > 0) note += '\n';
      note += v[kDescriptions[i]];
    }
    for (const NoteLabel& label : kNoteLabels) {
      if (v[label.field].empty()) continue;
      if (!note.empty() || lines > 0) note += '\n';
      note += std::string(label.label) + std::string(v[label.field]);
    }
    if (!note.empty()) out += FoldLine("NOTE:" + EscapeText(note));
    out += "END:VCARD\r\n";
    text.Append(out);
  }
  void EndExport(TextOut&) const override {}
  Table ReadTable(std::string_view text, const ImportOptions&) const override {
    return ParseVcards(text);
  }
};

}  // namespace

std::string EscapeText(std::string_view value) {
  std::string out;
  for (const char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case ',': out += "\\,"; break;
      case ';': out += "\\;"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

std::string FoldLine(std::string_view line) {
  std::string out;
  std::size_t limit = 75;  // octets on the first line; 74 after the blank
  while (line.size() > limit) {
    std::size_t cut = limit;
    // Back up to the start of a UTF-8 character.
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    out.append(line.substr(0, cut));
    out += "\r\n ";
    line.remove_prefix(cut);
    limit = 74;
  }
  out.append(line);
  out += "\r\n";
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
  static const Vcard vcard;
  return vcard;
}

}  // namespace clientdat
