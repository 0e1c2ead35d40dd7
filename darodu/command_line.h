// darodu's command line, read before anything else happens: the words that
// are options (-C DIR, as git -C), those that only the switch search of the
// command tail reads, and a word that looks like an option but is none.
#pragma once

#include <string>
#include <vector>

namespace darodu {

struct CommandLine {
  // The directories of -C, in order: each is entered from the one before.
  std::vector<std::string> dirs;
  // Every other word, the program's name first, as the informational
  // arguments and the command tail see them: -C and its DIR are left out,
  // so that a directory named "bw-lawns" does not turn on BW.
  std::vector<std::string> words;
  // Why the command line is refused ("unknown option \"--bogus\"", "-C
  // needs a directory"); empty when it is not.
  std::string error;
};

// A word starting with "-" must be one of darodu's own: -h, --help,
// --version, or -C with the word after it. Any other is refused, while
// every word that does not start with "-" is left to the switch search
// as it stands (BW, IM, 43, 50 anywhere in it, "xbWx" included).
CommandLine ReadCommandLine(int argc, char** argv);

}  // namespace darodu
