// Runs a built program as a child process, the way a user's shell would:
// in a given working directory, with a given standard input, collecting its
// standard output, standard error and exit status.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

struct ProgramResult {
  int status = -1;  // the exit status; -1 when the program did not exit normally
  std::string out;
  std::string err;
};

ProgramResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::filesystem::path& working_dir, const std::string& input = {});

}  // namespace testing_support
