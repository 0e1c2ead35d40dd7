// darodu: the program's entry. Sets up the console over the terminal, runs
// the shell and turns a fatal error into the report the user sees.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cp437.h"
#include "base/settings.h"
#include "base/utf8.h"
#include "clients/records.h"
#include "console/console.h"
#include "darodu/command_line.h"
#include "darodu/shell.h"
#include "darodu/usage.h"
#include "files/data_lock.h"
#include "files/printer.h"
#include "files/record_file.h"
#include "terminal/terminal_backend.h"

namespace {

// The words after the program's name, as the switch search reads them.
std::string JoinArguments(const std::vector<std::string>& words) {
  std::string tail;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (i > 1) tail += ' ';
    tail += words[i];
  }
  return tail;
}

// Enters each directory of -C in turn; the message of the first that
// cannot be entered, or empty.
std::string EnterDirectories(const std::vector<std::string>& dirs) {
  for (const std::string& dir : dirs) {
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) {
      return "darodu: -C " + dir + ": " + std::strerror(errno);
    }
  }
  return {};
}

// The credit setting as code page 437 text that fits the credit line
// (darodu::kCreditWidth characters). Characters without a glyph, and glyphs
// whose code the screen would take as a control (a line end, the bell), are
// left out, so that the line always stays on its row.
std::string CreditText(const std::string& utf8) {
  std::string out;
  std::string_view rest = utf8;
  while (!rest.empty() && out.size() < darodu::kCreditWidth) {
    const base::utf8::Step step = base::utf8::Decode(rest);
    if (step.status != base::utf8::Status::kChar) {
      // A broken sequence goes byte by byte; a cut one at the end goes whole.
      rest.remove_prefix(step.status == base::utf8::Status::kInvalid ? step.length : rest.size());
      continue;
    }
    rest.remove_prefix(step.length);
    const std::optional<std::uint8_t> code = base::UnicodeToCp437(step.ch);
    if (code && *code >= 0x20 && *code != 0x7F) out += static_cast<char>(*code);
  }
  return out;
}

// The status of a call that is over before the screen is taken: a command
// line or a directory refused, or a question about the program answered.
std::optional<int> AnsweredAtOnce(const darodu::CommandLine& line) {
  if (!line.error.empty()) {
    std::string_view usage = darodu::UsageText();
    usage.remove_suffix(1);  // ReportToStderr ends the line
    terminal::ReportToStderr("darodu: " + line.error + "\n" + std::string(usage));
    return 2;
  }
  if (const std::string refusal = EnterDirectories(line.dirs); !refusal.empty()) {
    terminal::ReportToStderr(refusal);
    return 2;
  }
  std::vector<char*> words;
  for (const std::string& word : line.words) words.push_back(const_cast<char*>(word.c_str()));
  words.push_back(nullptr);
  if (const std::optional<std::string_view> answer =
          darodu::InfoAnswer(static_cast<int>(line.words.size()), words.data())) {
    // Through stdio: with iostreams in the program, every start would set
    // up their locale and streams, a tenth of its work before the title
    // screen.
    const bool written = std::fwrite(answer->data(), 1, answer->size(), stdout) == answer->size();
    return written && std::fflush(stdout) == 0 ? 0 : 1;
  }
  return std::nullopt;
}

// Runs the shell on the terminal. A fatal error is reported on the screen
// and, once the terminal is given back, again on stderr.
int RunShell(const base::Settings& settings, const terminal::TerminfoEntry& terminfo,
             const darodu::CommandLine& line) {
  std::string report;
  try {
    // Other darodus and clientdats may use the same files at once.
    files::RecordFiles files(".", clients::SharedDataFiles(settings.lock_timeout));
    files::Printer printer(settings.printer, ".", settings.printer_encoding,
                           settings.printer_timeout, clients::kClientFileName);
    console::Console con(terminal::MakeTerminalBackend(settings, terminfo),
                         JoinArguments(line.words));
    const auto show = [&](base::FatalError& error) {
      error.StampModule("DARODU");
      con.ShowFatalReport(error);
      report = error.ReportLine();
      // What the screen's report has no room for: the printer command's
      // own words, or which data file failed and why.
      if (const std::string reason = error.ReasonLine("darodu"); !reason.empty()) {
        report += "\n" + reason;
      }
    };
    try {
      return darodu::Shell(con, files, printer, CreditText(settings.credit)).Run();
    } catch (base::FatalError& error) {
      show(error);
    } catch (const std::bad_alloc&) {
      base::FatalError error(base::Error::OutOfMemory, base::SourcePlace::Here());
      show(error);
    }
    // Leaving this scope closes the files and restores the terminal; the
    // report is then repeated where it stays visible.
  } catch (const std::exception& error) {
    report = std::string("darodu: ") + error.what();
  }
  terminal::ReportToStderr(report);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // A write past the file-size limit (ulimit -f) then fails with EFBIG and
  // is reported as "Disk full", after the record files have taken back a
  // record written in part, instead of killing the program halfway.
  std::signal(SIGXFSZ, SIG_IGN);
  const darodu::CommandLine line = darodu::ReadCommandLine(argc, argv);
  if (const std::optional<int> status = AnsweredAtOnce(line)) return *status;
  const base::Settings settings = base::ReadSettings();
  if (!settings.problem.empty()) {
    terminal::ReportToStderr("darodu: " + settings.problem);
    return 1;
  }
  if (!terminal::StdinIsTerminal()) {
    terminal::ReportToStderr(
        "darodu: not a terminal: start darodu with its standard input and output in a terminal");
    return 1;
  }
  const terminal::TerminfoEntry terminfo = terminal::ReadTerminfo(settings.term);
  if (const std::string refusal = terminal::TerminalRefusal(terminfo); !refusal.empty()) {
    terminal::ReportToStderr(refusal);
    return 1;
  }

  // Said before the screen is taken, so that it is still there when the
  // terminal is given back.
  if (const auto local = files::LocalOnlyLocks(".")) {
    terminal::ReportToStderr("darodu: warning: " + clients::LocalLocksWarning(*local));
  }

  return RunShell(settings, terminfo, line);
}
