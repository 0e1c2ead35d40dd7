// The table of clientdat's commands: each one's name, synopsis, help and
// handler, written once in table.cpp. The usage, each command's --help,
// the dispatch and the shell completion are all made from it, so that
// none of them can name a command or an option the others do not.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "clientdat/commands/command.h"

namespace clientdat {

struct Command {
  std::string_view name;
  // The command's arguments as the usage shows them after its name:
  // options in brackets, a value after its option ("[--format NAME]"),
  // operands in capitals, "..." after one that may come again.
  std::string_view synopsis;
  // What the command does, in lines of at most 70 columns, each ended by
  // a newline.
  std::string_view help;
  int (*handler)(const Invocation& call);
};

// Every command, in the order the usage lists them.
std::span<const Command> Commands();

// The command of that name, or nullptr.
const Command* FindCommand(std::string_view name);

// What clientdat --help prints.
std::string Usage();

// What clientdat COMMAND --help prints.
std::string CommandHelp(const Command& command);

// A bash completion script for clientdat: its commands, each one's
// options and operands, the formats and the field names.
std::string BashCompletion();

}  // namespace clientdat
