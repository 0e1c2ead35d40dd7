// The client record's fields by name, and the conversions between the code
// page 437 bytes they hold and the UTF-8 text that clientdat reads and
// writes.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "clients/client.h"
#include "clients/records.h"

namespace clientdat {

// The field with this name, ignoring the case of ASCII letters ("city"
// finds City).
std::optional<clients::FieldId> FindField(std::string_view name);

// A stored text as clientdat shows it: zero bytes (left by a record read
// past the end of the file) as blanks, trailing blanks removed, in UTF-8.
std::string StoredToUtf8(std::string_view stored);
// The same, appended to out.
void AppendStoredAsUtf8(std::string& out, std::string_view stored);
// The same, written from out on; returns the end of what was written.
// Pre: out has room for kMaxUtf8PerByte bytes per byte of stored and
// kWriteSlack more (a step may be written whole past the end).
inline constexpr std::size_t kMaxUtf8PerByte = 3;
inline constexpr std::size_t kWriteSlack = 16;
char* WriteStoredAsUtf8(std::string_view stored, char* out);
// The same for one field of a client record, in steps laid out for the
// field's width, for the loops over a whole file. Pre: as
// WriteStoredAsUtf8 for the field's bytes, and the record may be read up to
// kReadPast bytes past the field.
inline constexpr std::size_t kReadPast = 16;
char* WriteFieldAsUtf8(clients::StoredRecord record, clients::FieldId field, char* out);
// Whether a stored text shows as nothing: only blanks and zero bytes.
bool ShowsAsNothing(std::string_view stored);

// UTF-8 text as code page 437 bytes, or why it cannot be stored:
// "is not valid UTF-8", "has a character (U+20AC) that code page 437 cannot
// hold", "has a control character (U+0009)". width > 0 also refuses a text
// longer than that: "is longer than 30 characters".
struct Converted {
  std::string bytes;
  std::string problem;  // empty when bytes is good
};
Converted Utf8ToStored(std::string_view text, int width = 0);

// Whether haystack holds needle, both code page 437, with the ASCII letters
// and the accented letters that have both cases in code page 437 (such as
// 81h u-umlaut and 9Ah U-umlaut) compared without regard to case.
bool ContainsIgnoringCase(std::string_view haystack, std::string_view needle);

// The same search, made ready once for a needle that many texts are
// searched for.
class CaseFreeSearch {
 public:
  explicit CaseFreeSearch(std::string_view needle);
  bool In(std::string_view haystack) const;
  // In(clients::TrimRight(stored)), sixteen bytes at a time. Pre: stored
  // may be read up to kReadPast bytes past its end.
  bool InStored(std::string_view stored) const;

 private:
  std::string folded_;  // the needle, each byte folded to lower case
  // The bytes that the needle's first byte matches: its two cases, or
  // itself twice.
  char first_ = 0, first_other_ = 0;
};

}  // namespace clientdat
