// Fatal errors: their messages and the report line.
#include "base/error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string_view>

namespace base {
namespace {

// The texts themselves are checked where each error arises (the record
// files, the printer, the fatal report); here, that no two errors look alike
// to the user.
TEST(ErrorMessage, EveryErrorHasAMessageOfItsOwn) {
  std::set<std::string_view> seen;
  for (int i = 0; i <= static_cast<int>(Error::PathFileAccessError); ++i) {
    const std::string_view text = Message(static_cast<Error>(i));
    EXPECT_FALSE(text.empty()) << "error #" << i;
    EXPECT_TRUE(seen.insert(text).second) << "error #" << i << " repeats \"" << text << '"';
  }
}

std::string Hex4(unsigned value) {
  char text[5];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

TEST(FatalError, ReportLineNamesModuleAndPlace) {
  const auto here = SourcePlace::Here();
  const FatalError error(Error::PathNotFound, here);
  EXPECT_EQ(error.offset(), here.line);
  EXPECT_STREQ(error.what(), "Path not found");
  // Never stamped: the shell's module, padded to 8, so that three blanks
  // stand between the name and "at".
  EXPECT_EQ(error.ReportLine(), "Path not found in module DARODU   at address " +
                                    Hex4(error.segment()) + ":" + Hex4(error.offset()));
  EXPECT_THAT(error.ReportLine(), testing::MatchesRegex(".* at address [0-9A-F]{4}:[0-9A-F]{4}"));
}

TEST(FatalError, FirstStampWins) {
  FatalError error(Error::IllegalFunctionCall, SourcePlace::Here());
  error.StampModule("PULLDOWN");
  error.StampModule("DARODU");
  EXPECT_EQ(error.module(), "PULLDOWN");
  EXPECT_THAT(error.ReportLine(),
              testing::StartsWith("Illegal function call in module PULLDOWN at address "));
}

TEST(FatalError, SegmentDependsOnTheSourceFileOnly) {
  const FatalError first(Error::DiskFull, SourcePlace::Here());
  const FatalError second(Error::DiskFull, SourcePlace::Here());
  EXPECT_EQ(first.segment(), second.segment());
  EXPECT_EQ(second.offset(), first.offset() + 1);
}

TEST(Fail, ThrowsTheErrorWithTheCallersLine) {
  const auto line = SourcePlace::Here().line + 2;
  try {
    Fail(Error::BadRecordNumber);
    FAIL() << "Fail returned";
  } catch (const FatalError& error) {
    EXPECT_EQ(error.error(), Error::BadRecordNumber);
    EXPECT_EQ(error.offset(), line);
  }
}

}  // namespace
}  // namespace base
