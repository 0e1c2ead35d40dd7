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
//
// A full file of cards is read at about the pace of its bytes: a line that
// is one physical line, as nearly every line is, is looked at where it lies
// in the input's buffer, and only a folded one is put together apart. What
// a card keeps of its lines goes into one text of its own, by place, and
// that text, the card's lists and the record it makes keep their room from
// one card to the next, so that a card of the usual properties allocates
// nothing.
#include <iconv.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clientdat/fitting.h"
#include "clientdat/vcard.h"
#include "clientdat/words.h"
#include "clients/client.h"

namespace clientdat {
namespace {

using clients::FieldId;

constexpr std::string_view kUidPrefix = "darodu-client-";

constexpr char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// text in upper case into out, whose room is used again.
void AssignUpperCase(std::string& out, std::string_view text) {
  out.assign(text);
  std::transform(out.begin(), out.end(), out.begin(), Upper);
}

std::string UpperCase(std::string_view text) {
  std::string out;
  AssignUpperCase(out, text);
  return out;
}

// Whether text is upper, ignoring the case of ASCII letters. Pre: upper
// is in upper case, as every name and label compared is.
bool IsUpperOf(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < upper.size(); ++i) {
    if (Upper(text[i]) != upper[i]) return false;
  }
  return true;
}

bool StartsWithUpper(std::string_view text, std::string_view upper) {
  return text.size() >= upper.size() && IsUpperOf(text.substr(0, upper.size()), upper);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view text) {
  // Nearly every text is trimmed already.
  if (text.empty() || (!IsBlank(text.front()) && !IsBlank(text.back()))) return text;
  std::size_t first = 0, last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

// Calls found(at) for each place of the byte a or b in text, in order,
// until it returns false; sixteen bytes a step, the last step of a text of
// sixteen bytes or more read whole (overlapping the one before it).
template <typename Found>
void ForEachOf(std::string_view text, char a, char b, Found found) {
  const words::Bytes16 first = words::Splat(static_cast<std::int8_t>(a));
  const words::Bytes16 second = words::Splat(static_cast<std::int8_t>(b));
  const auto step = [&](std::size_t start, std::uint32_t lanes) {
    const words::Bytes16 bytes = words::Load16(text.data() + start);
    std::uint32_t mask = words::MaskOf((bytes == first) | (bytes == second)) & lanes;
    for (; mask != 0; mask &= mask - 1) {
      if (!found(start + static_cast<std::size_t>(std::countr_zero(mask)))) return false;
    }
    return true;
  };
  std::size_t at = 0;
  for (; at + 16 <= text.size(); at += 16) {
    if (!step(at, 0xFFFF)) return;
  }
  if (at == text.size()) return;
  if (text.size() >= 16) {
    const std::size_t last = text.size() - 16;
    step(last, 0xFFFFu << (at - last));
    return;
  }
  for (; at < text.size(); ++at) {
    if ((text[at] == a || text[at] == b) && !found(at)) return;
  }
}

// The first of the bytes a and b in text from `from` on; npos when there is
// none.
std::size_t FindEither(std::string_view text, std::size_t from, char a, char b) {
  const words::Bytes16 first = words::Splat(static_cast<std::int8_t>(a));
  const words::Bytes16 second = words::Splat(static_cast<std::int8_t>(b));
  const auto step = [&](std::size_t start) {
    const words::Bytes16 bytes = words::Load16(text.data() + start);
    return words::MaskOf((bytes == first) | (bytes == second));
  };
  std::size_t at = from;
  for (; at + 16 <= text.size(); at += 16) {
    if (const std::uint32_t mask = step(at))
      return at + static_cast<std::size_t>(std::countr_zero(mask));
  }
  if (at < text.size() && text.size() >= 16) {
    const std::size_t last = text.size() - 16;
    const std::uint32_t mask = step(last) & (0xFFFFu << (at - last));
    return mask != 0 ? last + static_cast<std::size_t>(std::countr_zero(mask))
                     : std::string_view::npos;
  }
  for (; at < text.size(); ++at) {
    if (text[at] == a || text[at] == b) return at;
  }
  return std::string_view::npos;
}

// A text value with its escapes resolved, appended to out; separator:
// split(out.size()) is called at each unescaped one (';' for the
// components of N and ADR, ',' for the values of a list; '\0': none).
template <typename Split>
void AppendUnescaped(std::string_view value, char separator, std::string& out, Split split) {
  const char splits = separator != '\0' ? separator : '\\';
  std::size_t plain = 0;  // the first byte of value not yet appended
  ForEachOf(value, '\\', splits, [&](std::size_t at) {
    // The byte after a backslash is itself.
    if (at < plain) return true;
    if (value[at] == '\\' && at + 1 == value.size()) return false;  // a backslash last stays
    out.append(value.substr(plain, at - plain));
    plain = at + 1;
    if (value[at] != '\\') {
      split(out.size());
      return true;
    }
    const char next = value[at + 1];
    out += (next == 'n' || next == 'N') ? '\n' : next;
    plain = at + 2;
    return true;
  });
  out.append(value.substr(plain));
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

// What a card does with a property, by its name.
enum class Property {
  kBegin,
  kEnd,
  kVersion,
  kPassed,
  kFn,
  kN,
  kOrg,
  kUid,
  kTel,
  kAdr,
  kNote,
  kOther
};

struct NamedProperty {
  std::string_view name;
  Property property;
};

// The properties a card maps, those of every card first, then those that
// say nothing of the client.
constexpr NamedProperty kNamedProperties[] = {{"BEGIN", Property::kBegin},
                                              {"END", Property::kEnd},
                                              {"FN", Property::kFn},
                                              {"N", Property::kN},
                                              {"UID", Property::kUid},
                                              {"ADR", Property::kAdr},
                                              {"TEL", Property::kTel},
                                              {"NOTE", Property::kNote},
                                              {"VERSION", Property::kVersion},
                                              {"ORG", Property::kOrg},
                                              {"PRODID", Property::kPassed},
                                              {"REV", Property::kPassed},
                                              {"KIND", Property::kPassed},
                                              {"SOURCE", Property::kPassed},
                                              {"CLIENTPIDMAP", Property::kPassed},
                                              {"NAME", Property::kPassed},
                                              {"PROFILE", Property::kPassed},
                                              {"LABEL", Property::kPassed},
                                              {"X-ABLABEL", Property::kPassed},
                                              {"X-ABUID", Property::kPassed},
                                              {"X-ABSHOWAS", Property::kPassed},
                                              {"X-ABADR", Property::kPassed}};

// kNamedProperties by a hash of a name's first eight bytes in upper case
// (zeros after a shorter one), read as a word: each name has a slot of its
// own, so that a line's name is compared with one name at most.
constexpr std::uint64_t NameWord(std::string_view name) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < name.size() && i < 8; ++i)
    word |= std::uint64_t{static_cast<std::uint8_t>(Upper(name[i]))} << (8 * i);
  return word;
}
constexpr int kNameBits = 6;
constexpr std::size_t NameSlot(std::uint64_t word, std::uint64_t multiplier) {
  return static_cast<std::size_t>((word * multiplier) >> (64 - kNameBits));
}
// The first multiplier of a fixed sequence that gives each name a slot of
// its own.
constexpr std::uint64_t kNameMultiplier = [] {
  for (std::uint64_t seed = 1;; ++seed) {
    // splitmix64's finisher, for multipliers with well mixed bits.
    std::uint64_t m = seed * 0x9E3779B97F4A7C15u;
    m = (m ^ (m >> 30)) * 0xBF58476D1CE4E5B9u;
    m = ((m ^ (m >> 27)) * 0x94D049BB133111EBu) | 1;
    std::array<bool, std::size_t{1} << kNameBits> taken{};
    bool apart = true;
    for (const NamedProperty& named : kNamedProperties) {
      bool& slot = taken[NameSlot(NameWord(named.name), m)];
      apart = apart && !slot;
      slot = true;
    }
    if (apart) return m;
  }
}();
// Each slot: the index + 1 of the name there, or 0.
constexpr auto kNameTable = [] {
  std::array<std::uint8_t, std::size_t{1} << kNameBits> table{};
  for (std::size_t i = 0; i < std::size(kNamedProperties); ++i) {
    table[NameSlot(NameWord(kNamedProperties[i].name), kNameMultiplier)] =
        static_cast<std::uint8_t>(i + 1);
  }
  return table;
}();

bool IsBinary(std::string_view name) {
  return name == "PHOTO" || name == "LOGO" || name == "SOUND" || name == "KEY";
}

// One content line: [group.]NAME;PARAM=VALUE...:VALUE, unfolded. Its
// texts keep their room from one line to the next.
struct ContentLine {
  // A parameter, as views of the line where it can be.
  struct Param {
    // As written, trimmed (compared ignoring case); "ENCODING" or "TYPE"
    // for vCard 2.1's bare ones.
    std::string_view key;
    bool quoted = false;       // the value had double quotes, taken out in unquoted
    std::string_view written;  // else the value as written
    std::string unquoted;
    std::string_view value() const { return quoted ? std::string_view(unquoted) : written; }
  };
  int line = 0;
  Property property = Property::kOther;
  // Upper case, without its group: the name in kNamedProperties, else
  // other_name.
  std::string_view name;
  std::string other_name;
  std::vector<Param> params;  // the first param_count are the line's
  std::size_t param_count = 0;
  std::string_view value;  // as written: encoded, escaped

