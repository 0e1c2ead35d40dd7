#include "files/printer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/cp437.h"
#include "base/error.h"
#include "base/print_format.h"
#include "base/unique_fd.h"
#include "files/replace_file.h"
#include "files/spooler.h"
#include "files/system_calls.h"

extern char** environ;

namespace files {

using base::Error;
using base::Fail;
using base::UniqueFd;

namespace {

// A spawned command that cannot be executed exits with this status (the
// convention of shells and of posix_spawn implementations that report a
// failed exec only through the child).
constexpr int kCannotRun = 127;

// SIGPIPE ignored for the lifetime of the guard, so that a print command
// that stops reading shows up as EPIPE instead of ending the program.
class IgnoreSigpipe {
 public:
  IgnoreSigpipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &saved_);
  }
  ~IgnoreSigpipe() { ::sigaction(SIGPIPE, &saved_, nullptr); }
  IgnoreSigpipe(const IgnoreSigpipe&) = delete;
  IgnoreSigpipe& operator=(const IgnoreSigpipe&) = delete;

 private:
  struct sigaction saved_ {};
};

using Deadline = std::chrono::steady_clock::time_point;

// Milliseconds from now to deadline, rounded up; 0 once it has passed.
int MillisecondsLeft(Deadline deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
}

// Waits until fd (non-blocking) takes bytes again, or until deadline: false
// then. An error or hang-up counts as ready: the write says what it is.
bool AwaitWritable(int fd, Deadline deadline) {
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, MillisecondsLeft(deadline));
    if (ready > 0) return true;
    if (ready == 0) {
      if (MillisecondsLeft(deadline) == 0) return false;
      continue;  // the 60-second cap of one wait, not the deadline
    }
    if (errno != EINTR) return true;
  }
}

