// Fatal errors: the message table and the report line.
#include "base/error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

namespace console {
namespace {

TEST(ErrorMessage, EveryErrorHasItsText) {
  const std::pair<Error, std::string_view> table[] = {
      {Error::IllegalFunctionCall, "Illegal function call"},
      {Error::OutOfMemory, "Out of memory"},
      {Error::OutOfStringSpace, "Out of string space"},
      {Error::DeviceTimeout, "Device timeout"},
      {Error::DeviceFault, "Device fault"},
      {Error::OutOfPaper, "Out of paper"},
      {Error::DeviceUnavailable, "Device unavailable"},
      {Error::DeviceIOError, "Device I/O error"},
      {Error::PermissionDenied, "Permission denied"},
      {Error::DiskNotReady, "Disk not ready"},
      {Error::DiskMediaError, "Disk-media error"},
      {Error::BadRecordNumber, "Bad record number"},
      {Error::DiskFull, "Disk full"},
      {Error::FieldOverflow, "FIELD overflow"},
      {Error::BadFileMode, "Bad file mode"},
      {Error::PathNotFound, "Path not found"},
      {Error::TooManyFiles, "Too many files"},
      {Error::PathFileAccessError, "Path/File access error"},
  };
  for (const auto& [error, text] : table) {
    EXPECT_EQ(Message(error), text) << "error #" << static_cast<int>(error);
  }
}

std::string Hex4(unsigned value) {
  char text[5];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

TEST(FatalError, ReportLineNamesModuleAndPlace) {
  const auto here = std::source_location::current();
  const FatalError error(Error::PathNotFound, here);
  EXPECT_EQ(error.offset(), here.line());
  EXPECT_STREQ(error.what(), "Path not found");
  // Never stamped: the shell's module, padded to 8, so that three blanks
  // stand between the name and "at".
  EXPECT_EQ(error.ReportLine(), "Path not found in module DARODU   at address " +
                                    Hex4(error.segment()) + ":" + Hex4(error.offset()));
  EXPECT_THAT(error.ReportLine(),
              testing::MatchesRegex(".* at address [0-9A-F]{4}:[0-9A-F]{4}"));
}

TEST(FatalError, FirstStampWins) {
  FatalError error(Error::IllegalFunctionCall, std::source_location::current());
  error.StampModule("PULLDOWN");
  error.StampModule("DARODU");
  EXPECT_EQ(error.module(), "PULLDOWN");
  EXPECT_THAT(error.ReportLine(),
              testing::StartsWith("Illegal function call in module PULLDOWN at address "));
}

TEST(FatalError, SegmentDependsOnTheSourceFileOnly) {
  const FatalError first(Error::DiskFull, std::source_location::current());
  const FatalError second(Error::DiskFull, std::source_location::current());
  EXPECT_EQ(first.segment(), second.segment());
  EXPECT_EQ(second.offset(), first.offset() + 1);
}

TEST(Fail, ThrowsTheErrorWithTheCallersLine) {
  const auto line = std::source_location::current().line() + 2;
  try {
    Fail(Error::BadRecordNumber);
    FAIL() << "Fail returned";
  } catch (const FatalError& error) {
    EXPECT_EQ(error.error(), Error::BadRecordNumber);
    EXPECT_EQ(error.offset(), line);
  }
}

}  // namespace
}  // namespace console