  std::span<const Param> Params() const { return {params.data(), param_count}; }
  Param& NewParam() {
    if (param_count == params.size()) params.emplace_back();
    return params[param_count++];
  }
};

// A parameter of the head (what is before the value), as vCard 2.1's bare
// types and encodings too are written.
void TakeParam(std::string_view part, ContentLine& content) {
  ContentLine::Param& param = content.NewParam();
  const std::size_t equals = part.find('=');
  if (equals == std::string_view::npos) {
    // vCard 2.1 writes a bare type ("TEL;WORK:") or encoding.
    param.written = Trimmed(part);
    param.quoted = false;
    const bool encoding = IsUpperOf(param.written, "QUOTED-PRINTABLE") ||
                          IsUpperOf(param.written, "BASE64") || IsUpperOf(param.written, "8BIT");
    param.key = encoding ? "ENCODING" : "TYPE";
    return;
  }
  param.key = Trimmed(part.substr(0, equals));
  const std::string_view value = part.substr(equals + 1);
  param.quoted = value.find('"') != std::string_view::npos;
  if (!param.quoted) {
    param.written = value;
    return;
  }
  param.unquoted.assign(value);
  std::erase(param.unquoted, '"');
}

// Where the value starts: after the first colon outside a quoted
// parameter value; npos when there is none.
std::size_t ValueColon(std::string_view text) {
  std::size_t at = FindEither(text, 0, ':', '"');
  // Nearly always a colon, with no quote before it.
  if (at == std::string_view::npos || text[at] == ':') return at;
  bool quoted = false;
  for (; at < text.size(); ++at) {
    if (text[at] == '"') quoted = !quoted;
    if (text[at] == ':' && !quoted) return at;
  }
  return std::string_view::npos;
}

// The property of a name as written, and its name in upper case. Pre:
// name is not empty.
void Name(std::string_view name, ContentLine& content) {
  if (const std::uint8_t at = kNameTable[NameSlot(NameWord(name), kNameMultiplier)]; at != 0) {
    const NamedProperty& named = kNamedProperties[at - 1];
    if (IsUpperOf(name, named.name)) {
      content.property = named.property;
      content.name = named.name;
      return;
    }
  }
  content.property = Property::kOther;
  AssignUpperCase(content.other_name, name);
  content.name = content.other_name;
}

// The parameters of a head after its name (head: from the first ';' after
// the name), each split at a ';' outside a quoted value.
void TakeParams(std::string_view params, ContentLine& content) {
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t at = 0;; ++at) {
    at = std::min(FindEither(params, at, ';', '"'), params.size());
    if (at < params.size() && params[at] == '"') {
      quoted = !quoted;
      continue;
    }
    if (quoted && at < params.size()) continue;
    TakeParam(params.substr(start, at - start), content);
    if (at == params.size()) return;
    start = at + 1;
  }
}

