// Reading vCards as people have them: versions 2.1, 3.0 and 4.0, as phones,
// address books and clientdat itself write them.
//
// Lines may end in CR LF, LF or CR; a line starting with a blank or a tab
// continues the one before it, and so, in quoted-printable text, does a
// line ending in "=". Properties may have a group ("item1.TEL"), bare
// types (2.1's "TEL;WORK;VOICE:"), the quoted-printable or base64 encoding
// and a character set. Each property that has a field is mapped to it:
//
//   FN (else N, given name first, else ORG)  ClientName
//   ADR street, extended address, PO box     StreetAddress, joined by ", " as they fit
//   ADR locality and region                  City, as "CITY, REGION" where it fits
//   ADR postal code                          Zip
//   TEL (PREF first, then work, voice, cell) Phone
//   NOTE lines "PRICE:", "STARTED:",         QuotedPrice, DateStarted, HowOften
//     "HOW OFTEN:"
//   NOTE's other lines                       Description1 to 3
//   UID darodu-client-N                      ClientNumber (--keep-numbers)
//
// What has no field (EMAIL, ORG beside a name, PHOTO, a second phone, a
// country, BDAY, ...) is said as a Fitting that drops it; what says nothing
// of the client (VERSION, PRODID, REV, KIND, another program's UID, LABEL,
// the labels of grouped properties) is passed over.
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "clientdat/fitting.h"
#include "clientdat/vcard.h"
#include "clients/client.h"

