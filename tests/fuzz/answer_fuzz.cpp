// Fuzzes the answer parser of prompted input: any line, however long or
// odd, parses without a fault, and what it gives is consistent with itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/answer.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckInteger(std::string_view line) {
  const auto result = console::ParseIntegerAnswer(line);
  const auto* number = std::get_if<std::int16_t>(&result);
  if (number == nullptr) return;
  // An accepted number reads back from its own decimal form, with or
  // without spacing around it.
  const std::string decimal = std::to_string(*number);
  for (const std::string& again : {decimal, " \t" + decimal + " \n", decimal + ".0"}) {
    const auto reparsed = console::ParseIntegerAnswer(again);
    Check(std::holds_alternative<std::int16_t>(reparsed) &&
          std::get<std::int16_t>(reparsed) == *number);
  }
}

void CheckText(std::string_view line) {
  const auto result = console::ParseTextAnswer(line);
  const auto* text = std::get_if<std::string>(&result);
  if (text == nullptr) return;
  Check(text->size() <= line.size());
  const auto first = line.find_first_not_of(" \t\n");
  const bool quoted = first != std::string_view::npos && line[first] == '"';
  if (!quoted) {
    // A plain answer has no comma and no trailing blank.
    Check(text->find(',') == std::string::npos);
    Check(text->empty() || text->back() != ' ');
  }
  // Any answer without a quote in it comes back unchanged once quoted.
  if (text->find('"') == std::string::npos) {
    const auto requoted = console::ParseTextAnswer("\"" + *text + "\"");
    Check(std::holds_alternative<std::string>(requoted) &&
          std::get<std::string>(requoted) == *text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  CheckInteger(line);
  CheckText(line);
  return 0;
}