// Lines may be read this many bytes from their start (LineReader's).
constexpr std::size_t kReadable = 16;

// The names of kNamedProperties, each as kReadable bytes, zeros after it.
constexpr auto kNamePatterns = [] {
  std::array<std::array<char, kReadable>, std::size(kNamedProperties)> patterns{};
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    const std::string_view name = kNamedProperties[i].name;
    for (std::size_t k = 0; k < name.size() && k < kReadable; ++k) patterns[i][k] = name[k];
  }
  return patterns;
}();

// A line whose name (no group) ends within its first kReadable bytes, as
// nearly every line's does, looked at those bytes at once: true once it is
// split; false for any other line, which SplitContentLine reads the
// general way. Pre: kReadable bytes may be read from text's start.
bool SplitPlainLine(std::string_view text, ContentLine& content) {
  using words::Splat;
  const words::Bytes16 bytes = words::Load16(text.data());
  std::uint32_t specials = words::MaskOf((bytes == Splat(':')) | (bytes == Splat(';')) |
                                         (bytes == Splat('.')) | (bytes == Splat('"')));
  if (text.size() < kReadable) specials &= (std::uint32_t{1} << text.size()) - 1;
  if (specials == 0) return false;
  const auto end = static_cast<std::size_t>(std::countr_zero(specials));
  const char stop = text[end];
  if (end == 0 || (stop != ':' && stop != ';')) return false;
  const std::string_view name = text.substr(0, end);
  // The name's bytes in upper case, zeros after it, against the name of
  // its slot.
  constexpr words::Bytes16 kLane = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const words::Bytes16 lower = (bytes >= Splat('a')) & (bytes <= Splat('z'));
  const words::Bytes16 upper =
      (bytes - (lower & Splat(0x20))) & (kLane < Splat(static_cast<std::int8_t>(end)));
  content.property = Property::kOther;
  const std::uint64_t word = std::bit_cast<std::array<std::uint64_t, 2>>(upper)[0];
  if (const std::uint8_t at = kNameTable[NameSlot(word, kNameMultiplier)]; at != 0) {
    const std::size_t i = at - 1u;
    if (kNamedProperties[i].name.size() == end &&
        words::MaskOf(upper == words::Load16(kNamePatterns[i].data())) == 0xFFFF) {
      content.property = kNamedProperties[i].property;
      content.name = kNamedProperties[i].name;
    }
  }
  if (content.property == Property::kOther) {
    AssignUpperCase(content.other_name, name);
    content.name = content.other_name;
  }
  content.param_count = 0;
  if (stop == ':') {
    content.value = text.substr(end + 1);
    return true;
  }
  const std::size_t colon = ValueColon(text);
  if (colon == std::string_view::npos) return false;
  content.value = text.substr(colon + 1);
  TakeParams(text.substr(end + 1, colon - end - 1), content);
  return true;
}

bool SplitContentLine(std::string_view text, ContentLine& content) {
  if (SplitPlainLine(text, content)) return true;
  const std::size_t colon = ValueColon(text);
  if (colon == std::string_view::npos) return false;
  content.value = text.substr(colon + 1);
  const std::string_view head = text.substr(0, colon);
  content.param_count = 0;
  // The name: up to the first ';' outside a quoted value.
  bool quoted = false;
  std::size_t end = 0;
  for (; end < head.size() && (head[end] != ';' || quoted); ++end) {
    if (head[end] == '"') quoted = !quoted;
  }
  std::string_view name = head.substr(0, end);
  if (const std::size_t dot = name.find('.'); dot != std::string_view::npos)
    name.remove_prefix(dot + 1);
  if (name.empty()) return false;
  Name(name, content);
  if (end < head.size()) TakeParams(head.substr(end + 1), content);
  return true;
}

// The value of the first parameter of this name (in upper case).
std::optional<std::string_view> Param(const ContentLine& content, std::string_view name) {
  for (const ContentLine::Param& param : content.Params()) {
    if (IsUpperOf(param.key, name)) return param.value();
  }
  return std::nullopt;
}

