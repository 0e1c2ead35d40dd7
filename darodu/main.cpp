// darodu: the program's entry. Sets up the console over the terminal, runs
// the shell and turns a fatal error into the report the user sees.
#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "console/console.h"
#include "base/cp437.h"
#include "base/utf8.h"
#include "files/printer.h"
#include "clients/records.h"
#include "files/record_file.h"
#include "base/settings.h"
#include "terminal/terminal_backend.h"
#include "darodu/shell.h"
#include "darodu/usage.h"

namespace {

std::string JoinArguments(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return tail;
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

}  // namespace

int main(int argc, char** argv) {
  // A write past the file-size limit (ulimit -f) then fails with EFBIG and
  // is reported as "Disk full", after the record files have taken back a
  // record written in part, instead of killing the program halfway.
  std::signal(SIGXFSZ, SIG_IGN);
  if (const std::optional<std::string_view> answer = darodu::InfoAnswer(argc, argv)) {
    // Through stdio: with iostreams in the program, every start would set
    // up their locale and streams, a tenth of its work before the title
    // screen.
    const bool written = std::fwrite(answer->data(), 1, answer->size(), stdout) == answer->size();
    return written && std::fflush(stdout) == 0 ? 0 : 1;
  }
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

  std::string report;
  try {
    files::RecordFiles files;
    files::Printer printer(settings.printer, ".", settings.printer_encoding,
                             settings.printer_timeout, clients::kClientFileName);
    console::Console con(terminal::MakeTerminalBackend(settings, terminfo), JoinArguments(argc, argv));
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
