#include "console/answer.h"

namespace console {
namespace {

// What the answer parser passes over before an answer and accepts after it.
// The line editor never puts a tab or a line feed into a line, but a line
// from elsewhere may hold them.
bool IsSpacing(char c) { return c == ' ' || c == '\t' || c == '\n'; }

std::string_view SkipSpacing(std::string_view text) {
  while (!text.empty() && IsSpacing(text.front())) text.remove_prefix(1);
  return text;
}

bool OnlySpacing(std::string_view text) { return SkipSpacing(text).empty(); }

int DigitValue(char c, int base) {
  int value = 36;
  if (c >= '0' && c <= '9') value = c - '0';
  else if (c >= 'A' && c <= 'Z') value = c - 'A' + 10;
  else if (c >= 'a' && c <= 'z') value = c - 'a' + 10;
  return value < base ? value : -1;
}

// Any magnitude at or above this is out of range whatever the sign and the
// rounding; accumulating saturates here so that a line of thousands of
// digits cannot overflow the accumulator.
constexpr long kSaturated = 1L << 20;

long Accumulate(long value, int digit, int base) {
  return value >= kSaturated ? kSaturated : value * base + digit;
}

// "&H1F", "&o17": 16 bits read as a pattern, so &HFFFF is -1 and &H8000 is
// -32768, as a 16-bit hexadecimal literal reads; more than 16 bits is
// Overflow. "&H" without a digit, any other letter after "&", and a sign in
// front of "&" are refused.
std::variant<std::int16_t, Redo, Overflow> ParseRadix(std::string_view text) {
  int base = 0;
  if (text.size() >= 2) {
    if (text[1] == 'H' || text[1] == 'h') base = 16;
    if (text[1] == 'O' || text[1] == 'o') base = 8;
  }
  if (base == 0) return Redo{};
  text.remove_prefix(2);
  long value = 0;
  std::size_t digits = 0;
  for (; digits < text.size(); ++digits) {
    const int digit = DigitValue(text[digits], base);
    if (digit < 0) break;
    value = Accumulate(value, digit, base);
  }
  if (digits == 0 || !OnlySpacing(text.substr(digits))) return Redo{};
  if (value > 0xFFFF) return Overflow{};
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

// "-12", "+7", "2.5", ".5", "3.": digits with an optional sign and point,
// rounded to the nearest integer with an exact half going to the even one,
// computed on the decimal digits themselves (no binary fraction, so
// "2.5000000001" rounds up and "2.5" does not). Exponents ("1E3"), type
// suffixes and blanks inside the number are refused, as is a sign or a point
// without any digit.
std::variant<std::int16_t, Redo, Overflow> ParseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  long whole = 0;
  std::size_t whole_digits = 0;
  while (!text.empty() && DigitValue(text.front(), 10) >= 0) {
    whole = Accumulate(whole, DigitValue(text.front(), 10), 10);
    ++whole_digits;
    text.remove_prefix(1);
  }
  std::string_view fraction;
  if (!text.empty() && text.front() == '.') {
    text.remove_prefix(1);
    std::size_t n = 0;
    while (n < text.size() && DigitValue(text[n], 10) >= 0) ++n;
    fraction = text.substr(0, n);
    text.remove_prefix(n);
  }
  if (whole_digits + fraction.size() == 0 || !OnlySpacing(text)) return Redo{};

  if (!fraction.empty()) {
    const char first = fraction.front();
    const bool beyond_half = fraction.find_first_not_of('0', 1) != std::string_view::npos;
    const bool round_up = first > '5' || (first == '5' && (beyond_half || whole % 2 == 1));
    if (round_up && whole < kSaturated) ++whole;
  }
  const long value = negative ? -whole : whole;
  if (value < -32768 || value > 32767) return Overflow{};
  return static_cast<std::int16_t>(value);
}

}  // namespace

std::variant<std::string, Redo> ParseTextAnswer(std::string_view line) {
  std::string_view text = SkipSpacing(line);
  if (!text.empty() && text.front() == '"') {
    text.remove_prefix(1);
    const auto close = text.find('"');
    if (close == std::string_view::npos) return std::string(text);
    if (!OnlySpacing(text.substr(close + 1))) return Redo{};
    return std::string(text.substr(0, close));
  }
  if (text.find(',') != std::string_view::npos) return Redo{};
  const auto last = text.find_last_not_of(' ');
  return std::string(text.substr(0, last == std::string_view::npos ? 0 : last + 1));
}

std::variant<std::int16_t, Redo, Overflow> ParseIntegerAnswer(std::string_view line) {
  const std::string_view text = SkipSpacing(line);
  if (text.empty()) return std::int16_t{0};
  if (text.front() == '&') return ParseRadix(text);
  return ParseDecimal(text);
}

}  // namespace console
