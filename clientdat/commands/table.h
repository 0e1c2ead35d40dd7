// The commands of clientdat by name, and the usage that lists them.
#pragma once

#include <string>
#include <string_view>

#include "clientdat/commands/command.h"

namespace clientdat {

std::string Usage();

// Runs the command of that name; refused when there is none.
int Dispatch(std::string_view command, const Invocation& call);

}  // namespace clientdat
