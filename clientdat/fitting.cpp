#include "clientdat/fitting.h"

#include <cstdio>
#include <vector>

#include "base/cp437.h"
#include "base/stored_byte.h"
#include "base/utf8.h"
#include "clientdat/text.h"

namespace clientdat {
namespace {

using clients::FieldId;

std::string CodePoint(char32_t ch) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(ch));
  return buffer;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool AllDigits(std::string_view text) {
  for (const char c : text) {
    if (!IsDigit(c)) return false;
  }
  return !text.empty();
}

// The fields whose text may be cut to fit: words, where the end of a long
// one says least. Numbers, codes and dates are never cut.
bool MayBeCut(FieldId field) {
  switch (field) {
    case FieldId::kName:
    case FieldId::kStreet:
    case FieldId::kCity:
    case FieldId::kOften:
    case FieldId::kDescription1:
    case FieldId::kDescription2:
    case FieldId::kDescription3: return true;
    default: return false;
  }
}

// MM/DD/YYYY (M/D/YYYY too) and YYYY-MM-DD as MM/DD/YY.
std::optional<std::string> TwoDigitYear(std::string_view date) {
  std::string_view month, day, year;
  if (date.size() == 10 && date[4] == '-' && date[7] == '-') {
    year = date.substr(0, 4), month = date.substr(5, 2), day = date.substr(8, 2);
  } else {
    const std::size_t first = date.find('/');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = date.find('/', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    month = date.substr(0, first), day = date.substr(first + 1, second - first - 1);
    year = date.substr(second + 1);
  }
  if (month.empty() || month.size() > 2 || day.empty() || day.size() > 2 || year.size() != 4 ||
      !AllDigits(month) || !AllDigits(day) || !AllDigits(year)) {
    return std::nullopt;
  }
  std::string fitted = "00/00/00";
  fitted.replace(2 - month.size(), month.size(), month);
  fitted.replace(5 - day.size(), day.size(), day);
  fitted.replace(6, 2, year.substr(2));
  return fitted;
}

}  // namespace

std::optional<std::string> FitPhone(std::string_view phone, std::size_t width) {
  std::vector<std::string> groups(1);
  for (const char c : phone) {
    if (c == ' ' || c == '.' || c == '(' || c == ')' || c == '-') {
      if (!groups.back().empty()) groups.emplace_back();
    } else {
      groups.back() += c;
    }
  }
  if (groups.back().empty()) groups.pop_back();
  std::size_t length = groups.size() > 0 ? groups.size() - 1 : 0;
  for (const std::string& group : groups) length += group.size();
  // The joins left out from the right until it fits, so that a country
  // code stays apart the longest.
  std::size_t kept = groups.empty() ? 0 : groups.size() - 1;
  while (length > width && kept > 0) --kept, --length;
  if (length > width) return std::nullopt;
  std::string fitted;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (i > 0 && i <= kept) fitted += '-';
    fitted += groups[i];
  }
  return fitted;
}

FittedValue FitValue(FieldId field, const ImportValue& value) {
  FittedValue fitted;
  const auto fitting = [&](std::string problem, bool dropped) {
    return Fitting{value.line, value.from, std::move(problem), std::string(value.Text()),
                   dropped,    {}};
  };
  bool based = false;  // a letter stored as its base letter
  std::string_view text = value.Text();
  while (!text.empty()) {
    const base::utf8::Step step = base::utf8::Decode(text);
    if (step.status != base::utf8::Status::kChar) {
      fitted.fitting = fitting("is not valid UTF-8", true);
      fitted.bytes.clear();
      return fitted;
    }
    text.remove_prefix(step.length);
    const char32_t ch = step.ch;
    if (ch < 0x20 || ch == 0x7F || (ch >= 0x80 && ch < 0xA0)) {
      fitted.fitting = fitting("has a control character (" + CodePoint(ch) + ")", true);
      fitted.bytes.clear();
      return fitted;
    }
    const std::optional<std::uint8_t> code = base::StoredByte(ch);
    if (!code) {
      fitted.fitting =
          fitting("has a character (" + CodePoint(ch) + ") that code page 437 cannot hold", true);
      fitted.bytes.clear();
      return fitted;
    }
    based = based || !base::UnicodeToCp437(ch);
    fitted.bytes += static_cast<char>(*code);
  }
  // Trailing blanks are not stored; leading ones are.
  fitted.bytes.resize(clients::TrimRight(fitted.bytes).size());

  std::vector<std::string> problems;
  if (based) problems.push_back("has letters outside code page 437");
  const std::size_t width = clients::Field(field).width;
  if (fitted.bytes.size() > width) {
    const std::string too_long = "is longer than " + std::to_string(width) + " characters";
    std::optional<std::string> shorter;
    if (field == FieldId::kPhone) {
      shorter = FitPhone(fitted.bytes, width);
    } else if (field == FieldId::kZip && fitted.bytes.size() == 10 && fitted.bytes[5] == '-' &&
               AllDigits(std::string_view(fitted.bytes).substr(0, 5)) &&
               AllDigits(std::string_view(fitted.bytes).substr(6))) {
      shorter = fitted.bytes.substr(0, 5);  // ZIP+4
    } else if (field == FieldId::kStarted) {
      shorter = TwoDigitYear(fitted.bytes);
    } else if (MayBeCut(field)) {
      shorter = std::string(clients::TrimRight(std::string_view(fitted.bytes).substr(0, width)));
    }
    if (!shorter) {
      fitted.fitting = fitting(
          too_long +
              (field == FieldId::kPhone ? ", even without its blanks, dots and parentheses" : ""),
          true);
      fitted.bytes.clear();
      return fitted;
    }
    problems.push_back(too_long);
    fitted.bytes = std::move(*shorter);
  }
  if (!problems.empty()) {
    std::string problem = problems.front();
    if (problems.size() > 1) problem += " and " + problems[1];
    fitted.fitting = fitting(std::move(problem), false);
    fitted.fitting->result = StoredToUtf8(fitted.bytes);
  }
  return fitted;
}

}  // namespace clientdat
