// The menu table read from menu definition rows.
#include "pulldown/menu_rows.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace pulldown {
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

TEST(LoadMenuTable, ResetsEveryElementTheRowsCoverAndNoOther) {
  MenuTable table;
  table.item_toggle[1][1] = 2;  // a value left over from an earlier call
  table.item_text[1][3] = "Spare";
  table.item_count[3] = 4;
  MenuRowReader reader({R"(2, 12)", R"("Open", 1, 1, 0)", R"("Find a name", 6, 0, -1)", R"(1, 5)",
                        R"("Quit", 1, 1, 0)"});
  LoadMenuTable(reader, 2, table);
  EXPECT_EQ(table.item_count[1], 2);
  EXPECT_EQ(table.menu_width[1], 12);
  EXPECT_EQ(table.item_text[1][1], "Open");
  EXPECT_EQ(table.item_toggle[1][1], 0);
  EXPECT_EQ(table.item_text[1][2], "Find a name");
  EXPECT_EQ(table.item_hot_pos[1][2], 6);
  EXPECT_EQ(table.item_enabled[1][2], 0);
  EXPECT_EQ(table.toggle(1, 2), Toggle::kCheckOff);
  EXPECT_EQ(table.item_text[1][3], "Spare");
  EXPECT_EQ(table.item_count[2], 1);
  EXPECT_EQ(table.menu_width[2], 5);
  EXPECT_EQ(table.item_text[2][1], "Quit");
  EXPECT_EQ(table.item_count[3], 4);
}

TEST(LoadMenuTable, RefusesMoreItemsOrTitlesThanTheTableHolds) {
  MenuTable table;
  MenuRowReader items({R"(16, 5)"});
  EXPECT_THROW(LoadMenuTable(items, 1, table), std::logic_error);
  MenuRowReader titles({R"(0, 0)"});
  EXPECT_THROW(LoadMenuTable(titles, kMaxTitles + 1, table), std::logic_error);
}

}  // namespace
}  // namespace pulldown