// Writes all of bytes to the non-blocking fd before deadline. Returns 0,
// the errno of the failing write, or ETIMEDOUT when the destination stopped
// taking them.
int WriteAll(int fd, std::string_view bytes, Deadline deadline) {
  while (!bytes.empty()) {
    const ssize_t w = ::write(fd, bytes.data(), bytes.size());
    if (w >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(w));
    } else if (errno == EAGAIN) {
      if (!AwaitWritable(fd, deadline)) return ETIMEDOUT;
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

// "30 seconds", "0.5 seconds", for the reason of a time-out.
std::string SecondsText(std::chrono::milliseconds timeout) {
  const auto ms = timeout.count();
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text + (ms == 1000 ? " second" : " seconds");
}

// How long a command ended at the deadline has to go after SIGTERM before
// SIGKILL ends it: short, so that the time-out comes within a second of
// the limit.
constexpr std::chrono::milliseconds kTermGrace{500};

// posix_spawn's C structures, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attr() { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// A failure to report: the error and, when the command said why, the first
// line of what it wrote to its standard error.
struct Failure {
  Error error;
  std::string reason;
};

// How many lines of a command's error output make its reason: enough for
// a message and its explanation, not a usage text.
constexpr int kReasonLines = 3;

// The start of a command's error output as its reason: its first lines
// that hold anything, each as plain text (PlainLine), joined by '\n'.
std::string ReasonLines(std::string_view output) {
  std::string reason;
  int lines = 0;
  while (!output.empty() && lines < kReasonLines) {
    const std::size_t end = output.find_first_of("\r\n");
    const std::string line = PlainLine(output.substr(0, end));
    if (line.find_first_not_of(' ') != std::string::npos) {
      if (lines++ > 0) reason += '\n';
      reason += line;
    }
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return reason;
}

// A print command running with the write end of a pipe as its standard
// input. Its output goes to /dev/null: the screen is a full-screen text
// display that stray lines (a spooler's "request id is ...") would break.
// Its error output goes to a file in memory, which needs no reading while
// the command runs and is read once it has ended, for the reason of a
// failure. The destructor reaps a child that Finish() was not reached for.
class PrintCommand {
 public:
  enum class Start { kRunning, kNotFound, kFailed };
  // A query's answer is kept (Output()) and given in the C locale's words,
  // which are the ones read from it.
  enum class Kind { kPrint, kQuery };

  Start Spawn(const std::vector<std::string>& args, Kind kind = Kind::kPrint) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Start::kFailed;
    UniqueFd read_end(fds[0]);
    input_.Reset(fds[1]);
    // Only this end: the command reads its input as usual.
    if (::fcntl(input_.get(), F_SETFL, O_NONBLOCK) != 0) return Start::kFailed;
    errors_.Reset(::memfd_create("print-command-errors", MFD_CLOEXEC));
    if (!errors_) return Start::kFailed;
    if (kind == Kind::kQuery) {
      output_.Reset(::memfd_create("print-command-output", MFD_CLOEXEC));
      if (!output_) return Start::kFailed;
    }

    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(setup.actions(), read_end.get(), STDIN_FILENO);
    if (output_) {
      posix_spawn_file_actions_adddup2(setup.actions(), output_.get(), STDOUT_FILENO);
    } else {
      posix_spawn_file_actions_addopen(setup.actions(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_adddup2(setup.actions(), errors_.get(), STDERR_FILENO);
    // The child starts with the dispositions and mask a command expects,
    // whatever the terminal layer set for itself.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGWINCH,
                    SIGCHLD, SIGXFSZ}) {
      sigaddset(&defaults, sig);
    }
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(setup.attr(), &defaults);
    posix_spawnattr_setsigmask(setup.attr(), &none);
    // A process group of its own, so that a command ended at the deadline
    // takes whatever it started along.
    posix_spawnattr_setpgroup(setup.attr(), 0);
    posix_spawnattr_setflags(
        setup.attr(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // A query runs in the C locale; LANGUAGE would still choose its words.
    std::vector<std::string> query_env;
    std::vector<char*> envp;
    if (kind == Kind::kQuery) {
      for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        if (!entry.starts_with("LC_ALL=") && !entry.starts_with("LANGUAGE="))
          query_env.emplace_back(entry);
      }
      query_env.emplace_back("LC_ALL=C");
      for (std::string& entry : query_env) envp.push_back(entry.data());
      envp.push_back(nullptr);
    }
    const int rc = ::posix_spawnp(&pid_, argv[0], setup.actions(), setup.attr(), argv.data(),
                                  kind == Kind::kQuery ? envp.data() : environ);
    if (rc != 0) {
      pid_ = -1;
      input_.Close();
      spawn_error_ = rc;
      return rc == ENOENT ? Start::kNotFound : Start::kFailed;
    }
    return Start::kRunning;
  }
  // Why Spawn did not start the command.
  int spawn_error() const { return spawn_error_; }
  // The start of what a query wrote to its standard output, once it has
  // ended.
  std::string Output() const { return output_ ? Start(output_) : std::string(); }

  // Sends the job, closes the child's input and waits for it to end, all
  // before deadline: a command that stops reading or does not end by then
  // is ended and reaped, and the failure is "Device timeout". Returns the
  // failure to report, if any.
  std::optional<Failure> Finish(std::string_view job, Deadline deadline, const std::string& late) {
    int write_error;
    {
      IgnoreSigpipe guard;
      write_error = WriteAll(input_.get(), job, deadline);
    }
    input_.Close();
    const std::optional<int> ended = write_error == ETIMEDOUT ? std::nullopt : ReapBefore(deadline);
    if (!ended) {
      End();
      return Failure{Error::DeviceTimeout, late};
    }
    const int status = *ended;
    const auto failure = [&](Error error) { return Failure{error, ReasonLines(ErrorOutput())}; };
    if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotRun) {
      return failure(Error::DeviceUnavailable);
    }
    if (write_error == EPIPE) return failure(Error::DeviceFault);
    if (write_error != 0) return failure(Error::DeviceIOError);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return failure(Error::DeviceFault);
    return std::nullopt;
  }

  PrintCommand() = default;
  PrintCommand(const PrintCommand&) = delete;
  PrintCommand& operator=(const PrintCommand&) = delete;
  // A command Finish was not reached for is ended, not waited for.
  ~PrintCommand() {
    input_.Close();
    End();
  }

 private:
  // The command's status once it has ended, reaped; nullopt when it is
  // still running at until.
  std::optional<int> ReapBefore(Deadline until) {
    // Readable once the command has ended: waiting needs no polling.
    const UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    for (;;) {
      int status = 0;
      const pid_t got = ::waitpid(pid_, &status, WNOHANG);
      if (got == pid_) {
        pid_ = -1;
        return status;
      }
      if (got < 0 && errno != EINTR) {
        pid_ = -1;
        return -1;  // already reaped elsewhere: no verdict, call it a fault
      }
      const int left = MillisecondsLeft(until);
      if (left == 0) return std::nullopt;
      if (ended) {
        pollfd p{ended.get(), POLLIN, 0};
        ::poll(&p, 1, left);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 20)));
      }
    }
  }

  // Ends the command and everything it started, if it still runs: SIGTERM,
  // and SIGKILL when that is not enough within kTermGrace; then reaps it.
  void End() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    ::kill(-pid_, SIGCONT);  // a stopped command could not act on it
    if (ReapBefore(std::chrono::steady_clock::now() + kTermGrace)) return;
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

  // The start of what the command wrote to its standard error.
  std::string ErrorOutput() const { return Start(errors_); }

  static std::string Start(const UniqueFd& file) {
    char buffer[4096];
    const ssize_t n = ::pread(file.get(), buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }

  pid_t pid_ = -1;
  int spawn_error_ = 0;
  UniqueFd input_;
  UniqueFd errors_;
  UniqueFd output_;
};

// What "lpstat ARGS" printed, when it ran and succeeded before deadline;
// nullopt when there is no lpstat or it could not say. server: the spooler
// to ask, when not the usual one.
std::optional<std::string> AskLpstat(std::vector<std::string> args, const std::string& server,
                                     Deadline deadline) {
  if (MillisecondsLeft(deadline) == 0) return std::nullopt;
  args.insert(args.begin(), "lpstat");
  if (!server.empty()) args.insert(args.begin() + 1, {"-h", server});
  PrintCommand command;
  if (command.Spawn(args, PrintCommand::Kind::kQuery) != PrintCommand::Start::kRunning) {
    return std::nullopt;
  }
  if (command.Finish({}, deadline, {})) return std::nullopt;
  return command.Output();
}

DefaultDestination AskDefaultDestination(const std::string& server, Deadline deadline) {
  const std::optional<std::string> answer = AskLpstat({"-d"}, server, deadline);
  return answer ? ParseDefaultDestination(*answer) : DefaultDestination{};
}

// A job's title as the spooler shows it: UTF-8, control and zero bytes as
// blanks, without the blanks around it.
std::string TitleText(std::string_view title) {
  std::string out;
  for (const char c : title) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += ' ';
    } else {
      base::AppendUtf8(out, base::Cp437ToUnicode(byte));
    }
  }
  const std::size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

