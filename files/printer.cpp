#include "files/printer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/cp437.h"
#include "base/error.h"
#include "base/unique_fd.h"

extern char** environ;

namespace console {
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

// Writes all of bytes; returns 0 or the errno of the failing write.
int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t w = ::write(fd, bytes.data(), bytes.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
  return 0;
}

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

// A print command running with the write end of a pipe as its standard
// input. Its output goes to /dev/null: the screen is a full-screen text
// display that stray lines (a spooler's "request id is ...") would break.
// The destructor reaps a child that Finish() was not reached for.
class PrintCommand {
 public:
  enum class Start { kRunning, kNotFound, kFailed };

  Start Spawn(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Start::kFailed;
    UniqueFd read_end(fds[0]);
    input_.Reset(fds[1]);

    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(setup.actions(), read_end.get(), STDIN_FILENO);
    posix_spawn_file_actions_addopen(setup.actions(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(setup.actions(), STDOUT_FILENO, STDERR_FILENO);
    // The child starts with the dispositions and mask a command expects,
    // whatever the terminal layer set for itself.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU,
                    SIGWINCH, SIGCHLD}) {
      sigaddset(&defaults, sig);
    }
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(setup.attr(), &defaults);
    posix_spawnattr_setsigmask(setup.attr(), &none);
    posix_spawnattr_setflags(setup.attr(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const int rc =
        ::posix_spawnp(&pid_, argv[0], setup.actions(), setup.attr(), argv.data(), environ);
    if (rc != 0) {
      pid_ = -1;
      input_.Close();
      return rc == ENOENT ? Start::kNotFound : Start::kFailed;
    }
    return Start::kRunning;
  }

  // Sends the job, closes the child's input and waits for it to end.
  // Returns the failure to report, if any.
  std::optional<Error> Finish(std::string_view job) {
    int write_error;
    {
      IgnoreSigpipe guard;
      write_error = WriteAll(input_.get(), job);
    }
    input_.Close();
    const int status = Reap();
    if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotRun) return Error::DeviceUnavailable;
    if (write_error == EPIPE) return Error::DeviceFault;
    if (write_error != 0) return Error::DeviceIOError;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Error::DeviceFault;
    return std::nullopt;
  }

  PrintCommand() = default;
  PrintCommand(const PrintCommand&) = delete;
  PrintCommand& operator=(const PrintCommand&) = delete;
  ~PrintCommand() {
    input_.Close();
    if (pid_ > 0) Reap();
  }

 private:
  int Reap() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) {
        status = -1;  // already reaped elsewhere: no verdict, call it a fault
        break;
      }
    }
    pid_ = -1;
    return status;
  }

  pid_t pid_ = -1;
  UniqueFd input_;
};

// "|lp -d office" -> {"lp", "-d", "office"}: blanks and tabs separate.
std::vector<std::string> SplitCommand(std::string_view text) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    if (i > start) args.emplace_back(text.substr(start, i - start));
  }
  return args;
}

void RunCommand(const std::vector<std::string>& args, std::string_view job) {
  if (args.empty()) Fail(Error::DeviceUnavailable);
  PrintCommand command;
  if (command.Spawn(args) != PrintCommand::Start::kRunning) Fail(Error::DeviceUnavailable);
  if (const auto failure = command.Finish(job)) Fail(*failure);
}

void AppendToFile(const std::filesystem::path& path, std::string_view job) {
  // A device node that is missing means the device is absent; creating a
  // plain file in its place would swallow the forms unseen.
  const bool device = path.string().starts_with("/dev/");
  int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY;
  if (!device) flags |= O_CREAT;
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) Fail(Error::DeviceUnavailable);
  UniqueFd file(fd);
  if (WriteAll(file.get(), job) != 0) Fail(Error::DeviceIOError);
  if (file.Close() != 0 && errno != EINTR) Fail(Error::DeviceIOError);
}

}  // namespace

Printer::Printer(std::optional<std::string> setting, std::filesystem::path dir)
    : setting_(std::move(setting)), dir_(std::move(dir)) {}

void Printer::PrinterText(std::string_view text) { Append(text, false); }

void Printer::PrinterField(std::string_view bytes) { Append(bytes, true); }

// Both forms of the job grow together; EndJob sends the one its
// destination takes. The spooler prints UTF-8 text: the form's CR and LF
// stay line ends, zero bytes become blanks, every other byte (a field's
// CR and LF too) becomes its code page 437 glyph.
void Printer::Append(std::string_view bytes, bool field) {
  for (const char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    const bool control = (byte != 0 && byte < 0x20) || byte == 0x7F;
    job_ += field && control ? ' ' : c;
    if (byte == 0) {
      spooled_ += ' ';
    } else if (!field && (byte == '\r' || byte == '\n')) {
      spooled_ += c;
    } else {
      AppendUtf8(spooled_, Cp437ToUnicode(byte));
    }
  }
  column_ += static_cast<int>(bytes.size());
}

void Printer::PrinterNumber(std::int16_t number) {
  std::string text = number < 0 ? "-" : " ";
  const int value = number < 0 ? -static_cast<int>(number) : number;
  text += std::to_string(value);
  text += ' ';
  PrinterText(text);
}

void Printer::PrinterEndLine() {
  job_ += "\r\n";
  spooled_ += "\r\n";
  column_ = 1;
}

void Printer::PrinterTab(int column) {
  const int target = (std::max(column, 1) - 1) % kPrinterWidth + 1;
  if (column_ > target) PrinterEndLine();
  if (column_ < target) PrinterText(std::string(static_cast<std::size_t>(target - column_), ' '));
}

void Printer::EndJob() {
  const std::string job = std::exchange(job_, {});
  const std::string spooled = std::exchange(spooled_, {});
  if (job.empty()) return;

  if (setting_) {
    if (setting_->starts_with('|')) {
      RunCommand(SplitCommand(std::string_view(*setting_).substr(1)), job);
    } else {
      AppendToFile(dir_ / *setting_, job);
    }
    return;
  }

  PrintCommand spooler;
  switch (spooler.Spawn({"lp", "-s"})) {
    case PrintCommand::Start::kRunning:
      if (const auto failure = spooler.Finish(spooled)) Fail(*failure);
      return;
    case PrintCommand::Start::kNotFound:
      AppendToFile(dir_ / "PRINTER.TXT", job);
      return;
    case PrintCommand::Start::kFailed:
      Fail(Error::DeviceUnavailable);
  }
}

}  // namespace console
