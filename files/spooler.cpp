#include "files/spooler.h"

#include <cstddef>

namespace files {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  // The spooler's names are told apart without regard to case.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string WithoutInstance(std::string_view name) {
  return std::string(name.substr(0, name.find('/')));
}

// The lines of an answer, without their line ends.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// lpstat tells a queue's state on a line "<lead><name> <state> since …"
// and its reason on the indented line after it. The reason when the line
// for name has that state; nullopt otherwise.
std::optional<std::string> ReasonOfState(std::string_view output, std::string_view lead,
                                         std::string_view name, std::string_view state) {
  const std::vector<std::string_view> lines = Lines(output);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (!line.starts_with(lead)) continue;
    line.remove_prefix(lead.size());
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos || !SameName(line.substr(0, blank), name)) continue;
    line.remove_prefix(blank + 1);
    if (!line.starts_with(state)) return std::nullopt;
    if (i + 1 < lines.size() && lines[i + 1].starts_with('\t')) {
      std::string reason = PlainLine(lines[i + 1].substr(1));
      const std::size_t first = reason.find_first_not_of(' ');
      return first == std::string::npos ? std::string() : reason.substr(first);
    }
    return std::string();
  }
  return std::nullopt;
}

}  // namespace

Spooler SpoolerOf(std::string_view program) {
  const std::size_t slash = program.rfind('/');
  if (slash != std::string_view::npos) program.remove_prefix(slash + 1);
  if (program == "lp") return Spooler::kLp;
  if (program == "lpr") return Spooler::kLpr;
  return Spooler::kNone;
}

std::string PlainLine(std::string_view line) {
  line = line.substr(0, line.find_first_of("\r\n"));
  std::string plain(line.substr(0, 200));
  for (char& c : plain) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  while (!plain.empty() && plain.back() == ' ') plain.pop_back();
  return plain;
}

Destination DestinationOf(const std::vector<std::string>& args, Spooler spooler) {
  Destination destination;
  if (spooler == Spooler::kNone) return destination;
  const char queue = spooler == Spooler::kLp ? 'd' : 'P';
  const char server = spooler == Spooler::kLp ? 'h' : 'H';
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-' || (arg[1] != queue && arg[1] != server)) continue;
    std::string value = arg.substr(2);
    if (value.empty() && i + 1 < args.size()) value = args[++i];
    if (arg[1] == queue) {
      destination.name = WithoutInstance(value);
    } else {
      destination.server = value;
    }
  }
  return destination;
}

DefaultDestination ParseDefaultDestination(std::string_view lpstat_output) {
  constexpr std::string_view kNamed = "system default destination: ";
  for (std::string_view line : Lines(lpstat_output)) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with(kNamed) && line.size() > kNamed.size()) {
      return {DefaultDestination::Kind::kNamed, WithoutInstance(line.substr(kNamed.size()))};
    }
    if (line == "no system default destination") return {DefaultDestination::Kind::kNone, {}};
  }
  return {};
}

std::optional<std::string> PausedReason(std::string_view lpstat_output, std::string_view name) {
  return ReasonOfState(lpstat_output, "printer ", name, "disabled");
}

std::optional<std::string> RejectingReason(std::string_view lpstat_output, std::string_view name) {
  return ReasonOfState(lpstat_output, "", name, "not accepting");
}

}  // namespace files
