#include "darodu/command_line.h"

#include <string_view>

namespace darodu {

CommandLine ReadCommandLine(int argc, char** argv) {
  CommandLine line;
  line.words.emplace_back(argc > 0 && argv[0] != nullptr ? argv[0] : "darodu");
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    const std::string_view word = argv[i];
    if (word == "-C") {
      if (i + 1 >= argc || argv[i + 1] == nullptr) {
        line.error = "-C needs a directory";
        return line;
      }
      line.dirs.emplace_back(argv[++i]);
    } else if (word.starts_with('-') && word != "-h" && word != "--help" && word != "--version") {
      line.error = "unknown option \"" + std::string(word) + "\"";
      return line;
    } else {
      line.words.emplace_back(word);
    }
  }
  return line;
}

}  // namespace darodu
