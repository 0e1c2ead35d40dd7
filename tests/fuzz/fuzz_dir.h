// A scratch directory for fuzz targets that run clientdat on real files:
// made once per process, on a memory file system where one can be written
// (the commands sync what they write), else in $TMPDIR or /tmp, emptied
// before every input.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzz_support {

// Removed with what it holds when the process ends.
class Scratch {
 public:
  Scratch() {
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string fallback = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    for (const std::string& base : {std::string("/dev/shm"), fallback}) {
      std::string pattern = base + "/darodu-fuzz-XXXXXX";
      if (::mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
        return;
      }
      std::fprintf(stderr, "fuzz: cannot make a scratch directory in %s: %s\n", base.c_str(),
                   std::strerror(errno));
    }
    std::exit(1);
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline const std::filesystem::path& ScratchDir() {
  static const Scratch scratch;
  return scratch.path();
}

inline void EmptyScratchDir() {
  for (const auto& entry : std::filesystem::directory_iterator(ScratchDir())) {
    std::filesystem::remove_all(entry.path());
  }
}

}  // namespace fuzz_support
