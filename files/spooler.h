// The print spooler's own commands and what its lpstat says, read so that
// the printer can tell where a form goes and why it waits or is refused.
// lpstat is always run in the C locale, whose words these parsers read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace files {

// The spooler's print commands, known by their program's name wherever it
// lives: they take text as UTF-8 and name a job with an option of their own.
enum class Spooler { kNone, kLp, kLpr };

Spooler SpoolerOf(std::string_view program);

// One line of what a command said, as plain text for the user's terminal
// and the screen: without its line end and trailing blanks, control bytes
// (an escape sequence, say) as '?', and at most 200 bytes.
std::string PlainLine(std::string_view line);

// The queue a spooler command prints to, as its options name it.
struct Destination {
  // lp's -d, lpr's -P, without an instance ("office/draft" -> office).
  // Empty: the default destination.
  std::string name;
  // lp's -h, lpr's -H: the spooler to ask, when not the usual one.
  std::string server;
};

// args: the program and its arguments. An option's value may be attached
// ("-doffice") or follow it; the last one counts, as for the commands.
Destination DestinationOf(const std::vector<std::string>& args, Spooler spooler);

// What "lpstat -d" says of the default destination.
struct DefaultDestination {
  enum class Kind { kNamed, kNone, kUnknown } kind = Kind::kUnknown;
  std::string name;  // for kNamed, without an instance
};
// "system default destination: office" -> office; "no system default
// destination" -> kNone; anything else (an error about LPDEST, say) ->
// kUnknown, for lp to say what is wrong.
DefaultDestination ParseDefaultDestination(std::string_view lpstat_output);

// Whether "lpstat -p NAME" says the printer is disabled (paused), and then
// the spooler's reason for it ("" when it gives none); nullopt when it is
// enabled or not in the answer.
std::optional<std::string> PausedReason(std::string_view lpstat_output, std::string_view name);

// Whether "lpstat -a NAME" says the queue is not accepting jobs, and then
// the reason it was given; nullopt when it accepts them or is not in the
// answer.
std::optional<std::string> RejectingReason(std::string_view lpstat_output, std::string_view name);

}  // namespace files
