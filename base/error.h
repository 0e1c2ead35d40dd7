// The closed set of failures that end the program, each with its message.
//
// Nothing in the program traps a failure: a failing service throws
// FatalError, which unwinds to the entry point. There the console shows the
// fatal error report ("... in module DARODU   at address XXXX:XXXX"), restores
// the terminal and the process exits with status 1.
#pragma once

#include <cstdint>
#include <exception>
#include <source_location>
#include <string>
#include <string_view>

// Clang 14 with libstdc++ 12 (the fuzz build's compiler) lacks the builtin
// that <source_location> needs, and the header then declares nothing. This
// stand-in offers the same members from the older builtins, which also take
// the caller's place when used as default arguments, so that every spelling
// of std::source_location::current() keeps working there.
#if !defined(__cpp_lib_source_location) && defined(__clang__)
namespace std {
struct source_location {
  static constexpr source_location current(const char* file = __builtin_FILE(),
                                           const char* function = __builtin_FUNCTION(),
                                           unsigned line = __builtin_LINE()) noexcept {
    source_location where;
    where.file_ = file;
    where.function_ = function;
    where.line_ = line;
    return where;
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return function_; }
  constexpr unsigned line() const noexcept { return line_; }
  constexpr unsigned column() const noexcept { return 0; }

 private:
  const char* file_ = "";
  const char* function_ = "";
  unsigned line_ = 0;
};
}  // namespace std
#endif

namespace console {

enum class Error {
  IllegalFunctionCall,
  OutOfMemory,
  OutOfStringSpace,
  DeviceTimeout,
  DeviceFault,
  OutOfPaper,
  DeviceUnavailable,
  DeviceIOError,
  PermissionDenied,
  DiskNotReady,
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
  FatalError(Error error, std::source_location where);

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
  const char* what() const noexcept override;

 private:
  Error error_;
  std::string module_;
  std::uint16_t segment_;
  std::uint16_t offset_;
  std::string what_;
};

[[noreturn]] void Fail(Error error,
                       std::source_location where = std::source_location::current());

}  // namespace console
