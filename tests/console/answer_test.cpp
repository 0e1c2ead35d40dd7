// The answer parser of prompted input, as tables of typed lines.
#include "console/answer.h"

#include <gtest/gtest.h>

#include <string>

namespace console {
namespace {

// Printable summaries, so that a failing row shows what came out.
std::string Show(const std::variant<std::string, Redo>& result) {
  if (const auto* text = std::get_if<std::string>(&result)) return "text[" + *text + "]";
  return "Redo";
}

std::string Show(const std::variant<std::int16_t, Redo, Overflow>& result) {
  if (const auto* number = std::get_if<std::int16_t>(&result)) return std::to_string(*number);
  return std::holds_alternative<Redo>(result) ? "Redo" : "Overflow";
}

struct TextCase {
  std::string line;
  std::string expected;  // "text[...]" or "Redo"
};

TEST(ParseTextAnswer, Table) {
  const TextCase cases[] = {
      // Plain answers: leading blanks, tabs and line feeds skipped, trailing
      // blanks removed, everything else kept.
      {"Smith", "text[Smith]"},
      {"  Smith  ", "text[Smith]"},
      {"\t\n Smith", "text[Smith]"},
      {"Mary Ann  Smith ", "text[Mary Ann  Smith]"},
      {"", "text[]"},
      {"    ", "text[]"},
      {"O'Brien \"Bob\"", "text[O'Brien \"Bob\"]"},
      {"Smith\t", "text[Smith\t]"},  // only 20h is a blank
      // A comma ends a plain answer and anything after it is refused.
      {"Smith, John", "Redo"},
      {"Smith,", "Redo"},
      {",", "Redo"},
      // Quoted answers keep commas and blanks; only spacing may follow.
      {"\"Smith, John\"", "text[Smith, John]"},
      {"  \" Smith \"  ", "text[ Smith ]"},
      {"\"Smith\"\t\n", "text[Smith]"},
      {"\"\"", "text[]"},
      {"\"Smith, John", "text[Smith, John]"},  // no closing quote: to the end
      {"\"Smith\" John", "Redo"},
      {"\"Smith\",", "Redo"},
      {"\"a\"\"b\"", "Redo"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Show(ParseTextAnswer(c.line)), c.expected) << "line: [" << c.line << "]";
  }
}

struct IntegerCase {
  std::string line;
  std::string expected;  // the number, "Redo" or "Overflow"
};

TEST(ParseIntegerAnswer, Table) {
  const IntegerCase cases[] = {
      // Decimal, with sign and spacing.
      {"42", "42"},
      {"  -12  ", "-12"},
      {"+7", "7"},
      {"\t\n5", "5"},
      {"007", "7"},
      {"-0", "0"},
      {"", "0"},
      {"   ", "0"},
      {"32767", "32767"},
      {"-32768", "-32768"},
      {"0000000000000000000000000000012", "12"},
      // Fractions round to the nearest, a half to the even neighbour.
      {"2.5", "2"},
      {"3.5", "4"},
      {"0.5", "0"},
      {".5", "0"},
      {"1.5", "2"},
      {"-2.5", "-2"},
      {"-3.5", "-4"},
      {"2.4999999999", "2"},
      {"2.5000000001", "3"},
      {"2.50000", "2"},
      {"2.6", "3"},
      {"7.", "7"},
      {"32767.4", "32767"},
      {"-32768.5", "-32768"},
      // Out of range.
      {"40000", "Overflow"},
      {"32768", "Overflow"},
      {"-32769", "Overflow"},
      {"32767.5", "Overflow"},
      {"99999999999999999999999999", "Overflow"},
      // Hexadecimal and octal: 16-bit patterns.
      {"&H10", "16"},
      {"&h1f", "31"},
      {"&O17", "15"},
      {"&o777", "511"},
      {"&H7FFF", "32767"},
      {"&H8000", "-32768"},
      {"&HFFFF", "-1"},
      {"&H0000FFFF", "-1"},
      {"&O177777", "-1"},
      {"&H10000", "Overflow"},
      {"&O200000", "Overflow"},
      {"  &H10  ", "16"},
      // Refused.
      {"abc", "Redo"},
      {"12abc", "Redo"},
      {"1,2", "Redo"},
      {"1 2", "Redo"},
      {"1e3", "Redo"},
      {"5%", "Redo"},
      {"+", "Redo"},
      {"-", "Redo"},
      {".", "Redo"},
      {"-.", "Redo"},
      {"1.2.3", "Redo"},
      {"- 5", "Redo"},
      {"&H", "Redo"},
      {"&", "Redo"},
      {"&X10", "Redo"},
      {"&17", "Redo"},
      {"&HG", "Redo"},
      {"&O8", "Redo"},
      {"-&H10", "Redo"},
      {"40000x", "Redo"},  // refused as a whole before its range is judged
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Show(ParseIntegerAnswer(c.line)), c.expected) << "line: [" << c.line << "]";
  }
}

}  // namespace
}  // namespace console
