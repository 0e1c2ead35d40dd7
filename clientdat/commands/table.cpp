#include "clientdat/commands/table.h"

#include <string>
#include <string_view>

#include "clientdat/commands/command.h"
#include "clientdat/commands/handlers.h"
#include "clientdat/format.h"

namespace clientdat {

std::string Usage() {
  std::string formats;
  for (const Format* format : Formats()) {
    formats += (formats.empty() ? "" : ", ") + std::string(format->name());
  }
  return "Usage: clientdat COMMAND [ARGUMENTS]\n"
         "Prepares and maintains the data files of darodu in the current directory.\n"
         "\n"
         "Commands:\n"
         "  header [--force] [LINE1 LINE2 LINE3 LINE4]\n"
         "        without lines: print the four header lines of CFG.DAT; with them:\n"
         "        write CFG.DAT (30 characters a line); --force replaces lines\n"
         "        already there (a missing, empty or blank CFG.DAT needs none)\n"
         "  list [--long]\n"
         "        the number and name of every client; --long adds city and phone\n"
         "  find [--long] TEXT\n"
         "        the clients whose name, address, city, zip or phone contains\n"
         "        TEXT, ignoring case; exit status 1 when none does\n"
         "  show N\n"
         "        client N whole, labelled as on darodu's record screen\n"
         "  export [--output FILE] [--format NAME] [--raw] [--bom]\n"
         "        every client with its number, in UTF-8, to standard output or\n"
         "        FILE; CSV fields starting with = + - @ get a leading ' so that\n"
         "        spreadsheets take them as text (--raw: not); --bom starts a CSV\n"
         "        file with a UTF-8 byte order mark\n"
         "  import [--format NAME] [--keep-numbers] [--raw] FILE\n"
         "        add the clients of FILE (\"-\": standard input) as darodu adds a\n"
         "        client, or each into the slot of its number (--keep-numbers);\n"
         "        refused: a name already on file or given twice, a slot in use;\n"
         "        nothing is added unless every row is good; the export's ' is\n"
         "        taken off again (--raw: not)\n"
         "  edit N FIELD=VALUE...\n"
         "        change fields of client N\n"
         "  delete N\n"
         "        remove client N as darodu does: its slot becomes blank\n"
         "  check\n"
         "        report damage in CLIENT.DAT: a length that is not a whole number\n"
         "        of records, client numbers that differ from their slot, names\n"
         "        used twice; exit status 1 when anything is found\n"
         "  backup DIR\n"
         "        write DIR/CLIENT-YYYYMMDD-HHMMSS.DAT and DIR/CFG-....DAT, copies\n"
         "        of both files taken under the lock\n"
         "  restore FILE...\n"
         "        put such copies back (CLIENT-... and/or CFG-...), each checked as\n"
         "        check does and replacing its file in one step\n"
         "  due [--on DATE] [--within DAYS]\n"
         "        the clients whose next service (from DATE STARTED, every HOW\n"
         "        OFTEN) falls from DATE (today) to DAYS (0) later, soonest first;\n"
         "        then those whose two fields cannot be read\n"
         "\n"
         "Fields (the export's first row; names match in any case):\n"
         "  ClientNumber ClientName StreetAddress City Zip Phone QuotedPrice\n"
         "  DateStarted HowOften Description1 Description2 Description3\n"
         "\n"
         "Formats of export and import (--format; the first is the default):\n"
         "  " + formats + "\n"
         "\n"
         "Commands that write CLIENT.DAT are refused while darodu has it open.\n"
         "See clientdat(1).\n";
}

int Dispatch(std::string_view command, const Invocation& call) {
  if (command == "header") return Header(call);
  if (command == "list") return List(call);
  if (command == "find") return Find(call);
  if (command == "export") return Export(call);
  if (command == "import") return Import(call);
  if (command == "edit") return Edit(call);
  if (command == "check") return Check(call);
  if (command == "show") return Show(call);
  if (command == "backup") return Backup(call);
  if (command == "due") return Due(call);
  if (command == "restore") return Restore(call);
  if (command == "delete") return Delete(call);
  Refuse("unknown command \"" + std::string(command) + "\" (see clientdat --help)");
}

}  // namespace clientdat
