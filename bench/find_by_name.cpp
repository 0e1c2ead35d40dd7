// FindByName for a name that no client has, over a CLIENT.DAT of 32,767
// records, beside a plain sequential read of the same file in the same run.
// The search should take at most twice as long as the plain read; the
// ratios are printed after the results.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/unique_fd.h"
#include "clients/client_store.h"
#include "clients/records.h"
#include "files/record_file.h"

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
class PlainReader {
 public:
  PlainReader() : fd_(::open(TheFile().path().c_str(), O_RDONLY | O_CLOEXEC)), chunk_(64 * 1024) {
    if (!fd_) throw std::runtime_error("cannot open CLIENT.DAT");
  }
  void ReadAll() {
    off_t offset = 0;
    ssize_t got;
    while ((got = ::pread(fd_.get(), chunk_.data(), chunk_.size(), offset)) > 0) {
      benchmark::DoNotOptimize(chunk_.data());
      offset += got;
    }
    benchmark::ClobberMemory();
  }

 private:
  base::UniqueFd fd_;
  std::vector<char> chunk_;
};

// CLIENT.DAT opened and bound as the shell opens it.
class Searcher {
 public:
  Searcher() : files_(TheFile().dir()), store_(files_, clients::StoreMode::kInPlace) {}
  // False if the absent name was found after all.
  bool SearchAbsent() {
    const std::int16_t found = store_.FindByName("NOBODY BY THIS NAME");
    benchmark::DoNotOptimize(found);
    return found == 0;
  }

 private:
  files::RecordFiles files_;
  clients::ClientStore store_;
};

void BM_PlainSequentialRead(benchmark::State& state) {
  PlainReader reader;
  for (auto _ : state) reader.ReadAll();
}
BENCHMARK(BM_PlainSequentialRead)->Unit(benchmark::kMillisecond)->Repetitions(10);

void BM_FindByNameAbsent(benchmark::State& state) {
  Searcher searcher;
  for (auto _ : state) {
    if (!searcher.SearchAbsent()) state.SkipWithError("the absent name was found");
  }
}
BENCHMARK(BM_FindByNameAbsent)->Unit(benchmark::kMillisecond)->Repetitions(10);

// Keeps each benchmark's best time per iteration over its repetitions, the
// one least disturbed by the rest of the machine.
class BestTimes : public benchmark::ConsoleReporter {
 public:
  // Plain text: the figures are read in logs as often as on a terminal.
  BestTimes() : ConsoleReporter(OO_None) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const double ms = run.GetAdjustedRealTime();
      const auto [it, added] = best_ms_.emplace(run.run_name.function_name, ms);
      if (!added && ms < it->second) it->second = ms;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::optional<double> Best(const std::string& name) const {
    const auto it = best_ms_.find(name);
    return it == best_ms_.end() ? std::nullopt : std::optional<double>(it->second);
  }

 private:
  std::map<std::string, double> best_ms_;
};

// On a busy machine the two benchmarks above run at different moments under
// different loads. Rounds of one plain read directly followed by one search
// share their moment; the median of the rounds' ratios is the steadier figure.
// Returns the rounds' ratios, in order.
std::vector<double> PairedRatios(int rounds) {
  PlainReader reader;
  Searcher searcher;
  const auto time = [](auto&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::vector<double> ratios;
  for (int i = 0; i < rounds; ++i) {
    const double read = time([&] { reader.ReadAll(); });
    const double search = time([&] { searcher.SearchAbsent(); });
    ratios.push_back(search / read);
  }
  std::sort(ratios.begin(), ratios.end());
  return ratios;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TheFile();
  BestTimes reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto read = reporter.Best("BM_PlainSequentialRead");
  const auto find = reporter.Best("BM_FindByNameAbsent");
  if (read && find) {
    std::printf("best of each: plain read %.3f ms, FindByName %.3f ms, ratio %.2f\n", *read, *find,
                *find / *read);
  }
  const std::vector<double> ratios = PairedRatios(101);
  const double ratio = ratios[ratios.size() / 2];
  const bool met = ratio <= 2.0;
  std::printf(
      "FindByName / plain read, median of 101 paired rounds %.2f [%.2f-%.2f]  target <= 2.00 %s\n",
      ratio, ratios.front(), ratios.back(), met ? "met" : "MISSED");
  benchmark::Shutdown();
  return met ? 0 : 1;
}