namespace clientdat {
namespace {

using clients::FieldId;

constexpr std::string_view kUidPrefix = "darodu-client-";

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperCase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), Upper);
  return out;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Upper(x) == Upper(y); });
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Characters, not bytes: what a field's width counts once the text is in
// code page 437.
std::size_t Characters(std::string_view utf8) {
  return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// A value as said in a report: at most 60 characters of it.
std::string Shown(std::string_view value) {
  std::string shown(value);
  std::replace(shown.begin(), shown.end(), '\n', ' ');
  if (Characters(shown) <= 60) return shown;
  std::size_t cut = 57;
  while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
  return shown.substr(0, cut) + "...";
}

// One content line: [group.]NAME;PARAM=VALUE...:VALUE, unfolded.
struct ContentLine {
  int line = 0;
  std::string name;                                         // upper case, without its group
  std::vector<std::pair<std::string, std::string>> params;  // upper-case names
  std::string_view value;                                   // as written: encoded, escaped
};

bool SplitContentLine(std::string_view text, ContentLine& content) {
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
  if (colon == std::string_view::npos) return false;
  content.value = text.substr(colon + 1);
  const std::string_view head = text.substr(0, colon);
  content.params.clear();
  quoted = false;
  std::size_t start = 0;
  bool first = true;
  for (std::size_t i = 0; i <= head.size(); ++i) {
    if (i < head.size() && head[i] == '"') quoted = !quoted;
    if (i < head.size() && (head[i] != ';' || quoted)) continue;
    const std::string_view part = head.substr(start, i - start);
    start = i + 1;
    if (first) {
      std::string_view name = part;
      if (const std::size_t dot = name.find('.'); dot != std::string_view::npos)
        name.remove_prefix(dot + 1);
      if (name.empty()) return false;
      content.name = UpperCase(name);
      first = false;
      continue;
    }
    const std::size_t equals = part.find('=');
    if (equals == std::string_view::npos) {
      // vCard 2.1 writes a bare type ("TEL;WORK:") or encoding.
      const std::string bare = UpperCase(Trimmed(part));
      if (bare == "QUOTED-PRINTABLE" || bare == "BASE64" || bare == "8BIT") {
        content.params.emplace_back("ENCODING", bare);
      } else {
        content.params.emplace_back("TYPE", bare);
      }
      continue;
    }
    std::string value(part.substr(equals + 1));
    std::erase(value, '"');
    content.params.emplace_back(UpperCase(Trimmed(part.substr(0, equals))), value);
  }
  return true;
}

std::optional<std::string_view> Param(const ContentLine& content, std::string_view name) {
  for (const auto& [key, value] : content.params) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Whether TYPE (in any of its forms and lists) includes type.
bool HasType(const ContentLine& content, std::string_view type) {
  for (const auto& [key, value] : content.params) {
    if (key != "TYPE") continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      if (EqualsIgnoringCase(Trimmed(rest.substr(0, comma)), type)) return true;
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return false;
}

// How preferred a property is: PREF=1 (4.0; lower is more preferred) or
// TYPE=PREF (3.0, and 2.1's bare PREF) before those without.
int Preference(const ContentLine& content) {
  if (const auto pref = Param(content, "PREF")) {
    int n = 0;
    for (const char c : *pref) {
      if (c < '0' || c > '9') return 100;
      n = n * 10 + (c - '0');
    }
    return std::min(n, 100);
  }
  return HasType(content, "PREF") ? 1 : 101;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char u = Upper(c);
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

std::string QuotedPrintable(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=' && i + 2 < text.size() + 0 && HexDigit(text[i + 1]) >= 0 &&
        HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::optional<std::string> Base64(std::string_view text) {
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=' || c == ' ' || c == '\t') continue;
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// Text of another character set as UTF-8, through the C library's iconv.
std::optional<std::string> ToUtf8(std::string_view text, std::string_view charset) {
  const std::string from(charset);
  iconv_t cd = ::iconv_open("UTF-8", from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  const std::unique_ptr<void, int (*)(iconv_t)> closer(cd, ::iconv_close);
  std::string in(text), out(4 * text.size() + 4, '\0');
  char* in_at = in.data();
  char* out_at = out.data();
  std::size_t in_left = in.size(), out_left = out.size();
  if (::iconv(cd, &in_at, &in_left, &out_at, &out_left) == static_cast<std::size_t>(-1))
    return std::nullopt;
  out.resize(out.size() - out_left);
  return out;
}

// A text value with its escapes resolved; separator: split at unescaped
// separators (';' for the components of N and ADR, ',' for the values of
// a list), else one part.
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

// The lines of a text, at CR LF, LF or CR.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.emplace_back();
    } else {
      lines.back() += text[i];
    }
  }
  return lines;
}

// The parts of a list joined as one text.
std::string Joined(const std::vector<std::string>& parts, std::string_view with) {
  std::string out;
  for (const std::string& part : parts) {
    const std::string_view text = Trimmed(part);
    if (text.empty()) continue;
    if (!out.empty()) out += with;
    out += text;
  }
  return out;
}

// The NOTE's lines that say the service fields, as the export writes them.
struct NoteLabel {
  std::string_view label;
  FieldId field;
};
constexpr NoteLabel kNoteLabels[] = {
    {"PRICE:", FieldId::kPrice}, {"STARTED:", FieldId::kStarted}, {"HOW OFTEN:", FieldId::kOften}};
constexpr FieldId kDescriptions[] = {FieldId::kDescription1, FieldId::kDescription2,
                                     FieldId::kDescription3};
constexpr std::size_t kDescriptionWidth = 60;

// One line of a card's NOTE, with the line of the file it came from.
struct NoteLine {
  std::string text;
  int line;
};

// A piece of a note's text on its way into the description lines.
struct NotePiece {
  std::string text;
  bool continues = false;  // the next piece is the rest of the same line
};

// The lines of a note, each wrapped at its blanks into pieces that fit a
// description line.
std::vector<NotePiece> WrappedPieces(std::span<const NoteLine> lines) {
  std::vector<NotePiece> pieces;
  for (const NoteLine& line : lines) {
    std::string_view rest = Trimmed(line.text);
    while (Characters(rest) > kDescriptionWidth) {
      std::size_t end = 0;
      for (std::size_t i = 0, count = 0; i < rest.size(); ++i) {
        if ((static_cast<unsigned char>(rest[i]) & 0xC0) != 0x80 && ++count > kDescriptionWidth)
          break;
        end = i + 1;
      }
      const std::size_t blank = rest.substr(0, end + 1).rfind(' ');
      const std::size_t cut = blank != std::string_view::npos && blank > 0 ? blank : end;
      pieces.push_back({std::string(Trimmed(rest.substr(0, cut))), true});
      rest = Trimmed(rest.substr(cut));
    }
    pieces.push_back({std::string(rest), false});
  }
  return pieces;
}

// Too many or too long lines for the descriptions: each long line is
// wrapped at its blanks, then the neighbours whose joining is shortest are
// joined (" / " between lines, a blank between the pieces of one) while
// that fits, until three are left. Pieces past the third are what does not
// fit.
std::vector<NotePiece> FlowIntoDescriptions(std::span<const NoteLine> lines) {
  std::vector<NotePiece> pieces = WrappedPieces(lines);
  const auto joined = [](const NotePiece& a, const NotePiece& b) {
    return a.text + (a.continues ? " " : " / ") + b.text;
  };
  while (pieces.size() > std::size(kDescriptions)) {
    std::size_t best = pieces.size();
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
      const std::size_t length = Characters(joined(pieces[i], pieces[i + 1]));
      if (length <= kDescriptionWidth &&
          (best == pieces.size() || length < Characters(joined(pieces[best], pieces[best + 1])))) {
        best = i;
      }
    }
    if (best == pieces.size()) break;
    pieces[best] = {joined(pieces[best], pieces[best + 1]), pieces[best + 1].continues};
    pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(best) + 1);
  }
  return pieces;
}

// The properties that say nothing of the client.
bool SaysNothingOfTheClient(std::string_view name) {
  for (const std::string_view passed :
       {"VERSION", "PRODID", "REV", "KIND", "SOURCE", "CLIENTPIDMAP", "NAME", "PROFILE", "LABEL",
        "X-ABLABEL", "X-ABUID", "X-ABSHOWAS", "X-ABADR"}) {
    if (name == passed) return true;
  }
  return false;
}

bool IsBinary(std::string_view name) {
  return name == "PHOTO" || name == "LOGO" || name == "SOUND" || name == "KEY";
}

// What one card says, gathered up to its END, then made into a record.
class Card {
 public:
  void Start(int line, const ImportOptions& options) {
    *this = Card();
    line_ = line;
    keep_numbers_ = options.keep_numbers;
  }
  int line() const { return line_; }

  // One property.
  void Take(const ContentLine& content) {
    const std::string& name = content.name;
    if (name == "VERSION") {
      const std::string_view version = Trimmed(content.value);
      if (version != "2.1" && version != "3.0" && version != "4.0") {
        Unreadable(content.line, "vCard version " + std::string(version) +
                                     " is not read (only 2.1, 3.0 and 4.0)");
      }
      return;
    }
    if (SaysNothingOfTheClient(name)) return;
    const std::optional<std::string> text = Decoded(content);
    if (!text) return;
    if (name == "FN") {
      if (fn_.text.empty()) {
        fn_ = {std::string(Trimmed(Unescape(*text).front())), content.line, "FN", true, {}};
      } else {
        Drop(content, "is a second name: a client has one", Unescape(*text).front());
      }
    } else if (name == "N") {
      n_ = Unescape(*text, ';');
      n_line_ = content.line;
    } else if (name == "ORG") {
      org_.push_back({Joined(Unescape(*text, ';'), ", "), content.line, "ORG", true, {}});
    } else if (name == "UID") {
      const std::string uid = Unescape(*text).front();
      if (uid.starts_with(kUidPrefix)) {
        number_ = {uid.substr(kUidPrefix.size()), content.line, "UID", true, {}};
      }
    } else if (name == "TEL") {
      std::string number(Trimmed(Unescape(*text).front()));
      if (StartsWithIgnoringCase(number, "tel:")) number.erase(0, 4);
      // A phone program's "1-555-0100;ext=22" keeps its extension.
      if (const std::size_t ext = number.find(";ext="); ext != std::string::npos) {
        number.replace(ext, 5, " x");
      }
      phones_.push_back(
          {{number, content.line, "TEL", true, {}}, Preference(content), Rank(content)});
    } else if (name == "ADR") {
      addresses_.push_back({Unescape(*text, ';'), content.line, Preference(content)});
    } else if (name == "NOTE") {
      for (std::string& line : Lines(Unescape(*text).front())) {
        note_.push_back({std::move(line), content.line});
      }
    } else if (name.starts_with("X-") || !IsBinary(name)) {
      Drop(content, "has no field in a client record", Unescape(*text).front());
    } else {
      Drop(content, "has no field in a client record", "");
    }
  }

  void Unreadable(int line, std::string why) {
    if (!record_.unreadable) record_.unreadable = TableError{line, std::move(why)};
  }

  // The record, once END:VCARD is reached.
  ImportRecord& Finish() {
    record_.line = line_;
    Name();
    Phone();
    Address();
    Note();
    if (keep_numbers_) {
      if (number_.given) {
        record_.values[FieldId::kNumber] = number_;
      } else {
        Unreadable(line_,
                   "--keep-numbers: the card has no UID of a darodu client (darodu-client-N)");
      }
    }
    return record_;
  }

 private:
  struct Phone {
    ImportValue value;
    int preference;
    int rank;
  };
  struct Address {
    std::vector<std::string> parts;
    int line;
    int preference;
  };
  // The value of a property as UTF-8, its encoding and character set undone;
  // nullopt (and the property dropped) when that cannot be done.
  std::optional<std::string> Decoded(const ContentLine& content) {
    std::string text(content.value);
    if (const auto encoding = Param(content, "ENCODING")) {
      const std::string upper = UpperCase(*encoding);
      if (upper == "QUOTED-PRINTABLE") {
        text = QuotedPrintable(text);
      } else if (upper == "B" || upper == "BASE64") {
        if (IsBinary(content.name)) {
          Drop(content, "has no field in a client record", "");
          return std::nullopt;
        }
        std::optional<std::string> decoded = Base64(text);
        if (!decoded) {
          Drop(content, "is not base64 as its ENCODING says", "");
          return std::nullopt;
        }
        text = std::move(*decoded);
      } else if (upper != "8BIT" && upper != "7BIT") {
        Drop(content, "is in the encoding " + std::string(*encoding) + ", which is not read", "");
        return std::nullopt;
      }
    }
    if (const auto charset = Param(content, "CHARSET")) {
      const std::string upper = UpperCase(*charset);
      if (upper != "UTF-8" && upper != "US-ASCII") {
        std::optional<std::string> converted = ToUtf8(text, *charset);
        if (!converted) {
          Drop(content, "cannot be read in the character set " + std::string(*charset), "");
          return std::nullopt;
        }
        text = std::move(*converted);
      }
    }
    return text;
  }

  void Drop(const ContentLine& content, std::string problem, std::string_view value) {
    record_.fittings.push_back(
        {content.line, content.name, std::move(problem), Shown(value), true, {}});
  }
  void Drop(const ImportValue& value, std::string problem) {
    record_.fittings.push_back(
        {value.line, value.from, std::move(problem), Shown(value.text), true, {}});
  }

  // A phone's kind: work, then voice (a TEL of no kind is one), then cell,
  // then the others (fax, pager, ...).
  static int Rank(const ContentLine& content) {
    if (HasType(content, "WORK")) return 0;
    if (HasType(content, "VOICE")) return 1;
    if (HasType(content, "CELL")) return 2;
    for (const std::string_view other :
         {"FAX", "PAGER", "TEXT", "TEXTPHONE", "VIDEO", "MSG", "MODEM", "BBS", "ISDN"}) {
      if (HasType(content, other)) return 3;
    }
    return 1;
  }

  void Name() {
    ImportValue& name = record_.values[FieldId::kName];
    if (!fn_.text.empty()) {
      name = fn_;
    } else if (!n_.empty()) {
      // family; given; additional; prefixes; suffixes, said given name first.
      n_.resize(std::max<std::size_t>(n_.size(), 5));
      std::string said;
      for (const std::size_t part : {3u, 1u, 2u, 0u, 4u}) {
        const std::string joined = Joined(Unescape(n_[part], ','), " ");
        if (joined.empty()) continue;
        if (!said.empty()) said += ' ';
        said += joined;
      }
      name = {said, n_line_, "N", true, {}};
    }
    for (ImportValue& org : org_) {
      if (name.text.empty() && !org.text.empty()) {
        name = org;
        name.from = "ORG";
      } else if (!org.text.empty()) {
        Drop(org, "has no field in a client record");
      }
    }
    if (name.text.empty()) Unreadable(line_, "the card has no name (FN, N or ORG)");
  }

  // The most preferred phone that fits the field (or can be fitted), else
  // the most preferred.
  void Phone() {
    if (phones_.empty()) return;
    std::vector<const struct Phone*> order;
    for (const struct Phone& phone : phones_) order.push_back(&phone);
    std::stable_sort(order.begin(), order.end(), [](const struct Phone* a, const struct Phone* b) {
      return a->preference != b->preference ? a->preference < b->preference : a->rank < b->rank;
    });
    const std::size_t width = clients::Field(FieldId::kPhone).width;
    const auto fits = [&](const struct Phone* phone) {
      return Characters(phone->value.text) <= width || FitPhone(phone->value.text, width);
    };
    const auto found = std::find_if(order.begin(), order.end(), fits);
    const struct Phone* kept = found != order.end() ? *found : order.front();
    record_.values[FieldId::kPhone] = kept->value;
    for (const struct Phone& other : phones_) {
      if (&other == kept) continue;
      Drop(other.value,
           "is a second phone number: a client has one (\"" + kept->value.text + "\" is kept)");
    }
  }

  void Address() {
    if (addresses_.empty()) return;
    const auto kept = std::min_element(addresses_.begin(), addresses_.end(),
                                       [](const struct Address& a, const struct Address& b) {
                                         return a.preference < b.preference;
                                       });
    for (const struct Address& other : addresses_) {
      if (&other == &*kept) continue;
      Drop({Joined(other.parts, ", "), other.line, "ADR", true, {}},
           "is a second address: a client has one");
    }
    std::vector<std::string> parts = kept->parts;
    parts.resize(std::max<std::size_t>(parts.size(), 7));
    // Each part may be a list (4.0), a street of several lines too.
    const auto part = [&](std::size_t i, std::string_view from) {
      std::string text = Joined(Unescape(parts[i], ','), ", ");
      std::string lines;
      for (const std::string& line : Lines(text)) {
        const std::string_view trimmed = Trimmed(line);
        if (trimmed.empty()) continue;
        if (!lines.empty()) lines += ", ";
        lines += trimmed;
      }
      return ImportValue{lines, kept->line, std::string(from), !lines.empty(), {}};
    };
    // post office box; extended address; street; locality; region; postal
    // code; country
    const ImportValue box = part(0, "ADR post office box");
    const ImportValue extended = part(1, "ADR extended address");
    ImportValue street = part(2, "ADR street");
    ImportValue city = part(3, "ADR locality");
    const ImportValue region = part(4, "ADR region");
    const ImportValue code = part(5, "ADR postal code");
    const ImportValue country = part(6, "ADR country");
    // The street, then what else of it fits beside it.
    const std::size_t street_width = clients::Field(FieldId::kStreet).width;
    for (const ImportValue* more : {&extended, &box}) {
      if (!more->given) continue;
      if (!street.given) {
        street = *more;
      } else if (Characters(street.text) + 2 + Characters(more->text) <= street_width) {
        street.text += ", " + more->text;
      } else {
        Drop(*more, "does not fit in StreetAddress (" + std::to_string(street_width) +
                        " characters) beside the street");
      }
    }
    const std::size_t city_width = clients::Field(FieldId::kCity).width;
    if (region.given) {
      if (!city.given) {
        city = region;
      } else if (Characters(city.text) + 2 + Characters(region.text) <= city_width) {
        city.text += ", " + region.text;
      } else {
        Drop(region, "does not fit in City (" + std::to_string(city_width) +
                         " characters) beside the city");
      }
    }
    if (country.given) Drop(country, "has no field in a client record");
    if (street.given) record_.values[FieldId::kStreet] = street;
    if (city.given) record_.values[FieldId::kCity] = city;
    if (code.given) record_.values[FieldId::kZip] = code;
  }

  // The labelled lines to their fields; the others are the descriptions,
  // one a line, or where they are more or longer than three lines of 60
  // characters, their words flowed over the three.
  void Note() {
    std::vector<NoteLine> lines;
    for (NoteLine& line : note_) {
      const auto label = std::find_if(
          std::begin(kNoteLabels), std::end(kNoteLabels),
          [&](const NoteLabel& l) { return StartsWithIgnoringCase(line.text, l.label); });
      if (label != std::end(kNoteLabels) && !record_.values[label->field].given) {
        record_.values[label->field] = {
            std::string(Trimmed(std::string_view(line.text).substr(label->label.size()))),
            line.line,
            "NOTE " + std::string(label->label.substr(0, label->label.size() - 1)),
            true,
            {}};
        continue;
      }
      lines.push_back(std::move(line));
    }
    while (!lines.empty() && Trimmed(lines.back().text).empty()) lines.pop_back();
    if (lines.empty()) return;
    const bool fits = lines.size() <= std::size(kDescriptions) &&
                      std::all_of(lines.begin(), lines.end(), [](const NoteLine& line) {
                        return Characters(line.text) <= kDescriptionWidth;
                      });
    if (fits) {
      for (std::size_t i = 0; i < lines.size(); ++i) {
        record_.values[kDescriptions[i]] = {lines[i].text, lines[i].line, "NOTE", true, {}};
      }
      return;
    }
    std::vector<NotePiece> pieces = FlowIntoDescriptions(lines);
    const int at = lines.front().line;
    std::string result, rest;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i < std::size(kDescriptions)) {
        record_.values[kDescriptions[i]] = {pieces[i].text, at, "NOTE", true, {}};
        result += (i > 0 ? " | " : "") + pieces[i].text;
      } else {
        rest += (rest.empty() ? "" : " / ") + pieces[i].text;
      }
    }
    // Said once for the note; the fields' own fitting has nothing left to do.
    record_.fittings.push_back({at, "NOTE",
                                "has more than three lines of " +
                                    std::to_string(kDescriptionWidth) +
                                    " characters for the descriptions",
                                "", false, result});
    if (!rest.empty()) {
      record_.fittings.push_back(
          {at, "NOTE", "goes on past the three description lines", Shown(rest), true, {}});
    }
  }

  ImportRecord record_;
  int line_ = 0;
  bool keep_numbers_ = false;
  ImportValue fn_, number_;
  std::vector<std::string> n_;
  int n_line_ = 0;
  std::vector<ImportValue> org_;
  std::vector<struct Phone> phones_;
  std::vector<struct Address> addresses_;
  std::vector<NoteLine> note_;
};

