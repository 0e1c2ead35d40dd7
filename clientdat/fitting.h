// A value read from a file to import made into its field's stored bytes,
// for every format alike: converted to code page 437, with what it takes
// to fit said as a Fitting, which import --fit does and plain import
// refuses.
//
//   ClientName "Søren Kierkegaard"   -> "Soren Kierkegaard"  (ø as its base letter)
//   Phone "(555) 123-4567"           -> "555-123-4567"       (13 characters)
//   Zip "12345-6789"                 -> "12345"              (ZIP+4 as its ZIP)
//   DateStarted "06/01/1990"         -> "06/01/90"           (8 characters)
//   City "Київ"                      -> dropped: no form in the code page
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "clientdat/format.h"
#include "clients/client.h"

namespace clientdat {

struct FittedValue {
  std::string bytes;               // as stored; empty when dropped
  std::optional<Fitting> fitting;  // what was done, when anything was
};

// The stored bytes of value for field: each character as its code page 437
// glyph, a letter without one as its base letter (as darodu's prompt
// stores it); then, when it is longer than the field, a phone without the
// blanks, dots and parentheses it has no room for, a ZIP+4 as its ZIP, a
// date with a four-digit year as MM/DD/YY, and a free text (name, street,
// city, how often, descriptions) cut to the width. A value that cannot be
// stored so (a character without a form, a control character, a phone with
// more digits than the field, a price too long) is dropped.
FittedValue FitValue(clients::FieldId field, const ImportValue& value);

// A phone of more than width characters made to fit: its groups of digits
// (and of letters, a leading +) joined by '-' instead of the blanks, dots,
// parentheses and hyphens between them, then joined without them from the
// right until it fits; nullopt when even that is too long.
std::optional<std::string> FitPhone(std::string_view phone, std::size_t width);

}  // namespace clientdat