// Whether TYPE (in any of its forms and lists) includes type.
bool HasType(const ContentLine& content, std::string_view type) {
  for (const ContentLine::Param& param : content.Params()) {
    if (!IsUpperOf(param.key, "TYPE")) continue;
    std::string_view rest = param.value();
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      if (IsUpperOf(Trimmed(rest.substr(0, comma)), type)) return true;
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  return false;
}

// How preferred a property is: PREF=1 (4.0; lower is more preferred) or
// TYPE=PREF (3.0, and 2.1's bare PREF) before those without.
int Preference(const ContentLine& content) {
  if (content.param_count == 0) return 101;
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

// Where a text kept in a Texts lies in it: by place rather than by
// pointer, so that it stays good as the text grows.
struct Span {
  std::size_t at = 0;
  std::size_t size = 0;
};

// Texts kept end to end in one string, whose room stays when it is
// cleared.
class Texts {
 public:
  void clear() { text_.clear(); }
  std::string_view operator[](Span span) const { return {text_.data() + span.at, span.size}; }
  // What is appended from now on is one text: Since(Mark()).
  std::size_t Mark() const { return text_.size(); }
  Span Since(std::size_t mark) const { return {mark, text_.size() - mark}; }
  void Append(std::string_view text) { text_.append(text); }
  Span Keep(std::string_view text) {
    const std::size_t mark = Mark();
    Append(text);
    return Since(mark);
  }
  // A text value with its escapes resolved, appended, and the span of each
  // part to parts: split at unescaped separators (AppendUnescaped).
  void AppendUnescaped(std::string_view value, char separator, std::vector<Span>& parts) {
    // Nearly every value has no escape: it is kept whole, and its parts
    // found where they lie, in one look at it.
    const std::size_t mark = Mark();
    const std::size_t parts_before = parts.size();
    text_.append(value);
    std::size_t start = mark;
    bool escaped = false;
    ForEachOf(value, '\\', separator != '\0' ? separator : '\\', [&](std::size_t at) {
      escaped = value[at] == '\\';
      if (escaped) return false;
      parts.push_back({start, mark + at - start});
      start = mark + at + 1;
      return true;
    });
    if (!escaped) {
      parts.push_back(Since(start));
      return;
    }
    text_.resize(mark);
    parts.resize(parts_before);
    start = mark;
    clientdat::AppendUnescaped(value, separator, text_, [&](std::size_t end) {
      parts.push_back({start, end - start});
      start = end;
    });
    parts.push_back(Since(start));
  }

 private:
  std::string text_;
};

// The parts of a list, each trimmed, the empty ones left out, joined with
// `with` into out.
void Join(const Texts& texts, std::span<const Span> parts, std::string_view with,
          std::string& out) {
  out.clear();
  for (const Span part : parts) {
    const std::string_view text = Trimmed(texts[part]);
    if (text.empty()) continue;
    if (!out.empty()) out += with;
    out += text;
  }
}

// Whether the components of a value (N's, ADR's) are each one plain text:
// the value has no escape and no comma, so that no component is a list,
// and (lines) no line end that a decoded value may hold.
bool IsPlainList(std::string_view value, bool lines) {
  return FindEither(value, 0, '\\', ',') == std::string_view::npos &&
         (!lines || FindEither(value, 0, '\r', '\n') == std::string_view::npos);
}

// Calls each(line) for the lines of a text, at CR LF, LF or CR: at least
// one, and an empty one after a last line end.
template <typename Each>
void ForEachLine(std::string_view text, Each each) {
  std::size_t start = 0;
  for (std::size_t at; (at = FindEither(text, start, '\r', '\n')) != std::string_view::npos;) {
    each(text.substr(start, at - start));
    start = at + (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1);
  }
  each(text.substr(start));
}

// The NOTE's lines that say the service fields, as the export writes them.
struct NoteLabel {
  std::string_view label;
  FieldId field;
  std::string_view from;  // as a report names it
};
constexpr NoteLabel kNoteLabels[] = {{"PRICE:", FieldId::kPrice, "NOTE PRICE"},
                                     {"STARTED:", FieldId::kStarted, "NOTE STARTED"},
                                     {"HOW OFTEN:", FieldId::kOften, "NOTE HOW OFTEN"}};
// The label a line of a note starts with, or nullptr; its first letter
// tells most lines from the labels.
const NoteLabel* LabelOf(std::string_view line) {
  if (line.empty()) return nullptr;
  const char first = Upper(line[0]);
  for (const NoteLabel& label : kNoteLabels) {
    if (first == label.label[0] && StartsWithUpper(line, label.label)) return &label;
  }
  return nullptr;
}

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

// What one card says, gathered up to its END, then made into a record.
// What it keeps of each line is copied into its texts_, as the line itself
// lasts only until the next is read.
class Card {
 public:
  void Start(int line, const ImportOptions& options) {
    line_ = line;
    keep_numbers_ = options.keep_numbers;
    record_.line = 0;
    // Each value's `from` stays until Finish, for Set to compare; its text
    // is always the view Set gives.
    for (ImportValue& value : record_.values) {
      value.view = {};
      value.line = 0;
      value.given = false;
    }
    record_.fittings.clear();
    record_.unreadable.reset();
    texts_.clear();
    fn_ = {};
    number_ = {};
    n_ = {};
    org_.clear();
    phones_.clear();
    addresses_.clear();
    address_parts_.clear();
    note_.clear();
  }
  int line() const { return line_; }

  // One property.
  void Take(const ContentLine& content) {
    const Property property = content.property;
    if (property == Property::kVersion) {
      const std::string_view version = Trimmed(content.value);
      if (version != "2.1" && version != "3.0" && version != "4.0") {
        Unreadable(content.line, "vCard version " + std::string(version) +
                                     " is not read (only 2.1, 3.0 and 4.0)");
      }
      return;
    }
    if (property == Property::kPassed) return;
    const std::optional<std::string_view> text = Decoded(content);
    if (!text) return;
    switch (property) {
      case Property::kFn: return TakeName(content, Unescaped(*text));
      case Property::kN:
        // Its components are wanted only for a card without FN.
        n_ = {texts_.Keep(*text), content.line, true};
        return;
      case Property::kOrg: {
        list_.clear();
        list_parts_.clear();
        list_.AppendUnescaped(*text, ';', list_parts_);
        Join(list_, list_parts_, ", ", joined_);
        org_.push_back({texts_.Keep(joined_), content.line, true});
        return;
      }
      case Property::kUid:
        if (const std::string_view uid = Unescaped(*text); uid.starts_with(kUidPrefix))
          number_ = {texts_.Keep(uid.substr(kUidPrefix.size())), content.line, true};
        return;
      case Property::kTel: return TakePhone(content, Unescaped(*text));
      case Property::kAdr: {
        const std::size_t first = address_parts_.size();
        texts_.AppendUnescaped(*text, ';', address_parts_);
        addresses_.push_back({first, address_parts_.size() - first, content.line,
                              Preference(content), IsPlainList(*text, IsDecoded(content, *text))});
        return;
      }
      case Property::kNote: return TakeNote(content, *text);
      default: break;
    }
    if (content.name.starts_with("X-") || !IsBinary(content.name)) {
      Drop(content, "has no field in a client record", Unescaped(*text));
    } else {
      Drop(content, "has no field in a client record", "");
    }
  }

  void Unreadable(int line, std::string why) {
    if (!record_.unreadable) record_.unreadable = TableError{line, std::move(why)};
  }

  // The record, once END:VCARD is reached. Its values are views of the
  // card's texts, good until the next Start.
  ImportRecord& Finish() {
    record_.line = line_;
    Name();
    Phone();
    Address();
    Note();
    if (keep_numbers_) {
      if (number_.given) {
        Set(FieldId::kNumber, texts_[number_.text], number_.line, "UID");
      } else {
        Unreadable(line_,
                   "--keep-numbers: the card has no UID of a darodu client (darodu-client-N)");
      }
    }
    for (std::size_t i = 0; i < clients::kFieldCount; ++i) {
      ImportValue& value = record_.values[static_cast<FieldId>(i)];
      if (value.given) continue;
      value.from.clear();
      froms_[i] = {};
    }
    return record_;
  }

 private:
  struct Kept {
    Span text;
    int line = 0;
    bool given = false;
  };
  struct Phone {
    Span text;
    int line;
    int preference;
    int rank;
  };
  struct Address {
    std::size_t first_part, parts;  // in address_parts_
    int line;
    int preference;
    bool plain;  // IsPlainList
  };
  struct NoteText {
    Span text;
    int line;
  };

  // A note's lines: at its "\n" escapes, and at the line ends that a
  // decoded value may hold.
  void TakeNote(const ContentLine& content, std::string_view text) {
    const auto line = [&](Span span) { note_.push_back({span, content.line}); };
    if (!IsDecoded(content, text) || FindEither(text, 0, '\r', '\n') == std::string_view::npos) {
      // The escapes resolved and the lines found in one look at the text.
      std::size_t start = texts_.Mark();
      std::size_t plain = 0;  // the first byte of text not yet kept
      ForEachOf(text, '\\', '\\', [&](std::size_t at) {
        if (at < plain) return true;
        if (at + 1 == text.size()) return false;  // a backslash last stays
        texts_.Append(text.substr(plain, at - plain));
        plain = at + 2;
        const char next = text[at + 1];
        if (next == 'n' || next == 'N') {
          line(texts_.Since(start));
          start = texts_.Mark();
        } else {
          texts_.Append(std::string_view(&next, 1));
        }
        return true;
      });
      texts_.Append(text.substr(plain));
      line(texts_.Since(start));
      return;
    }
    const std::size_t first = note_parts_.size();
    texts_.AppendUnescaped(text, '\0', note_parts_);
    const Span note = note_parts_[first];
    note_parts_.resize(first);
    const std::string_view unescaped = texts_[note];
    ForEachLine(unescaped, [&](std::string_view part) {
      const auto at = static_cast<std::size_t>(part.data() - unescaped.data());
      line({note.at + at, part.size()});
    });
  }

  void TakeName(const ContentLine& content, std::string_view name) {
    if (texts_[fn_.text].empty()) {
      fn_ = {texts_.Keep(Trimmed(name)), content.line, true};
    } else {
      Drop(content, "is a second name: a client has one", name);
    }
  }

  void TakePhone(const ContentLine& content, std::string_view tel) {
    std::string_view number = Trimmed(tel);
    if (StartsWithUpper(number, "TEL:")) number.remove_prefix(4);
    // A phone program's "1-555-0100;ext=22" keeps its extension.
    const std::size_t mark = texts_.Mark();
    if (const std::size_t ext = number.find(";ext="); ext != std::string_view::npos) {
      texts_.Append(number.substr(0, ext));
      texts_.Append(" x");
      number.remove_prefix(ext + 5);
    }
    texts_.Append(number);
    phones_.push_back({texts_.Since(mark), content.line, Preference(content), Rank(content)});
  }

  // A text value with its escapes resolved (all of it one part): the value
  // itself when it has none, else in unescaped_ until the next call.
  std::string_view Unescaped(std::string_view value) {
    if (value.find('\\') == std::string_view::npos) return value;
    unescaped_.clear();
    AppendUnescaped(value, '\0', unescaped_, [](std::size_t) {});
    return unescaped_;
  }

  // Whether text, a property's value, was decoded (Decoded): only then may
  // it hold a line end.
  static bool IsDecoded(const ContentLine& content, std::string_view text) {
    return text.data() != content.value.data();
  }

  // The value of a property as UTF-8, its encoding and character set undone
  // (the value itself, or in decoded_ until the next call); nullopt (and
  // the property dropped) when that cannot be done.
  std::optional<std::string_view> Decoded(const ContentLine& content) {
    std::string_view text = content.value;
    if (content.param_count == 0) return text;
    if (const auto encoding = Param(content, "ENCODING")) {
      const std::string upper = UpperCase(*encoding);
      if (upper == "QUOTED-PRINTABLE") {
        decoded_ = QuotedPrintable(text);
        text = decoded_;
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
        decoded_ = std::move(*decoded);
        text = decoded_;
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
        decoded_ = std::move(*converted);
        text = decoded_;
      }
    }
    return text;
  }

  void Drop(const ContentLine& content, std::string problem, std::string_view value) {
    Drop(content.line, content.name, std::move(problem), value);
  }
  void Drop(int line, std::string_view from, std::string problem, std::string_view value) {
    record_.fittings.push_back(
        {line, std::string(from), std::move(problem), Shown(value), true, {}});
  }

  // A field's value, a view of text, which is the card's own until the
  // next Start. from: a text that lasts as long as the program (a literal),
  // mostly the one the card before gave, and then not copied again.
  void Set(FieldId field, std::string_view text, int line, std::string_view from) {
    ImportValue& value = record_.values[field];
    value.view = text;
    value.line = line;
    std::string_view& last = froms_[static_cast<std::size_t>(field)];
    if (last.data() != from.data() || last.size() != from.size()) {
      value.from.assign(from);
      last = from;
    }
    value.given = true;
  }

  // A phone's kind: work, then voice (a TEL of no kind is one), then cell,
  // then the others (fax, pager, ...).
  static int Rank(const ContentLine& content) {
    if (content.param_count == 0) return 1;
    if (HasType(content, "WORK")) return 0;
    if (HasType(content, "VOICE")) return 1;
    if (HasType(content, "CELL")) return 2;
    for (const std::string_view other :
         {"FAX", "PAGER", "TEXT", "TEXTPHONE", "VIDEO", "MSG", "MODEM", "BBS", "ISDN"}) {
      if (HasType(content, other)) return 3;
    }
    return 1;
  }

  // A list's values, each unescaped and trimmed, the empty ones left out,
  // joined with `with`: a view of text where it has no escape and no
  // comma, else of out.
  std::string_view JoinList(std::string_view text, std::string_view with, std::string& out) {
    if (FindEither(text, 0, '\\', ',') == std::string_view::npos) return Trimmed(text);
    list_.clear();
    list_parts_.clear();
    list_.AppendUnescaped(text, ',', list_parts_);
    Join(list_, list_parts_, with, out);
    return out;
  }

  // N's components said given name first, into name_.
  std::string_view NameOfN() {
    // family; given; additional; prefixes; suffixes
    const std::string_view value = texts_[n_.text];
    components_.clear();
    component_parts_.clear();
    components_.AppendUnescaped(value, ';', component_parts_);
    const bool plain = IsPlainList(value, false);
    name_.clear();
    for (const std::size_t part : {3u, 1u, 2u, 0u, 4u}) {
      const std::string_view raw =
          part < component_parts_.size() ? components_[component_parts_[part]] : std::string_view();
      const std::string_view joined = plain ? Trimmed(raw) : JoinList(raw, " ", joined_);
      if (joined.empty()) continue;
      if (!name_.empty()) name_ += ' ';
      name_ += joined;
    }
    return name_;
  }

  void Name() {
    std::string_view name;
    std::string_view from;
    int line = 0;
    bool given = false;
    if (!texts_[fn_.text].empty()) {
      name = texts_[fn_.text];
      from = "FN";
      line = fn_.line;
      given = true;
    } else if (n_.given) {
      name = NameOfN();
      from = "N";
      line = n_.line;
      given = true;
    }
    for (const Kept& org : org_) {
      const std::string_view text = texts_[org.text];
      if (name.empty() && !text.empty()) {
        name = text;
        from = "ORG";
        line = org.line;
        given = true;
      } else if (!text.empty()) {
        Drop(org.line, "ORG", "has no field in a client record", text);
      }
    }
    if (given) Set(FieldId::kName, name, line, from);
    if (name.empty()) Unreadable(line_, "the card has no name (FN, N or ORG)");
  }

  // The most preferred phone that fits the field (or can be fitted), else
  // the most preferred.
  void Phone() {
    if (phones_.empty()) return;
    if (phones_.size() == 1) {
      Set(FieldId::kPhone, texts_[phones_[0].text], phones_[0].line, "TEL");
      return;
    }
    // By preference, then kind, the first of equals first: an insertion
    // sort, as a card has one phone or a few.
    order_.clear();
    for (std::size_t i = 0; i < phones_.size(); ++i) {
      const auto before = [&](std::size_t a, std::size_t b) {
        const struct Phone& x = phones_[a];
        const struct Phone& y = phones_[b];
        return x.preference != y.preference ? x.preference < y.preference : x.rank < y.rank;
      };
      std::size_t at = order_.size();
      order_.push_back(i);
      for (; at > 0 && before(i, order_[at - 1]); --at) order_[at] = order_[at - 1];
      order_[at] = i;
    }
    const std::size_t width = clients::Field(FieldId::kPhone).width;
    const auto found = std::find_if(order_.begin(), order_.end(), [&](std::size_t i) {
      const std::string_view text = texts_[phones_[i].text];
      return Characters(text) <= width || FitPhone(text, width);
    });
    const std::size_t kept = found != order_.end() ? *found : order_.front();
    const std::string_view kept_text = texts_[phones_[kept].text];
    Set(FieldId::kPhone, kept_text, phones_[kept].line, "TEL");
    for (std::size_t i = 0; i < phones_.size(); ++i) {
      if (i == kept) continue;
      Drop(
          phones_[i].line, "TEL",
          "is a second phone number: a client has one (\"" + std::string(kept_text) + "\" is kept)",
          texts_[phones_[i].text]);
    }
  }

  // One part of the kept address, each of its values and lines joined by
  // ", ": a view of the card's texts, or of room.
  std::string_view AddressPart(const Address& address, std::size_t i, std::string& room) {
    const std::string_view raw =
        i < address.parts ? texts_[address_parts_[address.first_part + i]] : std::string_view();
    return address.plain ? Trimmed(raw) : JoinedAddressPart(raw, room);
  }
  std::string_view JoinedAddressPart(std::string_view raw, std::string& room) {
    const std::string_view joined = JoinList(raw, ", ", room);
    if (FindEither(joined, 0, '\r', '\n') == std::string_view::npos) return joined;
    joined_.clear();
    ForEachLine(joined, [&](std::string_view line) {
      const std::string_view trimmed = Trimmed(line);
      if (trimmed.empty()) return;
      if (!joined_.empty()) joined_ += ", ";
      joined_ += trimmed;
    });
    room.assign(joined_);
    return room;
  }

  // A value of the address on its way into a field.
  struct Piece {
    std::string_view text;
    std::string_view from;
    bool given;
  };

  // more put beside the value of a field (the street, the city) where it
  // fits, else dropped; in its place where there is none. room: where the
  // two are joined.
  void PutBeside(Piece& value, const Piece& more, FieldId field, std::string_view what, int line,
                 std::string& room) {
    if (!more.given) return;
    const std::size_t width = clients::Field(field).width;
    if (!value.given) {
      value = more;
    } else if (Characters(value.text) + 2 + Characters(more.text) <= width) {
      if (value.text.data() != room.data()) room.assign(value.text);
      room += ", ";
      room += more.text;
      value.text = room;
    } else {
      Drop(line, more.from,
           "does not fit in " + std::string(clients::Field(field).name) + " (" +
               std::to_string(width) + " characters) beside the " + std::string(what),
           more.text);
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
      Join(texts_, std::span(address_parts_).subspan(other.first_part, other.parts), ", ", joined_);
      Drop(other.line, "ADR", "is a second address: a client has one", joined_);
    }
    // post office box; extended address; street; locality; region; postal
    // code; country
    const auto piece = [&](std::size_t i, std::string_view from) {
      const std::string_view text = AddressPart(*kept, i, address_[i]);
      return Piece{text, from, !text.empty()};
    };
    const Piece box = piece(0, "ADR post office box");
    const Piece extended = piece(1, "ADR extended address");
    Piece street = piece(2, "ADR street");
    Piece city = piece(3, "ADR locality");
    const Piece region = piece(4, "ADR region");
    const Piece code = piece(5, "ADR postal code");
    const Piece country = piece(6, "ADR country");
    // The street, then what else of it fits beside it.
    const int line = kept->line;
    PutBeside(street, extended, FieldId::kStreet, "street", line, street_);
    PutBeside(street, box, FieldId::kStreet, "street", line, street_);
    PutBeside(city, region, FieldId::kCity, "city", line, city_);
    if (country.given) Drop(line, country.from, "has no field in a client record", country.text);
    if (street.given) Set(FieldId::kStreet, street.text, line, street.from);
    if (city.given) Set(FieldId::kCity, city.text, line, city.from);
    if (code.given) Set(FieldId::kZip, code.text, line, code.from);
  }

  // The labelled lines to their fields; the others are the descriptions,
  // one a line, or where they are more or longer than three lines of 60
  // characters, their words flowed over the three.
  void Note() {
    std::vector<NoteText>& lines = descriptions_;
    lines.clear();
    for (const NoteText& line : note_) {
      const std::string_view text = texts_[line.text];
      const NoteLabel* const label = LabelOf(text);
      if (label != nullptr && !record_.values[label->field].given) {
        Set(label->field, Trimmed(text.substr(label->label.size())), line.line, label->from);
        continue;
      }
      lines.push_back(line);
    }
    while (!lines.empty() && Trimmed(texts_[lines.back().text]).empty()) lines.pop_back();
    if (lines.empty()) return;
    const bool fits = lines.size() <= std::size(kDescriptions) &&
                      std::all_of(lines.begin(), lines.end(), [&](const NoteText& line) {
                        return Characters(texts_[line.text]) <= kDescriptionWidth;
                      });
    if (!fits) return Flow(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      Set(kDescriptions[i], texts_[lines[i].text], lines[i].line, "NOTE");
    }
  }

  // The note's lines flowed over the three descriptions, said once for the
  // note: the fields' own fitting has nothing left to do.
  void Flow(std::span<const NoteText> note) {
    std::vector<NoteLine> lines;
    for (const NoteText& line : note) lines.push_back({std::string(texts_[line.text]), line.line});
    const std::vector<NotePiece> pieces = FlowIntoDescriptions(lines);
    const int at = lines.front().line;
    std::string result, rest;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i < std::size(kDescriptions)) {
        flowed_[i] = pieces[i].text;
        Set(kDescriptions[i], flowed_[i], at, "NOTE");
        result += (i > 0 ? " | " : "") + pieces[i].text;
      } else {
        rest += (rest.empty() ? "" : " / ") + pieces[i].text;
      }
    }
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
  std::array<std::string_view, clients::kFieldCount> froms_;  // what Set gave each value's from
  int line_ = 0;
  bool keep_numbers_ = false;
  Texts texts_;  // what the card's lines gave, each by its Span
  Kept fn_, number_;
  Kept n_;  // the last N, escaped
  std::vector<Kept> org_;
  std::vector<struct Phone> phones_;
  std::vector<struct Address> addresses_;
  std::vector<Span> address_parts_;  // every ADR's components, one after the other
  std::vector<NoteText> note_;
  // What making the record uses on the way, kept for their room.
  Texts list_, components_;
  std::vector<Span> list_parts_, component_parts_, note_parts_;
  std::string unescaped_, decoded_, joined_, name_;
  std::vector<std::size_t> order_;
  std::array<std::string, 7> address_;  // the kept address's parts, where not a view
  std::string street_, city_;           // the street and the city with more beside them
  std::vector<NoteText> descriptions_;
  std::array<std::string, std::size(kDescriptions)> flowed_;
};

// The logical lines of the input, read through its buffer.
class LineReader {
 public:
  explicit LineReader(ImportInput& input) : input_(input) {
    if (Fill(3) && input_.Data().starts_with("\xEF\xBB\xBF")) input_.Take(3);
    unfolded_.reserve(4 * kReadable);
  }

  // The next logical line, unfolded, and the number of its first line;
  // false at the end. The text is good until the next call: where it is
  // one physical line, as nearly every line is, it is where it lies in the
  // input's buffer, which keeps it until then. kReadable bytes may be read
  // from its start.
  bool Next(std::string_view& text, int& line) {
    input_.Take(std::exchange(taken_, 0));
    Physical first;
    if (!FindLine(first)) return false;
    line = ++number_;
    bool soft = EndsSoftly(input_.Data().substr(0, first.size));
    char next = 0;
    bool more = ByteAt(first.next, next);
    bool folded = more && IsBlank(next);
    if (!more || (!folded && !soft)) {
      taken_ = first.next;
      const std::string_view data = input_.Data();
      if (data.size() >= kReadable) {
        text = data.substr(0, first.size);
      } else {
        // Too near the end of the input to be read kReadable bytes at once.
        unfolded_.assign(data.substr(0, first.size));
        text = unfolded_;
      }
      return true;
    }
    // Unfolded into a text of the reader's own.
    unfolded_.assign(input_.Data().substr(0, first.size));
    input_.Take(first.next);
    while (more && (folded || soft)) {
      Physical continued;
      FindLine(continued);
      ++number_;
      const std::string_view physical = input_.Data().substr(0, continued.size);
      if (soft) unfolded_.pop_back();
      unfolded_.append(folded ? physical.substr(1) : physical);
      input_.Take(continued.next);
      soft = EndsSoftly(unfolded_);
      more = ByteAt(0, next);
      folded = more && IsBlank(next);
    }
    text = unfolded_;
    return true;
  }

 private:
  // A physical line at the start of the input's Data: its length without
  // its line end, and where the next line starts.
  struct Physical {
    std::size_t size = 0;
    std::size_t next = 0;
  };

  // At least n bytes in the buffer, unless the input ends first.
  bool Fill(std::size_t n) {
    while (input_.Data().size() < n) {
      if (!input_.ReadMore()) return !input_.Data().empty();
    }
    return true;
  }

  // The byte at offset at of Data, read as needed; false when the input
  // ends before it.
  bool ByteAt(std::size_t at, char& byte) {
    if (!Fill(at + 1) || input_.Data().size() <= at) return false;
    byte = input_.Data()[at];
    return true;
  }

  // The first CR or LF of data from `from` on; its size when there is none.
  static std::size_t LineEnd(std::string_view data, std::size_t from) {
    return std::min(FindEither(data, from, '\r', '\n'), data.size());
  }

  // The physical line at the start of Data, read as needed; false at the
  // end of the input.
  bool FindLine(Physical& line) {
    std::size_t from = 0;
    for (;;) {
      const std::string_view data = input_.Data();
      const std::size_t end = LineEnd(data, from);
      // A CR last in the buffer may be the first half of CR LF.
      if (end < data.size() && (data[end] == '\n' || end + 1 < data.size())) {
        line = {end, end + (data[end] == '\r' && data[end + 1] == '\n' ? 2 : 1)};
        return true;
      }
      from = end;
      if (!input_.ReadMore()) {
        const std::string_view rest = input_.Data();
        if (rest.empty()) return false;
        line = {rest.ends_with('\r') ? rest.size() - 1 : rest.size(), rest.size()};
        return true;
      }
    }
  }

  // Quoted-printable text ends a line with "=" where it goes on.
  static bool EndsSoftly(std::string_view text) {
    if (!text.ends_with('=')) return false;
    const std::string_view head = text.substr(0, text.find(':'));
    constexpr std::string_view kEncoding = "QUOTED-PRINTABLE";
    for (std::size_t i = 0; i + kEncoding.size() <= head.size(); ++i) {
      if (IsUpperOf(head.substr(i, kEncoding.size()), kEncoding)) return true;
    }
    return false;
  }

  ImportInput& input_;
  int number_ = 0;
  std::size_t taken_ = 0;  // the bytes of the last line, taken at the next call
  std::string unfolded_;
};

}  // namespace

std::optional<TableError> ReadVcards(ImportInput& input, const ImportOptions& options,
                                     const RecordSink& sink) {
  LineReader lines(input);
  std::string_view text;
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
    if ((text.empty() || IsBlank(text[0])) && std::all_of(text.begin(), text.end(), IsBlank))
      continue;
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
        content.property == Property::kBegin && IsUpperOf(Trimmed(content.value), "VCARD");
    const bool end =
        content.property == Property::kEnd && IsUpperOf(Trimmed(content.value), "VCARD");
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
