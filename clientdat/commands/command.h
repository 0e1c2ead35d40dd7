// What every command of clientdat is handed, and how it reads its command
// line and refuses what it cannot do.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "clientdat/format.h"

namespace clientdat {

// What a command has done to the files, for its exit status.
struct Outcome {
  // A change is on the disk (the files, a backup's copies, an export's
  // file): a failure to report it afterwards does not make it undone.
  bool changed = false;
};

// One run of a command: its arguments (after the command's name), the
// directory of the data files, and the streams Run was given. The
// references live as long as the call.
struct Invocation {
  std::span<const std::string> args;
  const std::filesystem::path& dir;
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  Outcome& outcome;
  // How long the data files' lock is waited for while another program
  // holds it.
  std::chrono::milliseconds lock_wait = base::kDefaultLockTimeout;
};

// An error the user is told about; the command stops and exits with 2.
class Refusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void Refuse(const std::string& message);

// Separates a command's arguments into its known options and its operands.
// Only the exact spellings of the command's options count as options (so a
// header line may well start with "-"); "--" ends them.
struct Options {
  bool force = false;
  bool output = false;
  bool format = false;
  bool long_listing = false;
  bool keep_numbers = false;
  bool raw = false;
  bool bom = false;
  bool fit = false;
  bool dry_run = false;
  bool on = false;
  bool within = false;
  bool encoding = false;
  bool separator = false;
};

struct Arguments {
  std::vector<std::string> operands;
  bool force = false;
  bool long_listing = false;
  bool keep_numbers = false;
  bool raw = false;
  bool bom = false;
  bool fit = false;
  bool dry_run = false;
  std::optional<std::string> output;
  std::optional<std::string> format;
  std::optional<std::string> on;
  std::optional<std::string> within;
  std::optional<std::string> encoding;
  std::optional<std::string> separator;
};

Arguments ParseArguments(std::span<const std::string> args, Options takes = {});

// The format --format names, or the first one; refused when unknown.
const Format& ChosenFormat(const Arguments& parsed);

// "1 client", "2 clients".
std::string Plural(std::size_t count, std::string_view noun);

// n in decimal at the end of out.
void AppendNumber(std::string& out, std::int64_t n);

// A sink that writes to a stream. Once the stream has failed (a reader gone
// from the pipe, a full disk) it throws OutputLost, so that a command stops
// at its next piece of output, letting go of the files, instead of reading
// the rest of them for nothing; Run then tells of the output lost.
TextOut::Sink ToStream(std::ostream& stream);

class OutputLost : public std::runtime_error {
 public:
  OutputLost() : std::runtime_error("cannot write standard output") {}
};

}  // namespace clientdat
