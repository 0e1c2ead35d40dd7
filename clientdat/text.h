// The client record's fields by name, and the conversions between the code
// page 437 bytes they hold and the UTF-8 text that clientdat reads and
// writes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "clients/records.h"

namespace clientdat {

// The index in clients::kClientFields of the field with this name, ignoring
// the case of ASCII letters ("city" finds City).
std::optional<std::size_t> FindField(std::string_view name);

// A stored text as clientdat shows it: zero bytes (left by a record read
// past the end of the file) as blanks, trailing blanks removed, in UTF-8.
std::string StoredToUtf8(std::string_view stored);
// The same, appended to out.
void AppendStoredAsUtf8(std::string& out, std::string_view stored);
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

}  // namespace clientdat