// The logical lines of the input, read through its buffer.
class LineReader {
 public:
  explicit LineReader(ImportInput& input) : input_(input) {
    if (Fill(3) && input_.Data().starts_with("\xEF\xBB\xBF")) input_.Take(3);
  }

  // The next logical line, unfolded, and the number of its first line;
  // false at the end.
  bool Next(std::string& text, int& line) {
    std::string_view physical;
    if (!Physical(physical)) return false;
    line = number_;
    text.assign(physical);
    for (;;) {
      // Quoted-printable text ends a line with "=" where it goes on.
      const bool soft = text.ends_with('=') && IsQuotedPrintable(text);
      if (!Fill(1)) return true;
      const char first = input_.Data().front();
      const bool folded = first == ' ' || first == '\t';
      if (!folded && !soft) return true;
      if (!Physical(physical)) return true;
      if (soft) text.pop_back();
      text.append(folded ? physical.substr(1) : physical);
    }
  }

 private:
  // At least n bytes in the buffer, unless the input ends first.
  bool Fill(std::size_t n) {
    while (input_.Data().size() < n) {
      if (!input_.ReadMore()) return !input_.Data().empty();
    }
    return true;
  }

  // The next physical line without its end; a view into the buffer, valid
  // until it reads more.
  bool Physical(std::string_view& line) {
    std::size_t from = 0;
    for (;;) {
      const std::string_view data = input_.Data();
      const std::size_t end = data.find_first_of("\r\n", from);
      // A CR last in the buffer may be the first half of CR LF.
      if (end != std::string_view::npos && (data[end] == '\n' || end + 1 < data.size())) {
        const std::size_t ending = data[end] == '\r' && data[end + 1] == '\n' ? 2 : 1;
        line = data.substr(0, end);
        input_.Take(end + ending);
        ++number_;
        return true;
      }
      from = end != std::string_view::npos ? end : data.size();
      if (!input_.ReadMore()) {
        const std::string_view rest = input_.Data();
        if (rest.empty()) return false;
        line = rest.substr(0, rest.ends_with('\r') ? rest.size() - 1 : rest.size());
        input_.Take(rest.size());
        ++number_;
        return true;
      }
    }
  }

