// The printer: bytes sent unchanged, in order, with no page control; a job
// is delivered to its destination as a whole at EndJob. Record fields are
// printed as data: their control bytes never reach a printer or a file raw.
//
// Destinations (the DARODU_PRINTER setting):
//   "|lp -d office"   a command with arguments, split on blanks and run
//                     without a shell, receiving the job on standard input;
//   any other text    a file or device path the job is appended to;
//   unset             the system's default printer through "lp -s" when lp
//                     is on the PATH and the spooler has a default
//                     destination ("lpstat -d"), else PRINTER.TXT.
// The spooler's commands, lp and lpr (the default route and any command
// whose program is one of them), take text: they get the job converted from
// code page 437 to UTF-8, zero bytes as blanks, and a title naming the
// client (lp -t, lpr -J). Files, devices and other commands get the bytes
// as stored, as a PC printer expects. DARODU_PRINTER_ENCODING overrides the
// character set for any destination.
// Failures are fatal: "Device unavailable" when the destination cannot be
// opened or started, "Device fault" when the spool command fails, "Device
// I/O error" for other write errors, "Device timeout" when the destination
// has not taken the whole job within the timeout (a FIFO nobody reads, a
// device or command that stops taking bytes, a command that does not end;
// such a command is ended: SIGTERM, then SIGKILL, and reaped). The reason
// travels with the error (FatalError::reason): a command's own words, the
// first lines of its error output, and for a queue that is not accepting
// jobs the reason the spooler keeps for it ("office: closed for repair");
// for a file or device its name and the system's words for the failure.
// After the spooler has taken a job, lpstat is asked whether the printer is
// paused (disabled): the job then waits in its queue, and EndJob says so.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"

namespace files {

inline constexpr int kPrinterWidth = 80;

// The program and arguments of a command destination, the setting after
// its "|": split on blanks and tabs, with no quoting ("lp -d office" -> lp,
// -d, office). Empty when it names no command.
std::vector<std::string> CommandArguments(std::string_view command);

// A job the spooler took and holds, because its printer is paused.
struct PausedPrinter {
  std::string name;    // the queue, as the destination names it
  std::string reason;  // the spooler's reason for the pause, or ""
};

class Printer {
 public:
  // setting: the DARODU_PRINTER value, if set. dir: where PRINTER.TXT goes.
  // encoding: the DARODU_PRINTER_ENCODING value, if set.
  // timeout: how long the destination has to take a job
  // (DARODU_PRINTER_TIMEOUT). data_file (in dir): the file whose mode bits
  // a file the forms go into gets when it is created (empty: 0600), as the
  // forms hold its data.
  explicit Printer(std::optional<std::string> setting, std::filesystem::path dir = ".",
                   std::optional<base::PrinterEncoding> encoding = std::nullopt,
                   std::chrono::milliseconds timeout = base::kDefaultPrinterTimeout,
                   std::filesystem::path data_file = {});

  void Text(std::string_view text);
  // The bytes of a record field. On a file, device or command, bytes below
  // 20h and 7Fh go as blanks, so that data neither drives the printer nor
  // a terminal that later shows the file; zero bytes (a record past the end
  // of the file, an empty CFG.DAT) too. The spooler gets every byte's
  // glyph, as for text, and zero bytes as blanks.
  void Field(std::string_view bytes);
  void Number(std::int16_t number);
  // CR LF; the print column goes back to 1.
  void EndLine();
  void Tab(int column);
  // Delivers everything printed since the last job as one print job. The
  // title (code page 437, the client's name) names the job in the queue of
  // lp or lpr. Returns the printer whose pause holds the job, when the
  // spooler says so.
  std::optional<PausedPrinter> EndJob(std::string_view title = {});

 private:
  std::optional<std::string> setting_;
  std::filesystem::path dir_;
  std::optional<base::PrinterEncoding> encoding_;
  std::chrono::milliseconds timeout_;
  std::filesystem::path data_file_;
  mode_t NewFileMode() const;
  void Append(std::string_view bytes, bool field);

  std::string job_;      // for a file, device or command
  std::string spooled_;  // the same job as UTF-8 text, for the spooler
  int column_ = 1;
};

}  // namespace files
