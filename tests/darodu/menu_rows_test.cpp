#include "darodu/menu_rows.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace darodu {
namespace {

TEST(MenuRowReader, ReadsQuotedTextsAndNumbersAcrossRows) {
  MenuRowReader reader({R"( 2 ,  -7)", R"("a, b" , 3)", R"("")"});
  EXPECT_EQ(reader.ReadNumber(), 2);
  EXPECT_EQ(reader.ReadNumber(), -7);
  EXPECT_EQ(reader.ReadText(), "a, b");
  EXPECT_EQ(reader.ReadNumber(), 3);
  EXPECT_EQ(reader.ReadText(), "");
  EXPECT_THROW(reader.ReadNumber(), std::logic_error);
}

TEST(MenuRowReader, RefusesAValueOfTheWrongKind) {
  MenuRowReader reader({R"("Quit", Quit)"});
  EXPECT_THROW(reader.ReadNumber(), std::logic_error);
  EXPECT_THROW(reader.ReadText(), std::logic_error);
}

TEST(SystemMenuRows, LoadTheFiveMenus) {
  struct Row {
    const char* text;
    std::int16_t width;
  };
  const Row want[] = {{"Add a New Client", 17}, {"Remove a Client", 16}, {"Search by Name", 15},
                      {"Print Form", 11},       {"Quit", 5}};
  pulldown::MenuTable table;
  table.ItemToggle[1][1] = 2;  // a value left over from an earlier call
  MenuRowReader reader(SystemMenuRows());
  LoadMenuTable(reader, kMenuTitles, table);
  for (int t = 1; t <= kMenuTitles; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(table.ItemCount[t], 1);
    EXPECT_EQ(table.MenuWidth[t], want[t - 1].width);
    EXPECT_EQ(table.ItemText[t][1], want[t - 1].text);
    EXPECT_EQ(table.ItemHotPos[t][1], 1);
    EXPECT_EQ(table.ItemEnabled[t][1], 1);
    EXPECT_EQ(table.ItemToggle[t][1], 0);
  }
  EXPECT_EQ(table.ItemCount[6], 0);
  EXPECT_EQ(kMenuBar.size(), 80u);
}

}  // namespace
}  // namespace darodu
