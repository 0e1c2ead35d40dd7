// The answer parser of prompted input: what an edited line means for a text
// or a 16-bit integer variable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace console {

struct Redo {};      // "Redo from start"
struct Overflow {};  // "Overflow", then "Redo from start"

// Leading blanks, tabs and line feeds skipped; a quoted answer runs to the
// next quote (only blanks, tabs, line feeds may follow); otherwise the rest
// of the line up to a comma, trailing blanks removed. Anything left over is
// refused.
std::variant<std::string, Redo> ParseTextAnswer(std::string_view line);
// Decimal with optional sign and point (rounded half to even), &H hex, &O
// octal; an empty line is 0.
std::variant<std::int16_t, Redo, Overflow> ParseIntegerAnswer(std::string_view line);

}  // namespace console
