// FindByName for a name that no client has, over a CLIENT.DAT of 32,767
// records, beside a plain sequential read of the same file in the same run.
// The search should take at most twice as long as the plain read; the ratio
// is printed after the two results.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "clients/records.h"
#include "console/record_file.h"

namespace {

// A directory holding a full CLIENT.DAT, removed at exit.
class ClientFile {
 public:
  ClientFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "darodu-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(clients::kMaxRecords) * clients::kClientRecordLength);
    for (int n = 1; n <= clients::kMaxRecords; ++n) {
      std::string record(clients::kClientRecordLength, ' ');
      record[0] = static_cast<char>(n & 0xFF);
      record[1] = static_cast<char>(n >> 8);
      // Names of varied length, all longer than the absent one's prefix.
      const std::string name = "CLIENT NUMBER " + std::to_string(n) + std::string(n % 13, 'X');
      record.replace(2, name.size(), name);
      bytes += record;
    }
    std::ofstream out(path(), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write CLIENT.DAT");
  }
  ~ClientFile() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  ClientFile(const ClientFile&) = delete;
  ClientFile& operator=(const ClientFile&) = delete;
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path path() const { return dir_ / clients::kClientFileName; }

 private:
  std::filesystem::path dir_;
};

const ClientFile& TheFile() {
  static const ClientFile file;
  return file;
}

// The baseline: every byte of the file read front to back in 64 KiB reads.
void BM_PlainSequentialRead(benchmark::State& state) {
  const int fd = ::open(TheFile().path().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    state.SkipWithError("cannot open CLIENT.DAT");
    return;
  }
  std::vector<char> chunk(64 * 1024);
  for (auto _ : state) {
    off_t offset = 0;
    ssize_t got;
    while ((got = ::pread(fd, chunk.data(), chunk.size(), offset)) > 0) {
      benchmark::DoNotOptimize(chunk.data());
      offset += got;
    }
    benchmark::ClobberMemory();
  }
  ::close(fd);
}
BENCHMARK(BM_PlainSequentialRead)->Unit(benchmark::kMillisecond)->Repetitions(10);

void BM_FindByNameAbsent(benchmark::State& state) {
  console::RecordFiles files(TheFile().dir());
  files.OpenRecordFile(clients::kClientFileName, clients::kClientFile,
                       clients::kClientRecordLength,
                       {.exclusive_lock = true, .sync_writes = true});
  clients::ClientRecord record;
  clients::BindClientRecord(files, record);
  for (auto _ : state) {
    const std::int16_t found = clients::FindByName(files, record, "NOBODY BY THIS NAME");
    benchmark::DoNotOptimize(found);
    if (found != 0) state.SkipWithError("the absent name was found");
  }
}
BENCHMARK(BM_FindByNameAbsent)->Unit(benchmark::kMillisecond)->Repetitions(10);

// Keeps each benchmark's best time per iteration over its repetitions, the
// one least disturbed by the rest of the machine, for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const std::string name = run.run_name.function_name;
      const double time = run.GetAdjustedRealTime();
      const auto [it, added] = seconds_.emplace(name, time);
      if (!added && time < it->second) it->second = time;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatio() const {
    const auto read = seconds_.find("BM_PlainSequentialRead");
    const auto find = seconds_.find("BM_FindByNameAbsent");
    if (read == seconds_.end() || find == seconds_.end() || read->second <= 0) return;
    std::printf("best of each: plain read %.3f ms, FindByName %.3f ms\n", read->second,
                find->second);
    std::printf("FindByName / plain read = %.2f (target: at most 2.00)\n",
                find->second / read->second);
  }

 private:
  std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TheFile();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio();
  benchmark::Shutdown();
  return 0;
}
