#include "clientdat/commands/table.h"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "clientdat/commands/command.h"
#include "clientdat/format.h"
#include "clients/client.h"

namespace clientdat {

// Each command's handler, defined in its own file, commands/NAME.cpp.
int Backup(const Invocation& call);
int Check(const Invocation& call);
int Delete(const Invocation& call);
int Due(const Invocation& call);
int Edit(const Invocation& call);
int Export(const Invocation& call);
int Find(const Invocation& call);
int Header(const Invocation& call);
int Import(const Invocation& call);
int List(const Invocation& call);
int Restore(const Invocation& call);
int Show(const Invocation& call);

namespace {

constexpr Command kCommands[] = {
    {"header", "[--force] [LINE1 LINE2 LINE3 LINE4]",
     "without lines: print the four header lines of CFG.DAT; with them:\n"
     "write CFG.DAT (30 characters a line); --force replaces lines\n"
     "already there (a missing, empty or blank CFG.DAT needs none)\n",
     Header},
    {"list", "[--long] [--format text|tsv|json]",
     "the number and name of every client; --long adds city and phone;\n"
     "tsv and json: every field of every client, for scripts\n",
     List},
    {"find", "[--long] [--format text|tsv|json] TEXT",
     "the clients whose name, address, city, zip or phone contains\n"
     "TEXT, ignoring case, as list writes them; exit status 1 when none\n"
     "does\n",
     Find},
    {"show", "[--format text|tsv|json] N",
     "client N whole, labelled as on darodu's record screen; exit\n"
     "status 1 when there is no client N\n",
     Show},
    {"export", "[--output FILE] [--format NAME] [--raw] [--bom]",
     "every client with its number, in UTF-8, to standard output or\n"
     "FILE; CSV fields starting with = + - @ get a leading ' so that\n"
     "spreadsheets take them as text (--raw: not); --bom starts a CSV\n"
     "file with a UTF-8 byte order mark\n",
     Export},
    {"import",
     "[--format NAME] [--keep-numbers] [--raw] [--fit] [--dry-run] [--encoding NAME] "
     "[--separator SEP] FILE",
     "add the clients of FILE (\"-\": standard input) as darodu adds a\n"
     "client, or each into the slot of its number (--keep-numbers);\n"
     "nothing is added unless every record can be stored as it is:\n"
     "refused, each fault named with its line, are a name already on\n"
     "file or given twice, a slot in use, and a value that would have\n"
     "to change or be dropped to fit (--fit: stores every record that\n"
     "can be, changing and dropping what it must, and says what per\n"
     "record; skips the others and says why); --dry-run: says what\n"
     "would be done and writes nothing; the export's ' is taken off\n"
     "again (--raw: not); CSV is read as UTF-8, else as Windows-1252,\n"
     "or in the encoding --encoding names (as iconv names it), its\n"
     "fields separated by whichever of , ; and tab its first row has\n"
     "most of, or by SEP (, ; or tab)\n",
     Import},
    {"edit", "N FIELD=VALUE...", "change fields of client N\n", Edit},
    {"delete", "N", "remove client N as darodu does: its slot becomes blank\n", Delete},
    {"check", "",
     "report damage in CLIENT.DAT: a length that is not a whole number\n"
     "of records, client numbers that differ from their slot, names\n"
     "used twice; exit status 1 when anything is found; a change left\n"
     "unfinished in DARODU.JNL is undone first and told\n",
     Check},
    {"backup", "DIR",
     "write DIR/CLIENT-YYYYMMDD-HHMMSS.DAT and DIR/CFG-....DAT, copies\n"
     "of both files read together while people go on working (-2, -3,\n"
     "... where the names are taken)\n",
     Backup},
    {"restore", "FILE...",
     "put such copies back (CLIENT-... and/or CFG-...), each checked as\n"
     "check does, both files in one change\n",
     Restore},
    {"due", "[--on DATE] [--within DAYS] [--format text|tsv|json|ics]",
     "the clients whose next service (from DATE STARTED, every HOW\n"
     "OFTEN) falls from DATE (today) to DAYS (0) later, soonest first;\n"
     "then those whose two fields cannot be read; exit status 1 when\n"
     "none is due; ics: an iCalendar file of every client's services\n",
     Due},
};

constexpr std::size_t kWidth = 72;

// The words after indent, as many to a line as fit in kWidth columns.
void AppendWrapped(std::string& out, std::string_view indent, const auto& words) {
  std::size_t column = 0;
  for (std::string_view word : words) {
    if (column > 0 && column + 1 + word.size() > kWidth) {
      out += '\n';
      column = 0;
    }
    if (column == 0) {
      out += indent;
      column = indent.size();
    } else {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
  }
  out += '\n';
}

// Each line of text after indent.
void AppendIndented(std::string& out, std::string_view indent, std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    out += indent;
    out += text.substr(0, end);
    out += '\n';
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
}

void AppendFields(std::string& out) {
  std::vector<std::string_view> names;
  for (const clients::ClientField& field : clients::kClientFields) names.push_back(field.name);
  AppendWrapped(out, "  ", names);
}

std::string FormatNames() {
  std::string names;
  for (const Format* format : Formats()) {
    names += (names.empty() ? "" : ", ") + std::string(format->name());
  }
  return names;
}

}  // namespace

std::span<const Command> Commands() { return kCommands; }

const Command* FindCommand(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

std::string Usage() {
  std::string text =
      "Usage: clientdat [-C DIR] COMMAND [ARGUMENTS]\n"
      "Prepares and maintains the data files of darodu in the current directory,\n"
      "or in DIR.\n"
      "\n"
      "Commands:\n";
  for (const Command& command : kCommands) {
    text += "  " + std::string(command.name) + (command.synopsis.empty() ? "" : " ");
    text += command.synopsis;
    text += '\n';
    AppendIndented(text, "        ", command.help);
  }
  text += "\nFields (the export's first row; names match in any case):\n";
  AppendFields(text);
  text += "\nFormats of export and import (--format; the first is the default):\n";
  text += "  " + FormatNames() + "\n";
  text +=
      "\n"
      "Commands run beside darodu; one kept waiting for another program's change\n"
      "longer than DARODU_LOCK_TIMEOUT seconds (5) is refused.\n"
      "Exit status: 0 done; 1 nothing found (find, show, due) or damage found\n"
      "(check); 2 an error, or a command line that cannot be run, nothing\n"
      "changed; 3 a change that failed and could not be undone (the next\n"
      "command undoes it).\n"
      "clientdat COMMAND --help shows the usage of one command. See clientdat(1).\n";
  return text;
}

std::string CommandHelp(const Command& command) {
  std::string text = "Usage: clientdat " + std::string(command.name) +
                     (command.synopsis.empty() ? "" : " ") + std::string(command.synopsis) + "\n";
  AppendIndented(text, "  ", command.help);
  if (command.synopsis.find("FIELD") != std::string_view::npos ||
      command.synopsis.find("--format") != std::string_view::npos) {
    text += "\nFields (names match in any case):\n";
    AppendFields(text);
  }
  if (command.synopsis.find("--format NAME") != std::string_view::npos) {
    text += "\nFormats (--format; the first is the default):\n  " + FormatNames() + "\n";
  }
  text += "\nSee clientdat(1).\n";
  return text;
}

}  // namespace clientdat
