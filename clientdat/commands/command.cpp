#include "clientdat/commands/command.h"

#include <charconv>
#include <iterator>
#include <ostream>

namespace clientdat {

void Refuse(const std::string& message) { throw Refusal(message); }

Arguments ParseArguments(std::span<const std::string> args, Options takes) {
  Arguments parsed;
  bool options_ended = false;
  // --name VALUE, --name=VALUE, or the short spelling followed by VALUE.
  const auto valued = [&](std::size_t& i, std::string_view name, std::string_view short_name,
                          std::optional<std::string>& value) {
    const std::string& arg = args[i];
    if (arg == name || (!short_name.empty() && arg == short_name)) {
      if (i + 1 == args.size()) {
        Refuse(arg + " needs " +
               (name == "--output"      ? "a file name"
                : name == "--format"    ? "a name"
                : name == "--on"        ? "a date"
                : name == "--encoding"  ? "the name of an encoding"
                : name == "--separator" ? ", or ; or tab"
                                        : "a number of days"));
      }
      value = args[++i];
      return true;
    }
    const std::string prefix = std::string(name) + "=";
    if (arg.starts_with(prefix)) {
      value = arg.substr(prefix.size());
      return true;
    }
    return false;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended) {
      parsed.operands.push_back(arg);
    } else if (arg == "--") {
      options_ended = true;
    } else if (takes.force && arg == "--force") {
      parsed.force = true;
    } else if (takes.long_listing && (arg == "--long" || arg == "-l")) {
      parsed.long_listing = true;
    } else if (takes.keep_numbers && arg == "--keep-numbers") {
      parsed.keep_numbers = true;
    } else if (takes.raw && arg == "--raw") {
      parsed.raw = true;
    } else if (takes.bom && arg == "--bom") {
      parsed.bom = true;
    } else if (takes.fit && arg == "--fit") {
      parsed.fit = true;
    } else if (takes.dry_run && arg == "--dry-run") {
      parsed.dry_run = true;
    } else if (takes.output && valued(i, "--output", "-o", parsed.output)) {
    } else if (takes.format && valued(i, "--format", "", parsed.format)) {
    } else if (takes.on && valued(i, "--on", "", parsed.on)) {
    } else if (takes.within && valued(i, "--within", "", parsed.within)) {
    } else if (takes.encoding && valued(i, "--encoding", "", parsed.encoding)) {
    } else if (takes.separator && valued(i, "--separator", "", parsed.separator)) {
    } else {
      parsed.operands.push_back(arg);
    }
  }
  return parsed;
}

const Format& ChosenFormat(const Arguments& parsed) {
  if (!parsed.format) return *Formats().front();
  const Format* format = FindFormat(*parsed.format);
  if (format == nullptr) {
    Refuse("unknown format \"" + *parsed.format + "\" (see clientdat --help)");
  }
  return *format;
}

std::string Plural(std::size_t count, std::string_view noun) {
  return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

void AppendNumber(std::string& out, std::int64_t n) {
  char digits[24];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), n).ptr;
  out.append(digits, end);
}

TextOut::Sink ToStream(std::ostream& stream) {
  return [&stream](std::string_view bytes) {
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!stream) throw OutputLost();
  };
}

}  // namespace clientdat
