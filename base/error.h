// The closed set of failures that end the program, each with its message.
//
// Nothing in the program traps a failure: a failing service throws
// FatalError, which unwinds to the entry point. There the console shows the
// fatal error report ("... in module DARODU   at address XXXX:XXXX"), restores
// the terminal and the process exits with status 1.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace base {

// Where a failing service was called from. Taken as a default argument, as
// in Fail below, it is the caller's place. (The builtins, unlike
// std::source_location, exist in every compiler and library the program is
// built with.)
struct SourcePlace {
  static constexpr SourcePlace Here(const char* file = __builtin_FILE(),
                                    int line = __builtin_LINE()) noexcept {
    return SourcePlace{file, line};
  }
  const char* file = "";
  int line = 0;
};

enum class Error {
  IllegalFunctionCall,
  OutOfMemory,
  DeviceTimeout,
  DeviceFault,
  DeviceUnavailable,
  DeviceIOError,
  PermissionDenied,
  DiskMediaError,
  BadRecordNumber,
  DiskFull,
  FieldOverflow,
  BadFileMode,
  PathNotFound,
  TooManyFiles,
  PathFileAccessError,
};

// The message shown for an error, exactly as the user sees it.
std::string_view Message(Error error);

class FatalError : public std::exception {
 public:
  FatalError(Error error, SourcePlace where);

  Error error() const { return error_; }
  // The program module in which the failing statement stands ("DARODU",
  // "PULLDOWN"). Empty until a module boundary stamps it on the way out.
  const std::string& module() const { return module_; }
  void StampModule(std::string_view module);
  // Identifies the failing place as segment:offset, derived from the source
  // location of the failing service call.
  std::uint16_t segment() const { return segment_; }
  std::uint16_t offset() const { return offset_; }
  // "Path not found in module DARODU   at address 1A2B:0042"
  std::string ReportLine() const;
  // What the failing device or command said of the failure, one or more
  // lines joined by '\n' ("lp: The printer or class does not exist."), or
  // empty. The screen shows it under the report line; it follows the
  // report line on standard error too, once the terminal is restored.
  const std::string& reason() const { return reason_; }
  void SetReason(std::string reason) { reason_ = std::move(reason); }
  // The data file the failure concerns ("CLIENT.DAT"), or empty. Its
  // reason is then the plain cause ("in use by another darodu or
  // clientdat"), shown as "darodu: CLIENT.DAT: <cause>" on standard error
  // only: the screen keeps the report's own text.
  const std::string& file() const { return file_; }
  void SetFile(std::string file) { file_ = std::move(file); }
  // The line that follows the report on standard error, or empty: the
  // reason, after "<program>: <file>: " when the failure concerns a file.
  std::string ReasonLine(std::string_view program) const;
  const char* what() const noexcept override;

 private:
  Error error_;
  std::string module_;
  std::uint16_t segment_;
  std::uint16_t offset_;
  std::string what_;
  std::string reason_;
  std::string file_;
};

[[noreturn]] void Fail(Error error, SourcePlace where = SourcePlace::Here());
// The same, with the reason the device or command gave.
[[noreturn]] void Fail(Error error, std::string reason, SourcePlace where = SourcePlace::Here());
// The same for a data file: its name and the plain cause.
[[noreturn]] void FailOnFile(Error error, std::string file, std::string cause,
                             SourcePlace where = SourcePlace::Here());

}  // namespace base
