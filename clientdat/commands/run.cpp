#include "clientdat/commands.h"

#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <istream>
#include <new>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.h"
#include "clientdat/commands/client_file.h"
#include "clientdat/commands/command.h"
#include "clientdat/commands/table.h"
#include "clientdat/fd_stream.h"
#include "clients/records.h"
#include "files/journal.h"
#include "files/system_calls.h"

#ifndef DARODU_VERSION
#error "DARODU_VERSION must name the project version"
#endif

namespace clientdat {

namespace fs = std::filesystem;

namespace {

// The exit statuses: 0 done; 1 nothing found (find, show, due) or damage
// found (check), which the command returns itself; 2 a command line that
// cannot be run, or an error with nothing changed; 3 a change that failed
// and could not be undone, which the journal keeps for the next start.
constexpr int kError = 2;
constexpr int kLeftUnfinished = 3;

// The answer to a question about clientdat itself: 0, or kError when it
// could not be written.
int Answer(std::ostream& out, std::string_view text) {
  out << text;
  out.flush();
  return out ? 0 : kError;
}

// A command's arguments ask for its help with --help anywhere before "--",
// even as the value of an option: the help then says what the value is.
bool AsksForHelp(std::span<const std::string> args) {
  for (const std::string& arg : args) {
    if (arg == "--") return false;
    if (arg == "--help") return true;
  }
  return false;
}

int RunCommand(const Command& command, const Invocation& call) {
  int status = kError;
  try {
    status = command.handler(call);
  } catch (const OutputLost&) {
    // Told below, as any output that could not be written.
  } catch (const Refusal& refusal) {
    call.err << "clientdat: " << refusal.what() << '\n';
    return kError;
  } catch (const base::FatalError& error) {
    const std::string file = !error.file().empty()      ? error.file()
                             : command.name == "header" ? clients::kConfigFileName
                                                        : clients::kClientFileName;
    call.err << "clientdat: " << file << ": " << ToldFailure(error) << '\n';
    // A change that could not be undone waits in the journal for the next
    // start; a script must not take it for one that changed nothing.
    struct stat journal {};
    const fs::path path = call.dir / files::kJournalName;
    return files::Retrying([&] { return ::lstat(path.c_str(), &journal); }) == 0 ? kLeftUnfinished
                                                                                 : kError;
  } catch (const std::bad_alloc&) {
    call.err << "clientdat: out of memory\n";
    return kError;
  }
  call.out.flush();
  if (!call.out) {
    if (call.outcome.changed) {
      call.err << "clientdat: the change was made, but its report could not be written to "
                  "standard output\n";
      return status;
    }
    // A reader that went away (clientdat list | head): ended as the signal
    // ignored for the sake of changes would have ended it.
    const auto* buffer = dynamic_cast<const FdBuf*>(call.out.rdbuf());
    if (buffer != nullptr && buffer->write_error() == EPIPE) {
      std::signal(SIGPIPE, SIG_DFL);
      std::raise(SIGPIPE);
    }
    call.err << "clientdat: cannot write standard output\n";
    return kError;
  }
  return status;
}

int UnknownCommand(std::string_view name, std::ostream& err) {
  err << "clientdat: unknown command \"" << name << "\" (see clientdat --help)\n";
  return kError;
}

// The directory that the -C options before the command name, as git -C
// does: each relative to the one before. Sets error when one is missing or
// is not a directory.
struct Directory {
  fs::path dir;
  std::size_t words = 0;  // the words of the -C options
  std::string error;
};

Directory ChangedDirectory(std::span<const std::string> args, const fs::path& dir) {
  Directory result{dir, 0, {}};
  while (result.words < args.size() && args[result.words] == "-C") {
    if (result.words + 1 == args.size()) {
      result.error = "-C needs a directory";
      return result;
    }
    const std::string& named = args[result.words + 1];
    result.dir = named.empty() ? result.dir : result.dir / named;
    result.words += 2;
    std::error_code error;
    if (!fs::is_directory(result.dir, error)) {
      result.error = "-C " + named + ": " +
                     (fs::exists(result.dir, error) ? "not a directory" : "no such directory");
      return result;
    }
  }
  return result;
}

}  // namespace

int Run(std::span<const std::string> all_args, const fs::path& start_dir, std::istream& in,
        std::ostream& out, std::ostream& err, std::chrono::milliseconds lock_wait) {
  const Directory changed = ChangedDirectory(all_args, start_dir);
  if (!changed.error.empty()) {
    err << "clientdat: " << changed.error << '\n';
    return kError;
  }
  const fs::path& dir = changed.dir;
  const std::span<const std::string> args = all_args.subspan(changed.words);
  if (args.empty()) {
    err << Usage();
    return kError;
  }
  const std::string_view name = args[0];
  if (name == "--help" || name == "-h" || name == "help") {
    if (args.size() == 1) return Answer(out, Usage());
    const Command* command = FindCommand(args[1]);
    return command != nullptr ? Answer(out, CommandHelp(*command)) : UnknownCommand(args[1], err);
  }
  if (name == "--version") return Answer(out, "clientdat " DARODU_VERSION "\n");
  // Not in the usage: the build writes the script the package installs.
  if (name == "--completion") {
    if (args.size() == 2 && args[1] == "bash") return Answer(out, BashCompletion());
    err << "clientdat: --completion writes a script for bash only: clientdat --completion bash\n";
    return kError;
  }
  const Command* command = FindCommand(name);
  if (command == nullptr) return UnknownCommand(name, err);
  const std::span<const std::string> command_args = args.subspan(1);
  if (AsksForHelp(command_args)) return Answer(out, CommandHelp(*command));
  Outcome outcome;
  return RunCommand(*command, {command_args, dir, in, out, err, outcome, lock_wait});
}

}  // namespace clientdat
