#include "clientdat/format.h"

namespace clientdat {

// Each format's own file defines its function.
const Format& CsvFormat();
const Format& VcardFormat();

std::span<const Format* const> Formats() {
  static const Format* const kFormats[] = {
      &CsvFormat(),
      &VcardFormat(),
  };
  return kFormats;
}

const Format* FindFormat(std::string_view name) {
  for (const Format* format : Formats()) {
    if (format->name() == name) return format;
  }
  return nullptr;
}

}  // namespace clientdat
