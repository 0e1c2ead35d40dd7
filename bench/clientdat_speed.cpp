// clientdat list, find and export over a full CLIENT.DAT (32,767 clients),
// each timed as a whole program run beside cat of the same file in the same
// run, with the peak memory of each run (getrusage of the child).
//
// Targets: list and find at most 2 x cat, export at most 3 x cat, and each
// under 8 MiB at its peak. Both the wall time of a run (spawn to exit) and
// its processor time (user + system, from getrusage) are shown; the targets
// are judged on processor time, which other work on the machine does not
// inflate. Prints one line per command and exits with 1 when a target is
// missed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kClients = 32767;
constexpr int kRuns = 25;

// A fixed-width text field: cut or padded with blanks.
void Put(std::string& record, std::size_t offset, std::size_t width, const std::string& text) {
  record.replace(offset, std::min(width, text.size()), text, 0, width);
}

// A directory with a full CLIENT.DAT of clients such as a business keeps:
// names, streets and cities of varied length, short prices and dates, one
// or two description lines, now and then a comma or an accented letter.
class FullFile {
 public:
  FullFile() {
    std::string pattern = (fs::temp_directory_path() / "darodu-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    const char* streets[] = {"ELM STREET", "OAK AVENUE", "MAPLE ROAD", "RIVERSIDE DRIVE"};
    const char* cities[] = {"SPRINGFIELD", "SHELBYVILLE", "CAPITAL CITY", "OGDENVILLE"};
    const char* services[] = {"MOW FRONT AND BACK", "TRIM HEDGES, RAKE LEAVES",
                              "WEED BEDS AND EDGE WALKS", "CLEAN GUTTERS"};
    // Written record by record: the memory this program holds counts in
    // each child's peak (a spawned child starts in its parent's memory).
    std::ofstream out(dir_ / "CLIENT.DAT", std::ios::binary);
    for (int n = 1; n <= kClients; ++n) {
      std::string record(316, ' ');
      record[0] = static_cast<char>(n & 0xFF);
      record[1] = static_cast<char>(n >> 8);
      std::string name = "CLIENT " + std::to_string(n) + (n % 7 == 0 ? ", JR" : " SMITH");
      if (n % 11 == 0) name += " M\x81LLER";
      Put(record, 2, 30, name);
      Put(record, 32, 30, std::to_string(n % 900 + 1) + " " + streets[n % 4]);
      Put(record, 62, 20, cities[n % 4]);
      Put(record, 82, 5, std::to_string(10000 + n % 90000));
      Put(record, 87, 13, "555-" + std::to_string(1000 + n % 9000));
      Put(record, 100, 8, std::to_string(20 + n % 80) + ".00");
      Put(record, 108, 8, "06/01/90");
      Put(record, 116, 20, n % 2 ? "WEEKLY" : "EVERY OTHER WEEK");
      Put(record, 136, 60, services[n % 4]);
      if (n % 3 == 0) Put(record, 196, 60, services[(n + 1) % 4]);
      out.write(record.data(), static_cast<std::streamsize>(record.size()));
    }
    out.close();
    if (!out) throw std::runtime_error("cannot write CLIENT.DAT");
  }
  ~FullFile() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  FullFile(const FullFile&) = delete;
  FullFile& operator=(const FullFile&) = delete;
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

struct Run {
  double ms = 0;      // wall
  double cpu_ms = 0;  // user + system
  long peak_kib = 0;
};

double Ms(const timeval& t) {
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

// One run of the program in dir with its output to /dev/null.
Run RunOnce(const std::vector<std::string>& command, const fs::path& dir, int expected_status) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<std::string> storage = command;
  std::vector<char*> argv;
  for (std::string& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + command[0]);
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) throw std::runtime_error("wait4 failed");
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != expected_status) {
    throw std::runtime_error(command[0] + " failed");
  }
  return {std::chrono::duration<double, std::milli>(end - start).count(),
          Ms(usage.ru_utime) + Ms(usage.ru_stime), usage.ru_maxrss};
}

struct Figure {
  double median_ms = 0;
  double median_cpu_ms = 0;
  long peak_kib = 0;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  const FullFile file;
  struct Command {
    const char* label;
    std::vector<std::string> argv;
    double target;  // the most time allowed, as a multiple of cat's
    int status = 0;  // as grep, find exits with 1 when nothing matched
  };
  const std::vector<Command> commands = {
      {"cat CLIENT.DAT", {"cat", "CLIENT.DAT"}, 0},
      // The cost of starting the program at all, for reading the rest.
      {"clientdat --version", {CLIENTDAT_PROGRAM, "--version"}, 0},
      {"clientdat list", {CLIENTDAT_PROGRAM, "list"}, 2.0},
      {"clientdat find smith", {CLIENTDAT_PROGRAM, "find", "smith"}, 2.0},
      {"clientdat find nobody", {CLIENTDAT_PROGRAM, "find", "nobody"}, 2.0, 1},
      {"clientdat export", {CLIENTDAT_PROGRAM, "export"}, 3.0},
  };
  // Runs take turns, so that a slow spell of the machine falls on all alike;
  // the first round only warms the page cache and the loader.
  std::vector<std::vector<double>> times(commands.size());
  std::vector<std::vector<double>> cpu_times(commands.size());
  std::vector<long> peaks(commands.size(), 0);
  for (int round = 0; round <= kRuns; ++round) {
    for (std::size_t c = 0; c < commands.size(); ++c) {
      const Run run = RunOnce(commands[c].argv, file.dir(), commands[c].status);
      if (round == 0) continue;
      times[c].push_back(run.ms);
      cpu_times[c].push_back(run.cpu_ms);
      peaks[c] = std::max(peaks[c], run.peak_kib);
    }
  }
  std::vector<Figure> figures;
  for (std::size_t c = 0; c < commands.size(); ++c) {
    figures.push_back({Median(times[c]), Median(cpu_times[c]), peaks[c]});
  }

  constexpr long kPeakLimitKib = 8 * 1024;
  const Figure& cat = figures[0];
  bool met = true;
  std::printf("%d clients (%d bytes), median of %d runs each\n", kClients, kClients * 316, kRuns);
  std::printf("%-22s %8s %7s %8s %7s %7s %9s\n", "command", "wall ms", "x cat", "cpu ms", "x cat",
              "target", "peak MiB");
  for (std::size_t c = 0; c < commands.size(); ++c) {
    const Figure& f = figures[c];
    const double wall_ratio = f.median_ms / cat.median_ms;
    const double cpu_ratio = f.median_cpu_ms / cat.median_cpu_ms;
    const double peak_mib = static_cast<double>(f.peak_kib) / 1024.0;
    std::printf("%-22s %8.2f %7.2f %8.2f %7.2f", commands[c].label, f.median_ms, wall_ratio,
                f.median_cpu_ms, cpu_ratio);
    if (commands[c].target == 0) {
      std::printf(" %7s %9.2f\n", "", peak_mib);
      continue;
    }
    const bool ok = cpu_ratio <= commands[c].target && f.peak_kib < kPeakLimitKib;
    met = met && ok;
    std::printf(" %6.1fx %9.2f  %s\n", commands[c].target, peak_mib, ok ? "met" : "MISSED");
  }
  return met ? 0 : 1;
}
