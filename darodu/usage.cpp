#include "darodu/usage.h"

#include <string_view>

#ifndef DARODU_VERSION
#error "DARODU_VERSION must name the project version"
#endif

namespace darodu {
namespace {

constexpr std::string_view kUsage =
    "Usage: darodu [-C DIR] [BW] [IM] [43 | 50]\n"
    "       darodu -h | --help | --version\n"
    "\n"
    "A client database for a small service business, on an 80-column text\n"
    "screen. Alt with a title's letter opens its menu: Alt+A add, Alt+R\n"
    "remove, Alt+S search for a client, Alt+P print a client's form, Alt+Q\n"
    "quit; Enter chooses the item. A click on a title opens it too, and some\n"
    "terminals let Alt held alone open the bar. Quit, Ctrl+C, closing the\n"
    "terminal and any other signal but kill -9 leave the terminal as it was.\n"
    "\n"
    "  -C DIR  use the files of DIR instead of the current directory's\n"
    "\n"
    "Switches, found anywhere in the command line, in any case:\n"
    "  BW      black background instead of blue\n"
    "  IM      the menus do not use the mouse\n"
    "  43      43 screen rows\n"
    "  50      50 screen rows (wins over 43)\n"
    "\n"
    "Files, in the current directory (or DIR):\n"
    "  CLIENT.DAT  the clients, one 316-byte record each; created empty when\n"
    "              missing\n"
    "  CFG.DAT     the four header lines naming the business; write it with\n"
    "              \"clientdat header\"\n"
    "\n"
    "Settings (environment):\n"
    "  DARODU_PRINTER  where printed forms go: \"|COMMAND ARGS\" pipes each form\n"
    "                  into a command, any other text is a file or device the\n"
    "                  form is appended to; unset, forms go to the default\n"
    "                  printer through \"lp\", or to PRINTER.TXT without lp or\n"
    "                  without a default destination (\"lpstat -d\");\n"
    "                  lp and lpr get UTF-8, anything else code page 437\n"
    "  DARODU_PRINTER_ENCODING\n"
    "                  cp437 or utf-8: the forms' character set, for any\n"
    "                  destination\n"
    "  DARODU_CREDIT   the developer's name on the title screen\n"
    "  DARODU_COLORS   pc, 256, 16, theme or bw: how the colours are drawn\n"
    "                  (bw: black and white, bright and reverse for the\n"
    "                  highlights); unset, the best the terminal takes\n"
    "  NO_COLOR        set and not empty: as DARODU_COLORS=bw, unless\n"
    "                  DARODU_COLORS is set\n"
    "  DARODU_BELL     off: no terminal bell in place of the PC speaker\n"
    "\n"
    "See darodu(1) and clientdat(1).\n";

}  // namespace

std::string_view UsageText() { return kUsage; }

std::optional<std::string_view> InfoAnswer(int argc, char** argv) {
  if (argc != 2 || argv[1] == nullptr) return std::nullopt;
  const std::string_view argument = argv[1];
  if (argument == "--help" || argument == "-h") return kUsage;
  if (argument == "--version") return "darodu " DARODU_VERSION "\n";
  return std::nullopt;
}

}  // namespace darodu
