#include "base/error.h"

#include <array>
#include <cstdio>

namespace base {
namespace {

struct MessageEntry {
  Error error;
  std::string_view text;
};

// One row for every Error, in enumeration order (checked below), so that a
// new error without a message fails to compile instead of showing nothing.
constexpr std::array kMessages{
    MessageEntry{Error::IllegalFunctionCall, "Illegal function call"},
    MessageEntry{Error::OutOfMemory, "Out of memory"},
    MessageEntry{Error::DeviceTimeout, "Device timeout"},
    MessageEntry{Error::DeviceFault, "Device fault"},
    MessageEntry{Error::DeviceUnavailable, "Device unavailable"},
    MessageEntry{Error::DeviceIOError, "Device I/O error"},
    MessageEntry{Error::PermissionDenied, "Permission denied"},
    MessageEntry{Error::DiskMediaError, "Disk-media error"},
    MessageEntry{Error::BadRecordNumber, "Bad record number"},
    MessageEntry{Error::DiskFull, "Disk full"},
    MessageEntry{Error::FieldOverflow, "FIELD overflow"},
    MessageEntry{Error::BadFileMode, "Bad file mode"},
    MessageEntry{Error::PathNotFound, "Path not found"},
    MessageEntry{Error::TooManyFiles, "Too many files"},
    MessageEntry{Error::PathFileAccessError, "Path/File access error"},
};

constexpr bool TableInEnumOrder() {
  for (std::size_t i = 0; i < kMessages.size(); ++i) {
    if (static_cast<int>(kMessages[i].error) != static_cast<int>(i)) return false;
  }
  return static_cast<int>(Error::PathFileAccessError) + 1 == static_cast<int>(kMessages.size());
}
static_assert(TableInEnumOrder());

// The segment half of the failing place: the source file's base name hashed
// (32-bit FNV-1a, the two halves XORed together), so that the same file
// always reports the same segment whatever directory it was built in.
std::uint16_t FileSegment(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  std::uint32_t hash = 2166136261u;
  for (const char c : path) {
    // Without the cast a char from 80h on could be sign-extended and disturb the upper 24 bits
    // too.
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return static_cast<std::uint16_t>((hash >> 16) ^ (hash & 0xFFFFu));
}

std::string Hex4(std::uint16_t value) {
  // Four digits and the terminating null; a 16-bit value never needs more.
  char text[5];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
  return text;
}

}  // namespace

std::string_view Message(Error error) {
  const auto index = static_cast<std::size_t>(error);
  return index < kMessages.size() ? kMessages[index].text : "Illegal function call";
}

FatalError::FatalError(Error error, SourcePlace where)
    : error_(error),
      segment_(FileSegment(where.file)),
      offset_(static_cast<std::uint16_t>(where.line & 0xFFFF)),
      what_(Message(error)) {}

void FatalError::StampModule(std::string_view module) {
  // The first non-empty stamp wins, so outer boundaries cannot replace the name set nearest the
  // failure.
  if (module_.empty()) module_ = module;
}

std::string FatalError::ReportLine() const {
  std::string module = module_.empty() ? std::string("DARODU") : module_;
  // Pads short names to eight characters, so "DARODU" gains two blanks and "PULLDOWN" none; a
  // longer name is kept whole.
  if (module.size() < 8) module.resize(8, ' ');
  std::string line(Message(error_));
  line += " in module ";
  line += module;
  line += " at address ";
  line += Hex4(segment_);
  line += ':';
  line += Hex4(offset_);
  return line;
}

std::string FatalError::ReasonLine(std::string_view program) const {
  // A file without a reason yields an empty line, and a reason without a file goes out with no
  // program prefix.
  if (reason_.empty() || file_.empty()) return reason_;
  std::string line(program);
  line += ": ";
  line += file_;
  line += ": ";
  line += reason_;
  return line;
}

const char* FatalError::what() const noexcept { return what_.c_str(); }

void Fail(Error error, SourcePlace where) { throw FatalError(error, where); }

void Fail(Error error, std::string reason, SourcePlace where) {
  FatalError failure(error, where);
  failure.SetReason(std::move(reason));
  throw failure;
}

void FailOnFile(Error error, std::string file, std::string cause, SourcePlace where) {
  FatalError failure(error, where);
  failure.SetFile(std::move(file));
  failure.SetReason(std::move(cause));
  throw failure;
}

}  // namespace base
