#include "files/printer.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/error.h"
#include "files/record_file.h"
#include "tests/support/temp_dir.h"

namespace {

using console::Printer;
using testing_support::TempDir;

std::string FailureOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const console::FatalError& e) {
    return std::string(console::Message(e.error()));
  }
  return "(no failure)";
}

// Every byte value once, zero included.
std::string AllBytes() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes;
}

class PrinterTest : public ::testing::Test {
 protected:
  // An executable shell script in the test directory.
  std::filesystem::path Script(std::string_view name, std::string_view body) const {
    dir.Write(name, "#!/bin/sh\n" + std::string(body) + "\n");
    std::filesystem::permissions(dir / name, std::filesystem::perms::owner_all);
    return dir / name;
  }
  TempDir dir;
};

TEST_F(PrinterTest, FileDestinationGetsTheBytesUnchangedAsOneJob) {
  dir.Write("forms.txt", "EARLIER\r\n");
  Printer printer(std::string("forms.txt"), dir.path());  // relative to dir
  printer.PrinterText(AllBytes());
  printer.PrinterEndLine();
  EXPECT_EQ(dir.Read("forms.txt"), "EARLIER\r\n") << "nothing is delivered before the job ends";
  printer.EndJob();
  printer.PrinterText("SECOND");
  printer.PrinterEndLine();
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
      {"number 5", [](Printer& p) { p.PrinterNumber(5); }, " 5 "},
      {"number -12", [](Printer& p) { p.PrinterNumber(-12); }, "-12 "},
      {"number 0", [](Printer& p) { p.PrinterNumber(0); }, " 0 "},
      {"number -32768", [](Printer& p) { p.PrinterNumber(-32768); }, "-32768 "},
      {"tab 30 at column 1", [](Printer& p) { p.PrinterTab(30); }, std::string(29, ' ')},
      {"tab 30 after text",
       [](Printer& p) {
         p.PrinterText("ABC");
         p.PrinterTab(30);
       },
       "ABC" + std::string(26, ' ')},
      {"tab to where it stands",
       [](Printer& p) {
         p.PrinterText("ABC");
         p.PrinterTab(4);
       },
       "ABC"},
      {"tab behind it ends the line",
       [](Printer& p) {
         p.PrinterText("ABCDEF");
         p.PrinterTab(4);
       },
       "ABCDEF\r\n   "},
      {"tab after a line end counts from 1",
       [](Printer& p) {
         p.PrinterText("ABCDEF");
         p.PrinterEndLine();
         p.PrinterTab(4);
       },
       "ABCDEF\r\n   "},
      {"tab below 1 is 1", [](Printer& p) { p.PrinterTab(-5); }, ""},
      {"tab past the width wraps", [](Printer& p) { p.PrinterTab(85); }, std::string(4, ' ')},
      {"number moves the column",
       [](Printer& p) {
         p.PrinterNumber(7);
         p.PrinterTab(5);
       },
       " 7  "},
  };
  for (const auto& c : cases) {
    const std::string name = "out.txt";
    std::filesystem::remove(dir / name);
    Printer printer(name, dir.path());
    c.print(printer);
    printer.PrinterText("|");
    printer.EndJob();
    EXPECT_EQ(dir.Read(name), c.expected + "|") << c.what;
  }
}

TEST_F(PrinterTest, CommandReceivesEachJobWhole) {
  // Each run appends the job it was given and a marker, with its arguments.
  const auto capture =
      Script("capture", "{ /bin/cat; printf '<%s|%s>' \"$2\" \"$3\"; } >> \"$1\"");
  const std::string setting = "|" + capture.string() + "   " + (dir / "jobs").string() + " -d\toffice";
  Printer printer(setting, dir.path());
  printer.PrinterText(AllBytes());
  printer.PrinterEndLine();
  printer.EndJob();
  printer.PrinterText("TWO");
  printer.EndJob();
  EXPECT_EQ(dir.Read("jobs"), AllBytes() + "\r\n<-d|office>TWO<-d|office>");
}

// AllBytes() as a field reaches a file or command: 01h-1Fh and 7Fh blank.
std::string AllBytesAsAField() {
  std::string bytes = AllBytes();
  for (char& c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if ((b != 0 && b < 0x20) || b == 0x7F) c = ' ';
  }
  return bytes;
}

TEST_F(PrinterTest, FieldsReachFilesAndCommandsWithTheirControlBytesAsBlanks) {
  const auto capture = Script("capture", "/bin/cat >> \"$1\"");
  for (const std::string& setting : {std::string("forms.txt"),
                                    "|" + capture.string() + " " + (dir / "piped").string()}) {
    Printer printer(setting, dir.path());
    printer.PrinterText("\x1b" "E");  // the form's own text goes as it is
    printer.PrinterField(AllBytes());
    printer.PrinterField("\x1b]52;c;AAAA\x07");
    printer.PrinterEndLine();
    printer.EndJob();
  }
  const std::string want = "\x1b" "E" + AllBytesAsAField() + " ]52;c;AAAA \r\n";
  EXPECT_EQ(dir.Read("forms.txt"), want);
  EXPECT_EQ(dir.Read("piped"), want);
}

