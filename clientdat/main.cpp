// clientdat: the companion command for darodu's data files. See
// commands/table.cpp for the commands and clientdat(1) for their use.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "clientdat/commands.h"

int main(int argc, char** argv) {
  // Past a file-size limit (ulimit -f) a write then fails with EFBIG and is
  // reported as "Disk full", with the old file left whole, instead of the
  // signal ending the program in the middle.
  std::signal(SIGXFSZ, SIG_IGN);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return clientdat::Run(args, ".", std::cin, std::cout, std::cerr);
}