  static bool IsQuotedPrintable(std::string_view text) {
    const std::size_t colon = text.find(':');
    const std::string head = UpperCase(text.substr(0, colon));
    return head.find("QUOTED-PRINTABLE") != std::string::npos;
  }

  ImportInput& input_;
  int number_ = 0;
};

}  // namespace

std::optional<TableError> ReadVcards(ImportInput& input, const ImportOptions& options,
                                     const RecordSink& sink) {
  LineReader lines(input);
  std::string text;
  int line = 0;
  Card card;
  bool in_card = false;
  ContentLine content;
  const auto stray = [&](int at, std::string why) {
    ImportRecord record;
    record.line = at;
    record.unreadable = TableError{at, std::move(why)};
    sink(record);
  };
  while (lines.Next(text, line)) {
    if (Trimmed(text).empty()) continue;
    content.line = line;
    if (!SplitContentLine(text, content)) {
      if (in_card) {
        card.Unreadable(line, "not a vCard line (NAME:VALUE)");
      } else {
        stray(line, "text outside a card (BEGIN:VCARD ... END:VCARD)");
      }
      continue;
    }
    const bool begin =
        content.name == "BEGIN" && EqualsIgnoringCase(Trimmed(content.value), "VCARD");
    const bool end = content.name == "END" && EqualsIgnoringCase(Trimmed(content.value), "VCARD");
    if (begin) {
      if (in_card) {
        card.Unreadable(
            card.line(),
            "the card is never ended (END:VCARD): another begins on line " + std::to_string(line));
        sink(card.Finish());
      }
      card.Start(line, options);
      in_card = true;
      continue;
    }
    if (!in_card) {
      stray(line, "text outside a card (BEGIN:VCARD ... END:VCARD)");
      continue;
    }
    if (end) {
      sink(card.Finish());
      in_card = false;
      continue;
    }
    card.Take(content);
  }
  if (in_card) {
    card.Unreadable(card.line(), "the card is never ended (END:VCARD)");
    sink(card.Finish());
  }
  return std::nullopt;
}

}  // namespace clientdat
