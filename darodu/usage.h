// The two informational arguments of darodu, answered before anything else
// happens: no terminal set-up, no file opened or created.
#pragma once

#include <iosfwd>
#include <optional>

namespace darodu {

// When argv is exactly the program name and "-h", "--help" or "--version",
// prints the usage or the version to out and returns the exit status (0, or
// 1 when out could not be written). Any other command line returns nullopt
// and is left to the switch search of the command tail, so "--help BW" or
// "--HELP" start the program as usual.
std::optional<int> HandleInfoArguments(int argc, char** argv, std::ostream& out);

}  // namespace darodu