// The title goes right after the program's name, so that a title option in
// the setting itself, coming later, wins.
void AddTitle(std::vector<std::string>& args, Spooler spooler, std::string_view title) {
  const std::string text = TitleText(title);
  if (spooler == Spooler::kNone || text.empty()) return;
  args.insert(args.begin() + 1, {spooler == Spooler::kLp ? "-t" : "-J", text});
}

bool IsFifo(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Appends the job before deadline. Nothing blocks: a FIFO that nobody reads
// yet is opened again until a reader comes, and a device or FIFO that stops
// taking bytes is waited for; "Device timeout" (with late as its reason)
// once the deadline passes. A failure's reason is who (the file as the
// user knows it) and the system's words for it. A file the forms are the
// first to go into is created with mode.
void AppendToFile(const std::filesystem::path& path, std::string_view who, std::string_view job,
                  Deadline deadline, const std::string& late, mode_t mode) {
  const auto fail = [&](Error error, int err) {
    Fail(error, std::string(who) + ": " + std::strerror(err));
  };
  // A device node that is missing means the device is absent; creating a
  // plain file in its place would swallow the forms unseen.
  const bool device = path.string().starts_with("/dev/");
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd;
  for (;;) {
    fd = ::open(path.c_str(), kFlags);
    if (fd >= 0) break;
    if (errno == EINTR) continue;
    if (errno == ENOENT && !device) {
      // A file made for the forms holds client data: it gets exactly the
      // data file's mode bits, whatever the umask (where the file system
      // keeps no modes, what the umask left, which is never wider).
      fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, mode);
      if (fd < 0 && (errno == EEXIST || errno == EINTR)) continue;
      if (fd < 0) fail(Error::DeviceUnavailable, errno);
      if (files::Retrying([&] { return ::fchmod(fd, mode); }) != 0 && errno != EPERM) {
        const int err = errno;
        const UniqueFd made(fd);
        fail(Error::DeviceIOError, err);
      }
      break;
    }
    // ENXIO: a FIFO without a reader (for a device, one that is absent).
    if (errno != ENXIO || !IsFifo(path)) fail(Error::DeviceUnavailable, errno);
    const int left = MillisecondsLeft(deadline);
    if (left == 0) Fail(Error::DeviceTimeout, late);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, 50)));
  }
  UniqueFd file(fd);
  const int error = WriteAll(file.get(), job, deadline);
  if (error == ETIMEDOUT) Fail(Error::DeviceTimeout, late);
  if (error != 0) fail(Error::DeviceIOError, error);
  if (file.Close() != 0 && errno != EINTR) fail(Error::DeviceIOError, errno);
}

