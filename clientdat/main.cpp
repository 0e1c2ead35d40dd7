// clientdat: the companion command for darodu's data files. See
// commands/table.cpp for the commands and clientdat(1) for their use.
#include <unistd.h>

#include <csignal>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "base/settings.h"
#include "clientdat/commands.h"
#include "clientdat/fd_stream.h"

int main(int argc, char** argv) {
  // Past a file-size limit (ulimit -f) a write then fails with EFBIG and is
  // reported as "Disk full", with the old file left whole, instead of the
  // signal ending the program in the middle.
  std::signal(SIGXFSZ, SIG_IGN);
  // A reader gone from the pipe is a failed write, so that a change made
  // before its report could not be written still ends with status 0 (Run
  // ends a command that changed nothing as the signal would).
  std::signal(SIGPIPE, SIG_IGN);
  clientdat::FdBuf in_buf(STDIN_FILENO), err_buf(STDERR_FILENO, false);
  clientdat::FdBuf out_buf(STDOUT_FILENO, true, clientdat::FdBuf::Waiting::kAtFlushOnly);
  std::istream in(&in_buf);
  std::ostream out(&out_buf), err(&err_buf);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const base::LockTimeout lock_timeout = base::ReadLockTimeout();
  if (!lock_timeout.problem.empty()) {
    err << "clientdat: " << lock_timeout.problem << '\n';
    return 1;
  }
  return clientdat::Run(args, ".", in, out, err, lock_timeout.wait);
}
