#include "files/printer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/unique_fd.h"
#include "files/record_file.h"
#include "tests/support/failure_of.h"
#include "tests/support/temp_dir.h"

namespace {

using files::Printer;
using testing_support::FailureOf;
using testing_support::TempDir;

// The message and, after " / ", the reason a failure carries.
std::string FailureAndReason(const std::function<void()>& body) {
  try {
    body();
  } catch (const base::FatalError& e) {
    return std::string(base::Message(e.error())) + " / " + e.reason();
  }
  return "(no failure)";
}

// Every byte value once, zero included.
std::string AllBytes() {
  std::string bytes;
  // The counter is an int because a char could never reach 256 and the loop would not end.
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes;
}

// Each test gets its own fixture and so its own empty directory; no job or script carries over
// from one test to the next.
class PrinterTest : public ::testing::Test {
 protected:
  // An executable shell script in the test directory.
  std::filesystem::path Script(std::string_view name, std::string_view body) const {
    // The "#!" line and the execute permission together let the script be started directly as a
    // program. A name may lead into a subdirectory, such as "bin/lp", once that directory exists.
    dir.Write(name, "#!/bin/sh\n" + std::string(body) + "\n");
    std::filesystem::permissions(dir / name, std::filesystem::perms::owner_all);
    return dir / name;
  }
  TempDir dir;
};

TEST_F(PrinterTest, FileDestinationGetsTheBytesUnchangedAsOneJob) {
  dir.Write("forms.txt", "EARLIER\r\n");
  Printer printer(std::string("forms.txt"), dir.path());  // relative to dir
  printer.Text(AllBytes());
  printer.EndLine();
  EXPECT_EQ(dir.Read("forms.txt"), "EARLIER\r\n") << "nothing is delivered before the job ends";
  printer.EndJob();
  printer.Text("SECOND");
  printer.EndLine();
  printer.EndJob();
  printer.EndJob();  // an empty job delivers nothing
  EXPECT_EQ(dir.Read("forms.txt"), "EARLIER\r\n" + AllBytes() + "\r\nSECOND\r\n");
}

TEST_F(PrinterTest, NumbersTabsAndLineEnds) {
  const struct {
    const char* what;
    std::function<void(Printer&)> print;
    std::string expected;
  } cases[] = {
      {"number 5", [](Printer& p) { p.Number(5); }, " 5 "},
      {"number -12", [](Printer& p) { p.Number(-12); }, "-12 "},
      {"number 0", [](Printer& p) { p.Number(0); }, " 0 "},
      {"number -32768", [](Printer& p) { p.Number(-32768); }, "-32768 "},
      {"tab 30 at column 1", [](Printer& p) { p.Tab(30); }, std::string(29, ' ')},
      {"tab 30 after text",
       [](Printer& p) {
         p.Text("ABC");
         p.Tab(30);
       },
       "ABC" + std::string(26, ' ')},
      {"tab to where it stands",
       [](Printer& p) {
         p.Text("ABC");
         p.Tab(4);
       },
       "ABC"},
      {"tab behind it ends the line",
       [](Printer& p) {
         p.Text("ABCDEF");
         p.Tab(4);
       },
       "ABCDEF\r\n   "},
      {"tab after a line end counts from 1",
       [](Printer& p) {
         p.Text("ABCDEF");
         p.EndLine();
         p.Tab(4);
       },
       "ABCDEF\r\n   "},
      {"tab below 1 is 1", [](Printer& p) { p.Tab(-5); }, ""},
      {"tab past the width wraps", [](Printer& p) { p.Tab(85); }, std::string(4, ' ')},
      {"number moves the column",
       [](Printer& p) {
         p.Number(7);
         p.Tab(5);
       },
       " 7  "},
  };
  for (const auto& c : cases) {
    const std::string name = "out.txt";
    std::filesystem::remove(dir / name);
    Printer printer(name, dir.path());
    c.print(printer);
    printer.Text("|");
    printer.EndJob();
    EXPECT_EQ(dir.Read(name), c.expected + "|") << c.what;
  }
}

TEST_F(PrinterTest, CommandReceivesEachJobWhole) {
  // Each run appends the job it was given and a marker, with its arguments.
  const auto capture = Script("capture", "{ /bin/cat; printf '<%s|%s>' \"$2\" \"$3\"; } >> \"$1\"");
  const std::string setting =
      "|" + capture.string() + "   " + (dir / "jobs").string() + " -d\toffice";
  Printer printer(setting, dir.path());
  printer.Text(AllBytes());
  printer.EndLine();
  printer.EndJob();
  printer.Text("TWO");
  printer.EndJob();
  EXPECT_EQ(dir.Read("jobs"), AllBytes() + "\r\n<-d|office>TWO<-d|office>");
}

// AllBytes() as a field reaches a file or command: 00h-1Fh and 7Fh blank.
std::string AllBytesAsAField() {
  std::string bytes = AllBytes();
  for (char& c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = ' ';
  }
  return bytes;
}

TEST_F(PrinterTest, FieldsReachFilesAndCommandsWithTheirControlBytesAsBlanks) {
  const auto capture = Script("capture", "/bin/cat >> \"$1\"");
  for (const std::string& setting :
       {std::string("forms.txt"), "|" + capture.string() + " " + (dir / "piped").string()}) {
    Printer printer(setting, dir.path());
    printer.Text(
        "\x1b"
        "E");  // the form's own text goes as it is
    printer.Field(AllBytes());
    printer.Field("\x1b]52;c;AAAA\x07");
    printer.EndLine();
    printer.EndJob();
  }
  const std::string want =
      "\x1b"
      "E" +
      AllBytesAsAField() + " ]52;c;AAAA \r\n";
  EXPECT_EQ(dir.Read("forms.txt"), want);
  EXPECT_EQ(dir.Read("piped"), want);
}

TEST_F(PrinterTest, JobLargerThanAPipeArrivesIntact) {
  const auto capture = Script("capture", "/bin/cat > \"$1\"");
  Printer printer("|" + capture.string() + " " + (dir / "job").string(), dir.path());
  std::string big;
  for (int i = 0; i < 2000; ++i) big += AllBytes();
  printer.Text(big);
  printer.EndJob();
  EXPECT_EQ(dir.Read("job"), big);
}

TEST_F(PrinterTest, FailuresHaveTheirMessagesAndTheCommandsReasons) {
  const auto fails = Script("fails", "/bin/cat > /dev/null; exit 3");
  const auto says_why = Script(
      "says-why",
      "/bin/cat > /dev/null; printf '\\n  lp: Destination \\033[31m\"office\" refuses jobs.  \\r\\n"
      "second line\\n' >&2; exit 1");
  const auto chatty = Script("chatty", "yes 'lp: a long complaint' | head -c 200000 >&2; exit 1");
  const auto cannot_run = Script("cannot-run", "exit 127");
  const auto deaf = Script("deaf", "exit 0");  // reads nothing
  dir.Write("not-executable", "#!/bin/sh\n");
  std::filesystem::create_directory(dir / "folder");
  const struct {
    const char* what;
    std::string setting;
    std::size_t job_size;
    std::string failure;
  } cases[] = {
      {"spool command fails silently", "|" + fails.string(), 10, "Device fault / "},
      {"spool command says why: its lines that hold anything, controls as ?",
       "|" + says_why.string(), 10,
       "Device fault /   lp: Destination ?[31m\"office\" refuses jobs.\nsecond line"},
      {"a flood of error output neither blocks nor grows the reason", "|" + chatty.string(),
       1 << 20, "Device fault / lp: a long complaint\nlp: a long complaint\nlp: a long complaint"},
      {"command stops reading", "|" + deaf.string(), 1 << 20, "Device fault / "},
      {"command not found", "|" + (dir / "no-such-command").string(), 10,
       "Device unavailable / " + (dir / "no-such-command").string() + ": command not found"},
      {"command not executable", "|" + (dir / "not-executable").string(), 10,
       "Device unavailable / " + (dir / "not-executable").string() + ": Permission denied"},
      {"command cannot run", "|" + cannot_run.string(), 10, "Device unavailable / "},
      {"no command at all", "|  ", 10,
       "Device unavailable / DARODU_PRINTER names no command after \"|\""},
      {"directory of the file missing", "nowhere/forms.txt", 10,
       "Device unavailable / nowhere/forms.txt: No such file or directory"},
      {"a directory", "folder", 10, "Device unavailable / folder: Is a directory"},
      {"absent device", "/dev/darodu-no-such-printer", 10,
       "Device unavailable / /dev/darodu-no-such-printer: No such file or directory"},
      {"device refuses bytes", "/dev/full", 10,
       "Device I/O error / /dev/full: No space left on device"},
  };
  for (const auto& c : cases) {
    Printer printer(c.setting, dir.path());
    printer.Text(std::string(c.job_size, 'x'));
    EXPECT_EQ(FailureAndReason([&] { printer.EndJob(); }), c.failure) << c.what;
  }
  EXPECT_FALSE(std::filesystem::exists("/dev/darodu-no-such-printer"));
}

// A destination that does not take the form in time is "Device timeout"
// within the limit and a second, and a command still running then is ended
// and reaped: nothing is left behind, nothing hangs.
TEST_F(PrinterTest, ADestinationThatDoesNotTakeTheFormInTimeIsDeviceTimeout) {
  using namespace std::chrono_literals;
  constexpr auto kLimit = 300ms;
  ASSERT_EQ(::mkfifo((dir / "unread").c_str(), 0666), 0);
  ASSERT_EQ(::mkfifo((dir / "never-read").c_str(), 0666), 0);
  // A reader that opens the FIFO and never reads from it.
  const base::UniqueFd reader(
      ::open((dir / "never-read").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader);
  const std::string pids = (dir / "pid").string();
  const auto reads_and_stays =
      Script("reads-and-stays", "echo $$ > \"$1\"; /bin/cat > /dev/null; exec sleep 1000");
  const auto ignores_term =
      Script("ignores-term", "trap '' TERM; echo $$ > \"$1\"; while :; do sleep 0.05; done");
  const std::size_t big = 1 << 20;  // more than any pipe holds
  const std::string late = ": the form was not taken within 0.3 seconds (DARODU_PRINTER_TIMEOUT)";
  const struct {
    const char* what;
    std::string setting;
    std::size_t job_size;
    std::string who;
    bool pid_file;
  } cases[] = {
      {"a FIFO nobody reads", "unread", 10, "unread", false},
      {"a FIFO whose reader stops reading", "never-read", big, "never-read", false},
      {"a command that neither reads nor ends", "|sleep 1000", 10, "sleep", false},
      {"a command that does not read", "|sleep 1000", big, "sleep", false},
      {"a command that reads and does not end", "|" + reads_and_stays.string() + " " + pids, 10,
       reads_and_stays.string(), true},
      {"a command that ignores SIGTERM", "|" + ignores_term.string() + " " + pids, 10,
       ignores_term.string(), true},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir / "pid");
    Printer printer(c.setting, dir.path(), std::nullopt, kLimit);
    printer.Text(std::string(c.job_size, 'x'));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FailureAndReason([&] { printer.EndJob(); }), "Device timeout / " + c.who + late)
        << c.what;
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, kLimit) << c.what;
    EXPECT_LT(took, kLimit + 1s) << c.what;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << c.what << ": a child is left";
    if (c.pid_file) {
      const pid_t pid = std::atoi(dir.Read("pid").c_str());
      ASSERT_GT(pid, 0) << c.what;
      EXPECT_NE(::kill(pid, 0), 0) << c.what << ": the command still runs";
    }
  }
}

