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

std::string Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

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

// n bytes from `from` to out, sixteen at a time: up to fifteen bytes past
// n are read and written, for the next writes to cover.
char* CopyInSteps(const char* from, std::size_t n, char* out) {
  for (std::size_t done = 0; done < n; done += 16) std::memcpy(out + done, from + done, 16);
  return out + n;
}

// The first length bytes of stored, each byte whose bit is set in marks
// (its backslash, comma or semicolon) after a backslash; the runs between
// the marks are copied whole. Pre: as WriteStoredValue's.
char* WriteMarkedEscaped(const char* stored, std::uint64_t marks, std::size_t length, char* out) {
  std::size_t from = 0;
  for (; marks != 0; marks &= marks - 1) {
    const auto at = static_cast<std::size_t>(std::countr_zero(marks));
    out = CopyInSteps(stored + from, at - from, out);
    *out++ = '\\';
    *out++ = stored[at];
    from = at + 1;
  }
  return CopyInSteps(stored + from, length - from, out);
}

// A stored value of kWidth bytes, trailing blanks left out, escaped. Pre:
// stored may be read up to ExportedClient::kReadPast bytes past the
// field's end; out has room for 2 * kMaxUtf8PerByte * kWidth + kWriteSlack
// bytes.
template <std::size_t kWidth>
char* WriteStoredValue(const char* stored, Semicolons semicolons, char* out) {
  using words::Bytes16;
  using words::Splat;
  const Bytes16 semicolon = Splat(semicolons == Semicolons::kEscaped ? ';' : '\\');
  const auto field = words::ScanField<kWidth>(
      stored, [](Bytes16) { return Bytes16{}; },
      [&](Bytes16 bytes) {
        return (bytes == Splat('\\')) | (bytes == Splat(',')) | (bytes == semicolon);
      });
  if (field.unusual != 0) [[unlikely]] {
    std::array<char, kMaxUtf8PerByte * kWidth + kWriteSlack> text;
    const char* const end = WriteStoredAsUtf8(std::string_view(stored, kWidth), text.data());
    return WriteEscaped(std::string_view(text.data(), end), semicolons, out);
  }
  if (field.marked != 0) return WriteMarkedEscaped(stored, field.marked, field.length(), out);
  field.CopyTo(out);
  return out + field.length();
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
  const std::string_view stored =
      clients::StoredText(clients::StoredRecord(reinterpret_cast<const std::uint8_t*>(record),
                                                clients::kClientRecordLength),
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
  std::string_view record_noun() const override { return "card"; }
  std::optional<TableError> ReadRecords(ImportInput& input, const ImportOptions& options,
                                        const RecordSink& sink,
                                        std::vector<TableError>&) const override {
    return ReadVcards(input, options, sink);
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

const Format& VcardFormat() {
  static const Vcard vcard(Version::k4);
  return vcard;
}

const Format& Vcard3Format() {
  static const Vcard vcard(Version::k3);
  return vcard;
}

}  // namespace clientdat
