// Settings from the environment. Each test runs in a process of its own
// under CTest, so changing the environment here touches no other test.
#include "base/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace console {
namespace {

TEST(ReadSettings, TakesEachVariableAndDefaultsWhenUnsetOrEmpty) {
  ::setenv("DARODU_CREDIT", "A. N. OTHER", 1);
  ::setenv("DARODU_PRINTER", "|lp -d office", 1);
  ::setenv("TERM", "xterm-256color", 1);
  ::setenv("COLORTERM", "truecolor", 1);
  Settings settings = ReadSettings();
  EXPECT_EQ(settings.credit, "A. N. OTHER");
  EXPECT_EQ(settings.printer, "|lp -d office");
  EXPECT_EQ(settings.term, "xterm-256color");
  EXPECT_EQ(settings.colorterm, "truecolor");

  ::setenv("DARODU_CREDIT", "", 1);
  ::setenv("DARODU_PRINTER", "", 1);
  ::unsetenv("TERM");
  ::unsetenv("COLORTERM");
  settings = ReadSettings();
  EXPECT_EQ(settings.credit, Settings{}.credit);
  EXPECT_EQ(settings.printer, std::nullopt);
  EXPECT_EQ(settings.term, "");
  EXPECT_EQ(settings.colorterm, "");
}

}  // namespace
}  // namespace console