TEST_F(PrinterTest, CommandsDoNotInheritOpenRecordFiles) {
  // A spooler that lingers must not keep CLIENT.DAT (and its lock) open.
  files::RecordFiles files(dir.path(), {.carrier = "CLIENT.DAT"});
  files.OpenRecordFile("CLIENT.DAT", 2, 316, {.sync_writes = true});
  const files::RecordFiles::Hold held = files.Lock(files::LockMode::kShared);
  const auto list_fds =
      // It reads its input first: a command that ends before the job is
      // written is a Device fault.
      Script("list-fds", "/bin/cat > /dev/null; /bin/ls -l /proc/$$/fd/ > \"$1\"");
  Printer printer("|" + list_fds.string() + " " + (dir / "fds").string(), dir.path());
  printer.Text("x");
  printer.EndJob();
  const std::string fds = dir.Read("fds");
  EXPECT_NE(fds.find("pipe:"), std::string::npos) << fds;
  EXPECT_EQ(fds.find("CLIENT.DAT"), std::string::npos) << fds;
}

// Without a setting the form goes to the system's spooler when there is one.
class DefaultPrinterTest : public PrinterTest {
 protected:
  void SetUp() override {
    if (const char* path = std::getenv("PATH")) saved_path_ = path;
    // The new PATH holds only this empty directory, so a real lp on the machine is never found and
    // a test has just the spoolers it writes. Scripts therefore call /bin/cat by its full path.
    std::filesystem::create_directory(dir / "bin");
    ::setenv("PATH", (dir / "bin").c_str(), 1);
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion, so later tests in the process find the old PATH
    // again.
    if (saved_path_) {
      ::setenv("PATH", saved_path_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  // Empty when PATH was not set at all, which is restored by unsetting it, not by an empty value.
  std::optional<std::string> saved_path_;
};

TEST_F(DefaultPrinterTest, SpoolerGetsUtf8WithZeroBytesAsBlanks) {
  Script("bin/lp", "printf '%s\\n' \"$*\" > \"" + (dir / "args").string() + "\"; /bin/cat > \"" +
                       (dir / "job").string() + "\"");
  Printer printer(std::nullopt, dir.path());
  printer.Text(std::string("A\0B", 3));
  printer.Text("\xB3\xC4\x01\xE1\x7F");
  printer.EndLine();
  printer.EndJob();
  EXPECT_EQ(dir.Read("args"), "-s\n");
  EXPECT_EQ(dir.Read("job"), "A B\u2502\u2500\u263A\u00DF\u2302\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "PRINTER.TXT"));
}

TEST_F(DefaultPrinterTest, SpoolerGetsTheGlyphsOfAFieldsControlBytes) {
  Script("bin/lp", "/bin/cat > \"" + (dir / "job").string() + "\"");
  Printer printer(std::nullopt, dir.path());
  printer.Field(std::string("\r\n\x0c\x07\x1b\0", 6));
  printer.EndLine();
  printer.EndJob();
  EXPECT_EQ(dir.Read("job"), "\u266A\u25D9\u2640\u2022\u2190 \r\n");
}

// Which character set and which title each destination gets. lp and lpr
// here record their arguments and the job; "capture" is any other command.
TEST_F(DefaultPrinterTest, SpoolerCommandsGetUtf8AndATitleOthersTheStoredBytes) {
  const std::string record = "printf '%s\\n' \"$*\" > \"" + (dir / "args").string() +
                             "\"; /bin/cat > \"" + (dir / "job").string() + "\"";
  Script("bin/lp", record);
  Script("bin/lpr", record);
  Script("bin/capture", record);
  using base::PrinterEncoding;
  const std::string stored = "\xB3\xC4\x01X";
  const std::string utf8 = "\u2502\u2500\u263AX";
  const struct {
    const char* what;
    std::optional<std::string> setting;
    std::optional<PrinterEncoding> encoding;
    std::string title;
    std::string args;  // empty: the job went to the file "forms.txt"
    std::string job;
  } cases[] = {
      {"default route", std::nullopt, std::nullopt, "SMITH, JOHN", "-t SMITH, JOHN -s", utf8},
      {"lp with a queue", "|lp -d office", std::nullopt, "SMITH", "-t SMITH -d office", utf8},
      {"lpr by its path", "|" + (dir / "bin/lpr").string() + " -P office", std::nullopt, "SMITH",
       "-J SMITH -P office", utf8},
      {"a title of the setting's own comes later and wins", "|lp -t FORMS", std::nullopt, "SMITH",
       "-t SMITH -t FORMS", utf8},
      {"title in UTF-8, controls as blanks, trimmed", "|lp", std::nullopt,
       std::string("  M\x81LLER\x07\0  ", 12), "-t M\u00FCLLER", utf8},
      {"no title for an empty name", "|lp", std::nullopt, std::string(30, ' '), "", utf8},
      {"another command", "|capture -x", std::nullopt, "SMITH", "-x", stored},
      {"a file", "forms.txt", std::nullopt, "SMITH", "", stored},
      {"lp told cp437", "|lp", PrinterEncoding::kCp437, "SMITH", "-t SMITH", stored},
      {"another command told utf-8", "|capture", PrinterEncoding::kUtf8, "SMITH", "", utf8},
      {"a file told utf-8", "forms.txt", PrinterEncoding::kUtf8, "SMITH", "", utf8},
  };
  for (const auto& c : cases) {
    for (const char* name : {"args", "job", "forms.txt"}) std::filesystem::remove(dir / name);
    Printer printer(c.setting, dir.path(), c.encoding);
    printer.Text(stored);
    printer.EndJob(c.title);
    if (c.setting && !c.setting->starts_with('|')) {
      EXPECT_EQ(dir.Read("forms.txt"), c.job) << c.what;
      EXPECT_FALSE(std::filesystem::exists(dir / "args")) << c.what;
    } else {
      EXPECT_EQ(dir.Read("args"), c.args + "\n") << c.what;
      EXPECT_EQ(dir.Read("job"), c.job) << c.what;
    }
  }
}

TEST_F(DefaultPrinterTest, FailingSpoolerIsDeviceFault) {
  Script("bin/lp", "/bin/cat > /dev/null; exit 1");
  Printer printer(std::nullopt, dir.path());
  printer.Text("FORM");
  EXPECT_EQ(FailureOf([&] { printer.EndJob(); }), "Device fault");
  EXPECT_FALSE(std::filesystem::exists(dir / "PRINTER.TXT"));
}

TEST_F(DefaultPrinterTest, WithoutASpoolerFormsAreAppendedToPrinterTxtUnchanged) {
  Printer printer(std::nullopt, dir.path());
  printer.Text(AllBytes());
  printer.EndLine();
  printer.EndJob();
  printer.Text("NEXT");
  printer.Field("\x1b[2J");
  printer.EndJob();
  EXPECT_EQ(dir.Read("PRINTER.TXT"), AllBytes() + "\r\nNEXT [2J");
}

// lp and lpstat as a spooler with one queue, "office", would answer: each
// records its arguments; lpstat answers in the C locale only, with the
// text of answer-d, answer-p or answer-a for -d, -p or -a.
class SpoolerAnswersTest : public DefaultPrinterTest {
 protected:
  void SetUp() override {
    DefaultPrinterTest::SetUp();
    const std::string d = dir.path().string();
    Script("bin/lp", "echo lp \"$@\" >> \"" + d + "/calls\"; /bin/cat > \"" + d +
                         "/job\"; [ ! -e \"" + d + "/lp-fails\" ] || { /bin/cat \"" + d +
                         "/lp-fails\" >&2; exit 1; }");
    Script("bin/lpstat", "[ \"$LC_ALL\" = C ] || exit 9; echo lpstat \"$@\" >> \"" + d +
                             "/calls\"; for a; do case $a in -d|-p|-a) exec /bin/cat \"" + d +
                             "/answer$a\";; esac; done");
  }
  // Prints "FORM" with setting; what lp and lpstat were called with, and
  // what EndJob returned or failed with.
  std::string Print(const std::optional<std::string>& setting) {
    std::filesystem::remove(dir / "calls");
    std::string outcome;
    const std::string failure = FailureAndReason([&] {
      Printer printer(setting, dir.path());
      printer.Text("FORM");
      const auto paused = printer.EndJob();
      outcome = paused ? "paused " + paused->name + " / " + paused->reason : "printed";
    });
    const bool called = std::filesystem::exists(dir / "calls");
    return (called ? dir.Read("calls") : "") + (failure == "(no failure)" ? outcome : failure);
  }
};

TEST_F(SpoolerAnswersTest, TheDefaultRouteNeedsADefaultDestination) {
  dir.Write("answer-d", "no system default destination\n");
  EXPECT_EQ(Print(std::nullopt), "lpstat -d\nprinted");
  EXPECT_FALSE(std::filesystem::exists(dir / "job")) << "lp is not asked";
  EXPECT_EQ(dir.Read("PRINTER.TXT"), "FORM");

  dir.Write("answer-d", "system default destination: office\n");
  dir.Write("answer-p", "printer office is idle.  enabled since Sun Jan  3 02:25:22 2027\n");
  EXPECT_EQ(Print(std::nullopt), "lpstat -d\nlp -s\nlpstat -p office\nprinted");
  EXPECT_EQ(dir.Read("job"), "FORM");
  EXPECT_EQ(dir.Read("PRINTER.TXT"), "FORM") << "PRINTER.TXT got nothing more";
}

TEST_F(SpoolerAnswersTest, APausedPrinterIsToldWithItsReason) {
  dir.Write("answer-d", "system default destination: office/draft\n");
  dir.Write("answer-p",
            "printer office disabled since Sun Jan  3 02:25:22 2027 -\n\tout of toner\n");
  const struct {
    const char* what;
    std::optional<std::string> setting;
    std::string calls;
  } cases[] = {
      {"the default route", std::nullopt, "lpstat -d\nlp -s\nlpstat -p office\n"},
      {"lp naming the queue", "|lp -d office", "lp -d office\nlpstat -p office\n"},
      {"lp without a queue asks for the default", "|lp", "lp\nlpstat -d\nlpstat -p office\n"},
      {"lpr on another server", "|lpr -H print.example:631 -Poffice",
       "lpstat -h print.example:631 -p office\n"},
  };
  Script("bin/lpr", "/bin/cat > /dev/null");
  for (const auto& c : cases) {
    EXPECT_EQ(Print(c.setting), c.calls + "paused office / out of toner") << c.what;
  }
  // Any other command is not the spooler's: nobody is asked.
  Script("bin/capture", "/bin/cat > /dev/null");
  EXPECT_EQ(Print("|capture -d office"), "printed");
}

TEST_F(SpoolerAnswersTest, ARefusedJobCarriesTheQueuesReason) {
  dir.Write("lp-fails", "lp: Destination \"office\" is not accepting jobs.\n");
  dir.Write("answer-a",
            "office not accepting requests since Sun Jan  3 02:25:22 2027 -\n"
            "\tclosed for repair\n");
  EXPECT_EQ(Print("|lp -d office"),
            "lp -d office\nlpstat -a office\nDevice fault / lp: Destination \"office\" is not "
            "accepting jobs.\noffice: closed for repair");
  // A queue that accepts jobs has no reason to add.
  dir.Write("answer-a", "office accepting requests since Sun Jan  3 02:25:22 2027\n");
  EXPECT_EQ(Print("|lp -d office"),
            "lp -d office\nlpstat -a office\nDevice fault / lp: Destination "
            "\"office\" is not accepting jobs.");
}

// The forms hold client data: a file made for them is no more readable
// than CLIENT.DAT, whatever the umask; one that is there keeps its mode.
TEST_F(DefaultPrinterTest, AFileMadeForTheFormsGetsTheDataFilesMode) {
  using std::filesystem::perms;
  const struct {
    const char* what;
    perms data;
    mode_t umask;
  } cases[] = {
      {"0600 under umask 022", perms::owner_read | perms::owner_write, 022},
      {"0640 under umask 000", perms::owner_read | perms::owner_write | perms::group_read, 0},
      {"0660 under umask 077",
       perms::owner_read | perms::owner_write | perms::group_read | perms::group_write, 077},
  };
  for (const auto& c : cases) {
    dir.Write("CLIENT.DAT", "");
    std::filesystem::permissions(dir / "CLIENT.DAT", c.data);
    for (const std::optional<std::string>& setting :
         {std::optional<std::string>(), std::optional<std::string>("forms.txt")}) {
      const std::string file = setting ? *setting : "PRINTER.TXT";
      std::filesystem::remove(dir / file);
      const mode_t saved = ::umask(c.umask);
      Printer printer(setting, dir.path(), std::nullopt, base::kDefaultPrinterTimeout,
                      "CLIENT.DAT");
      printer.Text("FORM");
      printer.EndJob();
      ::umask(saved);
      EXPECT_EQ(std::filesystem::status(dir / file).permissions(), c.data)
          << c.what << ", " << file;
    }
  }
  // An existing file is the user's: appended to as it is.
  std::filesystem::permissions(dir / "PRINTER.TXT", perms::owner_all | perms::others_read);
  Printer printer(std::nullopt, dir.path(), std::nullopt, base::kDefaultPrinterTimeout,
                  "CLIENT.DAT");
  printer.Text("MORE");
  printer.EndJob();
  EXPECT_EQ(std::filesystem::status(dir / "PRINTER.TXT").permissions(),
            perms::owner_all | perms::others_read);
  EXPECT_EQ(dir.Read("PRINTER.TXT"), "FORMMORE");
}

}  // namespace
