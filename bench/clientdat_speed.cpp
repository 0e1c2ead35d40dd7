// clientdat's commands over a full CLIENT.DAT (32,767 clients), each timed
// as a whole program run beside cat of the file it reads, in the same
// rounds, with the peak memory of each run (getrusage of the child):
// list, find, export as CSV and as vCard and check beside cat CLIENT.DAT;
// import of all 32,767 clients into an empty directory, from the CSV, the
// vCard and the xlsx file that export wrote, each beside cat of that file,
// and the xlsx import also beside unzip -p of its sheet.
//
// Targets: list and find at most 2 x cat, export (either format) at most
// 3 x cat, check at most 1.5 x cat, import at most 10 x cat, but xlsx
// import at most 10 x unzip -p of the sheet, and each under 8 MiB at its
// peak. An xlsx file is a zip archive: any reader must first inflate its
// sheet, about twenty times the bytes of the file, so the xlsx import is
// held against that, what unzip -p does, and its ratio to cat of the file
// is shown beside, not judged. Both the wall time of a run (spawn to exit) and its
// processor time (user + system, from getrusage) are shown; the targets are
// judged on processor time, which other work on the machine does not
// inflate. Runs take turns, round after round; a time is the median of
// the rounds and a ratio the median of the rounds' own ratios, each with
// their range. Exits with 1 when a target is missed.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/unique_fd.h"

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
    // Written record by record, to keep this program small.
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
  int status = -1;  // the exit status; -1: ended by a signal
};

