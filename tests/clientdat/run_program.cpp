/*
 * Starts a program with posix_spawn, waits for it to end and returns its exit status with the text
 * of both output streams. Those streams go through files, not pipes, so a child that writes a lot
 * cannot block while nobody reads.
 */
#include "tests/clientdat/run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace testing_support {

ProgramResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::filesystem::path& working_dir, const std::string& input) {
  // The streams pass through files of their own directory, so that the
  // working directory holds only what the program writes there.
  TempDir io;
  io.Write("in", input);
  const std::string in = (io / "in").string();
  const std::string out = (io / "out").string();
  const std::string err = (io / "err").string();
  const std::string dir = working_dir.string();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order they were added, so the stream files are opened before the child
  // changes directory.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

  // A relative path would be looked up from the child's new directory, so it is resolved against
  // the caller's first.
  const std::string path = std::filesystem::absolute(program).string();
  std::vector<std::string> storage{path};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of storage, which must not grow or go away before the spawn.
  for (std::string& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + path);

  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0) {
    // A signal may interrupt the wait while the child still runs; the loop then waits again.
    if (errno != EINTR) throw std::runtime_error("cannot wait for " + path);
  }
  ProgramResult result;
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  result.out = io.Read("out");
  result.err = io.Read("err");
  return result;
}

}  // namespace testing_support
