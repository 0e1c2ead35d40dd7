// The two informational arguments of darodu, answered before anything else
// happens: no terminal set-up, no file opened or created.
#pragma once

#include <optional>
#include <string_view>

namespace darodu {

// When argv is exactly the program name and "-h", "--help" or "--version":
// the usage or the version, as it is to be printed. Any other command line
// gives nullopt and is left to the switch search of the command tail, so
// "--help BW" or "--HELP" start the program as usual.
std::optional<std::string_view> InfoAnswer(int argc, char** argv);

// What --help prints, and a refused command line after its reason.
std::string_view UsageText();

}  // namespace darodu