// lp says only that the queue is not accepting jobs; the reason it was
// closed with is the spooler's.
void AddRejectingReason(Failure& failure, const std::string& queue, const std::string& server,
                        Deadline deadline) {
  const auto answer = AskLpstat({"-a", queue}, server, deadline);
  const auto why = answer ? RejectingReason(*answer, queue) : std::nullopt;
  if (!why || why->empty()) return;
  if (!failure.reason.empty()) failure.reason += '\n';
  failure.reason += queue + ": " + *why;
}

// A paused printer takes the job into its queue and holds it there: the
// user is told, or the form would seem lost.
std::optional<PausedPrinter> AskPaused(const std::string& queue, const std::string& server,
                                       Deadline deadline) {
  const auto answer = AskLpstat({"-p", queue}, server, deadline);
  auto why = answer ? PausedReason(*answer, queue) : std::nullopt;
  if (!why) return std::nullopt;
  return PausedPrinter{queue, std::move(*why)};
}

}  // namespace

std::vector<std::string> CommandArguments(std::string_view command) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < command.size()) {
    while (i < command.size() && (command[i] == ' ' || command[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < command.size() && command[i] != ' ' && command[i] != '\t') ++i;
    if (i > start) args.emplace_back(command.substr(start, i - start));
  }
  return args;
}

Printer::Printer(std::optional<std::string> setting, std::filesystem::path dir,
                 std::optional<base::PrinterEncoding> encoding, std::chrono::milliseconds timeout,
                 std::filesystem::path data_file)
    : setting_(std::move(setting)),
      dir_(std::move(dir)),
      encoding_(encoding),
      timeout_(timeout),
      data_file_(std::move(data_file)) {}

mode_t Printer::NewFileMode() const {
  return data_file_.empty() ? mode_t{0600} : ModeOfDataFile(dir_ / data_file_);
}

void Printer::Text(std::string_view text) { Append(text, false); }

void Printer::Field(std::string_view bytes) { Append(bytes, true); }

// Both forms of the job grow together; EndJob sends the one its
// destination takes. The spooler prints UTF-8 text: the form's CR and LF
// stay line ends, zero bytes become blanks, every other byte (a field's
// CR and LF too) becomes its code page 437 glyph.
void Printer::Append(std::string_view bytes, bool field) {
  for (const char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    const bool control = byte < 0x20 || byte == 0x7F;
    job_ += field && control ? ' ' : c;
    if (byte == 0) {
      spooled_ += ' ';
    } else if (!field && (byte == '\r' || byte == '\n')) {
      spooled_ += c;
    } else {
      base::AppendUtf8(spooled_, base::Cp437ToUnicode(byte));
    }
  }
  column_ += static_cast<int>(bytes.size());
}

void Printer::Number(std::int16_t number) { Text(base::NumberText(number)); }

void Printer::EndLine() {
  job_ += "\r\n";
  spooled_ += "\r\n";
  column_ = 1;
}

void Printer::Tab(int column) {
  const int target = base::TabStop(column, kPrinterWidth);
  if (column_ > target) EndLine();
  if (column_ < target) Text(std::string(static_cast<std::size_t>(target - column_), ' '));
}

std::optional<PausedPrinter> Printer::EndJob(std::string_view title) {
  const std::string job = std::exchange(job_, {});
  const std::string spooled = std::exchange(spooled_, {});
  if (job.empty()) return std::nullopt;
  // The job in the character set its destination takes; spooler: whether
  // the destination is the spooler's own command.
  const auto encoded = [&](bool spooler) -> const std::string& {
    const bool utf8 = encoding_ ? *encoding_ == base::PrinterEncoding::kUtf8 : spooler;
    return utf8 ? spooled : job;
  };

  // The whole job, open, write and the command's end, and the spooler's
  // answers about it, within the limit.
  const Deadline deadline = std::chrono::steady_clock::now() + timeout_;
  const auto late = [&](std::string_view who) {
    return std::string(who) + ": the form was not taken within " + SecondsText(timeout_) +
           " (DARODU_PRINTER_TIMEOUT)";
  };
  // Without a spooler, or with one that has no printer to send to, the
  // default printer is a file beside the data.
  const auto to_file = [&]() -> std::optional<PausedPrinter> {
    AppendToFile(dir_ / "PRINTER.TXT", "PRINTER.TXT", encoded(false), deadline, late("PRINTER.TXT"),
                 NewFileMode());
    return std::nullopt;
  };

  if (setting_ && !setting_->starts_with('|')) {
    AppendToFile(dir_ / *setting_, *setting_, encoded(false), deadline, late(*setting_),
                 NewFileMode());
    return std::nullopt;
  }
  // lp with no default destination refuses every form. When lpstat cannot
  // tell, lp is tried and says itself what is wrong.
  DefaultDestination default_destination;
  if (!setting_) {
    default_destination = AskDefaultDestination({}, deadline);
    if (default_destination.kind == DefaultDestination::Kind::kNone) return to_file();
  }
  std::vector<std::string> args = setting_ ? CommandArguments(std::string_view(*setting_).substr(1))
                                           : std::vector<std::string>{"lp", "-s"};
  if (args.empty()) Fail(Error::DeviceUnavailable, "DARODU_PRINTER names no command after \"|\"");
  const std::string program = args.front();
  const Spooler spooler = SpoolerOf(program);
  Destination destination = DestinationOf(args, spooler);
  AddTitle(args, spooler, title);
  // The queue the spooler's command printed to, asked for only when needed.
  bool default_asked = !setting_;
  const auto queue = [&]() -> const std::string& {
    if (destination.name.empty() && !default_asked) {
      default_asked = true;
      default_destination = AskDefaultDestination(destination.server, deadline);
    }
    if (destination.name.empty()) destination.name = default_destination.name;
    return destination.name;
  };

  PrintCommand command;
  switch (command.Spawn(args)) {
    case PrintCommand::Start::kRunning:
      if (auto failure =
              command.Finish(encoded(spooler != Spooler::kNone), deadline, late(program))) {
        if (spooler != Spooler::kNone && failure->error == Error::DeviceFault && !queue().empty()) {
          AddRejectingReason(*failure, queue(), destination.server, deadline);
        }
        Fail(failure->error, failure->reason);
      }
      if (spooler != Spooler::kNone && !queue().empty()) {
        return AskPaused(queue(), destination.server, deadline);
      }
      return std::nullopt;
    case PrintCommand::Start::kNotFound:
      if (!setting_) return to_file();
      Fail(Error::DeviceUnavailable, program + ": command not found");
    case PrintCommand::Start::kFailed:
      Fail(Error::DeviceUnavailable, program + ": " + std::strerror(command.spawn_error()));
  }
  return std::nullopt;
}

}  // namespace files
