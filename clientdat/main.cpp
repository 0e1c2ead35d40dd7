// clientdat: the companion command for darodu's data files. See
// commands.h for the commands and clientdat(1) for their use.
#include <iostream>
#include <string>
#include <vector>

#include "clientdat/commands.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return clientdat::Run(args, ".", std::cin, std::cout, std::cerr);
}
