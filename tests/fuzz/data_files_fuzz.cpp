// Fuzzes CFG.DAT and CLIENT.DAT as clientdat reads them: any bytes in the
// two files go through check, list, find, export and header (which prints
// the header lines), and list as TSV and JSON, which must end with status
// 0, 1 or 2, write valid UTF-8 (JSON that parses) and leave both files
// exactly as they were.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include "clientdat/commands.h"
#include "tests/fuzz/fuzz_dir.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Read(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool ValidUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80    ? 1
                               : lead >= 0xF0 ? 4
                               : lead >= 0xE0 ? 3
                               : lead >= 0xC2 ? 2
                                              : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const std::string config = provider.ConsumeRandomLengthString(256);
  const std::string clients = provider.ConsumeRemainingBytesAsString();
  const std::filesystem::path& dir = fuzz_support::ScratchDir();
  fuzz_support::EmptyScratchDir();
  Write(dir / "CFG.DAT", config);
  Write(dir / "CLIENT.DAT", clients);

  const std::vector<std::vector<std::string>> commands = {{"check"},
                                                          {"list"},
                                                          {"find", "A"},
                                                          {"export"},
                                                          {"header"},
                                                          {"list", "--format", "tsv"},
                                                          {"list", "--format", "json"}};
  for (const auto& args : commands) {
    std::istringstream in;
    std::ostringstream out, err;
    const int status = clientdat::Run(args, dir, in, out, err);
    Check(status >= 0 && status <= 2);
    if (args[0] != "export") Check(ValidUtf8(out.str()));  // export keeps a file's own bytes
    if (args.back() == "json" && status == 0) Check(nlohmann::json::accept(out.str()));
    Check(ValidUtf8(err.str()));
    Check(Read(dir / "CFG.DAT") == config && Read(dir / "CLIENT.DAT") == clients);
  }
  return 0;
}