// One run of the program in dir with its output to /dev/null, through
// bench_measure (see there why), which reports on descriptor 3.
Run RunOnce(const std::vector<std::string>& command, const fs::path& dir) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  const base::UniqueFd from(ends[0]);
  base::UniqueFd to(ends[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, to.get(), 3);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<std::string> storage = {BENCH_MEASURE_PROGRAM};
  storage.insert(storage.end(), command.begin(), command.end());
  std::vector<char*> argv;
  for (std::string& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + storage[0]);
  to.Close();
  std::string report;
  char buffer[256];
  for (ssize_t got; (got = ::read(from.get(), buffer, sizeof buffer)) > 0;) {
    report.append(buffer, static_cast<std::size_t>(got));
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("cannot run " + command[0]);
  }
  Run run;
  long long wall_ns = 0, user_us = 0, system_us = 0;
  if (std::sscanf(report.c_str(), "%d %lld %lld %lld %ld", &run.status, &wall_ns, &user_us,
                  &system_us, &run.peak_kib) != 5) {
    throw std::runtime_error("no report from " + storage[0]);
  }
  run.ms = static_cast<double>(wall_ns) / 1e6;
  run.cpu_ms = static_cast<double>(user_us + system_us) / 1e3;
  return run;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Range {
  double low = 0;
  double high = 0;
};

Range RangeOf(const std::vector<double>& values) {
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  return {*low, *high};
}

struct Command {
  std::string label;
  std::vector<std::string> argv;
  fs::path dir;            // where it runs
  int baseline = -1;       // the command it is held against, by index; -1: none
  double target = 0;       // the most time allowed, as a multiple of its baseline's
  int status = 0;          // as grep, find exits with 1 when nothing matched
  bool empty_dir = false;  // starts each time in an empty dir (import)
  int shown_beside = -1;   // another baseline, whose ratio is shown, not judged
};

// Starts dir anew, empty.
void Empty(const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directory(dir);
}

int Measure() {
  const FullFile file;
  const fs::path& dir = file.dir();
  const std::string clientdat = CLIENTDAT_PROGRAM;

  // The files import reads, as export writes them from the full file.
  for (const std::vector<std::string>& export_to :
       {std::vector<std::string>{clientdat, "export", "--output", "clients.csv"},
        std::vector<std::string>{clientdat, "export", "--format", "vcard", "--output",
                                 "clients.vcf"}}) {
    if (RunOnce(export_to, dir).status != 0) throw std::runtime_error("cannot export the clients");
  }
  // xlsx import is measured as soon as clientdat writes the format, and
  // held against unzip where there is one.
  const bool xlsx =
      RunOnce({clientdat, "export", "--format", "xlsx", "--output", "clients.xlsx"}, dir).status ==
      0;
  const bool unzip = [&] {
    try {
      return RunOnce({"unzip", "-v"}, dir).status == 0;
    } catch (const std::runtime_error&) {
      return false;
    }
  }();

  std::vector<Command> commands;
  const auto cat = [&](const std::string& name) {
    commands.push_back({"cat " + name, {"cat", name}, dir});
    return static_cast<int>(commands.size() - 1);
  };
  const fs::path into = dir / "import";
  const auto import = [&](const std::string& format, const std::string& name) {
    const int baseline = cat(name);
    commands.push_back({"clientdat import " + format,
                        {clientdat, "import", "--format", format, (dir / name).string()},
                        into,
                        baseline,
                        10.0,
                        0,
                        true});
  };
  const int whole = cat("CLIENT.DAT");
  // The cost of starting the program at all, for reading the rest.
  commands.push_back({"clientdat --version", {clientdat, "--version"}, dir});
  commands.push_back({"clientdat list", {clientdat, "list"}, dir, whole, 2.0});
  commands.push_back({"clientdat find smith", {clientdat, "find", "smith"}, dir, whole, 2.0});
  commands.push_back({"clientdat find nobody", {clientdat, "find", "nobody"}, dir, whole, 2.0, 1});
  commands.push_back({"clientdat export", {clientdat, "export"}, dir, whole, 3.0});
  commands.push_back(
      {"clientdat export vcard", {clientdat, "export", "--format", "vcard"}, dir, whole, 3.0});
  commands.push_back({"clientdat check", {clientdat, "check"}, dir, whole, 1.5});
  import("csv", "clients.csv");
  import("vcard", "clients.vcf");
  if (xlsx && unzip) {
    // The sheet is all the import inflates: export writes its strings in
    // the sheet, and no shared strings part.
    const int cat_xlsx = cat("clients.xlsx");
    commands.push_back(
        {"unzip -p sheet1.xml", {"unzip", "-p", "clients.xlsx", "xl/worksheets/sheet1.xml"}, dir});
    commands.push_back({"clientdat import xlsx",
                        {clientdat, "import", "--format", "xlsx", (dir / "clients.xlsx").string()},
                        into,
                        static_cast<int>(commands.size() - 1),
                        10.0,
                        0,
                        true,
                        cat_xlsx});
  }

  // Runs take turns, so that a slow spell of the machine falls on all alike;
  // the first round only warms the page cache and the loader.
  std::vector<std::vector<double>> times(commands.size());
  std::vector<std::vector<double>> cpu_times(commands.size());
  std::vector<long> peaks(commands.size(), 0);
  for (int round = 0; round <= kRuns; ++round) {
    for (std::size_t c = 0; c < commands.size(); ++c) {
      if (commands[c].empty_dir) Empty(commands[c].dir);
      const Run run = RunOnce(commands[c].argv, commands[c].dir);
      if (run.status != commands[c].status) {
        throw std::runtime_error(commands[c].label + " exited with " + std::to_string(run.status));
      }
      if (round == 0) continue;
      times[c].push_back(run.ms);
      cpu_times[c].push_back(run.cpu_ms);
      peaks[c] = std::max(peaks[c], run.peak_kib);
    }
  }

  constexpr long kPeakLimitKib = 8 * 1024;
  bool met = true;
  std::printf("%d clients (%d bytes), %d rounds; median [range of the rounds]\n", kClients,
              kClients * 316, kRuns);
  std::printf("%-24s %8s %8s %-17s %6s %-15s %7s %8s\n", "command", "wall ms", "cpu ms", "",
              "x cat", "", "target", "peak MiB");
  for (std::size_t c = 0; c < commands.size(); ++c) {
    const Command& command = commands[c];
    const double cpu = Median(cpu_times[c]);
    const Range cpu_range = RangeOf(cpu_times[c]);
    const double peak_mib = static_cast<double>(peaks[c]) / 1024.0;
    char cpu_text[40];
    std::snprintf(cpu_text, sizeof cpu_text, "[%.2f-%.2f]", cpu_range.low, cpu_range.high);
    std::printf("%-24s %8.2f %8.2f %-17s", command.label.c_str(), Median(times[c]), cpu, cpu_text);
    if (command.baseline < 0) {
      std::printf(" %6s %-15s %7s %8.2f\n", "", "", "", peak_mib);
      continue;
    }
    // The median of the rounds' own ratios to the baseline b, and their
    // range.
    const auto ratio_to = [&](std::size_t b, char(&range)[40]) {
      std::vector<double> ratios;
      for (std::size_t r = 0; r < cpu_times[c].size(); ++r)
        ratios.push_back(cpu_times[c][r] / cpu_times[b][r]);
      const Range ratio_range = RangeOf(ratios);
      std::snprintf(range, sizeof range, "[%.2f-%.2f]", ratio_range.low, ratio_range.high);
      return Median(ratios);
    };
    char ratio_text[40];
    const double ratio = ratio_to(static_cast<std::size_t>(command.baseline), ratio_text);
    const bool ok = ratio <= command.target && peaks[c] < kPeakLimitKib;
    met = met && ok;
    std::printf(" %6.2f %-15s %6.1fx %8.2f  %s\n", ratio, ratio_text, command.target, peak_mib,
                ok ? "met" : "MISSED");
    if (command.shown_beside >= 0) {
      char beside_text[40];
      const double beside = ratio_to(static_cast<std::size_t>(command.shown_beside), beside_text);
      std::printf("  (held against %s, not against %s: %.2f %s times that, not judged)\n",
                  commands[static_cast<std::size_t>(command.baseline)].label.c_str(),
                  commands[static_cast<std::size_t>(command.shown_beside)].label.c_str(), beside,
                  beside_text);
    }
  }
  std::printf(
      "(x cat: the median of the rounds' ratios of processor time to that of cat of the file\n"
      " the command reads, and their range, but for xlsx import, to that of unzip -p of the\n"
      " sheet of the file, which any reader must inflate first; peak: the highest of the\n"
      " rounds, target < 8 MiB)\n");
  if (!xlsx) {
    std::printf(
        "clientdat import xlsx: not measured, clientdat has no xlsx format yet (measured here "
        "once clientdat export --format xlsx writes one)\n");
  } else if (!unzip) {
    std::printf(
        "clientdat import xlsx: not measured, unzip is missing to inflate the sheet beside it "
        "(apt-get install unzip)\n");
  }
  return met ? 0 : 1;
}

}  // namespace

int main() {
  try {
    return Measure();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_clientdat: %s\n", e.what());
    return 1;
  }
}
