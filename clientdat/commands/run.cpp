#include "clientdat/commands.h"

#include <istream>
#include <new>
#include <ostream>
#include <string>
#include <string_view>

#include "base/error.h"
#include "clientdat/commands/command.h"
#include "clientdat/commands/table.h"
#include "clients/records.h"

#ifndef DARODU_VERSION
#error "DARODU_VERSION must name the project version"
#endif

namespace clientdat {

namespace fs = std::filesystem;

int Run(std::span<const std::string> args, const fs::path& dir, std::istream& in,
        std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << Usage();
    return 1;
  }
  const std::string_view command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    out << Usage();
    out.flush();
    return out ? 0 : 1;
  }
  if (command == "--version") {
    out << "clientdat " DARODU_VERSION "\n";
    out.flush();
    return out ? 0 : 1;
  }

  int status = 1;
  try {
    status = Dispatch(command, {args.subspan(1), dir, in, out, err});
  } catch (const Refusal& refusal) {
    err << "clientdat: " << refusal.what() << '\n';
    return 1;
  } catch (const base::FatalError& error) {
    const char* file = command == "header" ? clients::kConfigFileName : clients::kClientFileName;
    err << "clientdat: " << file << ": " << base::Message(error.error()) << '\n';
    return 1;
  } catch (const std::bad_alloc&) {
    err << "clientdat: out of memory\n";
    return 1;
  }
  out.flush();
  if (!out) {
    err << "clientdat: cannot write standard output\n";
    return 1;
  }
  return status;
}

}  // namespace clientdat