TEST_F(PrinterTest, JobLargerThanAPipeArrivesIntact) {
  const auto capture = Script("capture", "/bin/cat > \"$1\"");
  Printer printer("|" + capture.string() + " " + (dir / "job").string(), dir.path());
  std::string big;
  for (int i = 0; i < 2000; ++i) big += AllBytes();
  printer.PrinterText(big);
  printer.EndJob();
  EXPECT_EQ(dir.Read("job"), big);
}

TEST_F(PrinterTest, FailuresHaveTheirMessages) {
  const auto fails = Script("fails", "/bin/cat > /dev/null; exit 3");
  const auto cannot_run = Script("cannot-run", "exit 127");
  const auto deaf = Script("deaf", "exit 0");  // reads nothing
  std::filesystem::create_directory(dir / "folder");
  const struct {
    const char* what;
    std::string setting;
    std::size_t job_size;
    std::string message;
  } cases[] = {
      {"spool command fails", "|" + fails.string(), 10, "Device fault"},
      {"command stops reading", "|" + deaf.string(), 1 << 20, "Device fault"},
      {"command not found", "|" + (dir / "no-such-command").string(), 10, "Device unavailable"},
      {"command cannot run", "|" + cannot_run.string(), 10, "Device unavailable"},
      {"no command at all", "|  ", 10, "Device unavailable"},
      {"directory of the file missing", "nowhere/forms.txt", 10, "Device unavailable"},
      {"a directory", "folder", 10, "Device unavailable"},
      {"absent device", "/dev/darodu-no-such-printer", 10, "Device unavailable"},
      {"device refuses bytes", "/dev/full", 10, "Device I/O error"},
  };
  for (const auto& c : cases) {
    Printer printer(c.setting, dir.path());
    printer.PrinterText(std::string(c.job_size, 'x'));
    EXPECT_EQ(FailureOf([&] { printer.EndJob(); }), c.message) << c.what;
  }
  EXPECT_FALSE(std::filesystem::exists("/dev/darodu-no-such-printer"));
}

TEST_F(PrinterTest, CommandsDoNotInheritOpenRecordFiles) {
  // A spooler that lingers must not keep CLIENT.DAT (and its lock) open.
  console::RecordFiles files(dir.path());
  files.OpenRecordFile("CLIENT.DAT", 2, 316, {.exclusive_lock = true, .sync_writes = true});
  const auto list_fds =
      Script("list-fds", "/bin/ls -l /proc/$$/fd/ > \"$1\"");
  Printer printer("|" + list_fds.string() + " " + (dir / "fds").string(), dir.path());
  printer.PrinterText("x");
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
    std::filesystem::create_directory(dir / "bin");
    ::setenv("PATH", (dir / "bin").c_str(), 1);
  }
  void TearDown() override {
    if (saved_path_) {
      ::setenv("PATH", saved_path_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  std::optional<std::string> saved_path_;
};

TEST_F(DefaultPrinterTest, SpoolerGetsUtf8WithZeroBytesAsBlanks) {
  Script("bin/lp", "printf '%s\\n' \"$*\" > \"" + (dir / "args").string() + "\"; /bin/cat > \"" +
                       (dir / "job").string() + "\"");
  Printer printer(std::nullopt, dir.path());
  printer.PrinterText(std::string("A\0B", 3));
  printer.PrinterText("\xB3\xC4\x01\xE1\x7F");
  printer.PrinterEndLine();
  printer.EndJob();
  EXPECT_EQ(dir.Read("args"), "-s\n");
  EXPECT_EQ(dir.Read("job"), "A B\u2502\u2500\u263A\u00DF\u2302\r\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "PRINTER.TXT"));
}

TEST_F(DefaultPrinterTest, SpoolerGetsTheGlyphsOfAFieldsControlBytes) {
  Script("bin/lp", "/bin/cat > \"" + (dir / "job").string() + "\"");
  Printer printer(std::nullopt, dir.path());
  printer.PrinterField(std::string("\r\n\x0c\x07\x1b\0", 6));
  printer.PrinterEndLine();
  printer.EndJob();
  EXPECT_EQ(dir.Read("job"), "\u266A\u25D9\u2640\u2022\u2190 \r\n");
}

TEST_F(DefaultPrinterTest, FailingSpoolerIsDeviceFault) {
  Script("bin/lp", "/bin/cat > /dev/null; exit 1");
  Printer printer(std::nullopt, dir.path());
  printer.PrinterText("FORM");
  EXPECT_EQ(FailureOf([&] { printer.EndJob(); }), "Device fault");
  EXPECT_FALSE(std::filesystem::exists(dir / "PRINTER.TXT"));
}

TEST_F(DefaultPrinterTest, WithoutASpoolerFormsAreAppendedToPrinterTxtUnchanged) {
  Printer printer(std::nullopt, dir.path());
  printer.PrinterText(AllBytes());
  printer.PrinterEndLine();
  printer.EndJob();
  printer.PrinterText("NEXT");
  printer.PrinterField("\x1b[2J");
  printer.EndJob();
  EXPECT_EQ(dir.Read("PRINTER.TXT"), AllBytes() + "\r\nNEXT [2J");
}

}  // namespace
