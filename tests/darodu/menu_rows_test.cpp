/*
 * Checks the path from a list of menu entries to a working pull-down menu. Entries give the text
 * of an 80-column bar and rows of quoted texts and numbers; a reader takes such rows apart value
 * by value, and a loader fills a table from them. A chosen menu and item number then leads back to
 * the action kept in the entry.
 */
#include "darodu/menu_rows.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace darodu {
namespace {

TEST(MenuRowReader, ReadsQuotedTextsAndNumbersAcrossRows) {
  // Blanks around a value are dropped, while a comma inside quotes belongs to the text. The fourth
  // and fifth reads cross from one row to the next.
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
  // This also shows that the refused ReadNumber did not leave "Quit" as the next value, since
  // ReadText would then return it instead of throwing.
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
  // Loading must overwrite this with the 0 from the row.
  table.item_toggle[1][1] = 2;  // a value left over from an earlier call
  MenuRowReader reader(SystemMenuRows());
  LoadMenuTable(reader, kMenuTitles, table);
  // The table counts menus and items from 1, the array from 0. Each width is the item's length
  // plus one: "Quit" gives 5.
  for (int t = 1; t <= kMenuTitles; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(table.item_count[t], 1);
    EXPECT_EQ(table.menu_width[t], want[t - 1].width);
    EXPECT_EQ(table.item_text[t][1], want[t - 1].text);
    EXPECT_EQ(table.item_hot_pos[t][1], 1);
    EXPECT_EQ(table.item_enabled[t][1], 1);
    EXPECT_EQ(table.item_toggle[t][1], 0);
  }
  EXPECT_EQ(table.item_count[6], 0);
}

TEST(Menus, MakeTheBarAndTheRowsOfThisSystem) {
  EXPECT_EQ(MenuBar(),
            "    Add.a.Client    Remove.a.Client    Search.for.Client    Print.Form  QUIT    ");
  EXPECT_EQ(kMenuTitles, 5);
  const std::vector<std::string> want = {
      R"(1, 17)", R"("Add a New Client", 1, 1, 0)",
      R"(1, 16)", R"("Remove a Client", 1, 1, 0)",
      R"(1, 15)", R"("Search by Name", 1, 1, 0)",
      R"(1, 11)", R"("Print Form", 1, 1, 0)",
      R"(1, 5)",  R"("Quit", 1, 1, 0)",
  };
  EXPECT_EQ(MenuRows(kMenus), want);
}

void Open(clients::ActionContext&) {}
void Find(clients::ActionContext&) {}

// Two items under one title, a title of one item, and Quit.
constexpr MenuEntry kFile[] = {
    {"File", "Open", Open},
    {"File", "Find a name", Find, 6, false, pulldown::kCheckOn},
    {"Quit now", "Quit", QuitProgram{}},
};

TEST(Menus, GroupItemsUnderTheirTitle) {
  // Neighbouring entries with the same title count as one title.
  EXPECT_EQ(CountTitles(kFile), 2);
  const std::string bar = MenuBarText(kFile);
  EXPECT_EQ(bar.size(), 80u);
  EXPECT_EQ(bar.substr(0, 8), "    File");
  // The last title is set against the right end with four blanks after it: 80 - 4 - 8 = 68. The
  // blank inside the title becomes a dot.
  EXPECT_EQ(bar.substr(68), "Quit.now    ");
  EXPECT_EQ(bar.find_first_not_of(' ', 8), 68u);
  const std::vector<std::string> want = {
      R"(2, 12)", R"("Open", 1, 1, 0)", R"("Find a name", 6, 0, 1)",
      R"(1, 5)",  R"("Quit", 1, 1, 0)",
  };
  // The widest item sets the width of its menu: "Find a name" has 11 characters, which gives 12.
  EXPECT_EQ(MenuRows(kFile), want);
}

TEST(Menus, FindTheActionOfAChosenItem) {
  struct Case {
    int menu, item;
    const MenuAction* want;
  };
  const Case cases[] = {
      {1, 1, &kFile[0].action}, {1, 2, &kFile[1].action}, {2, 1, &kFile[2].action},
      {1, 0, nullptr},          {1, 3, nullptr},          {2, 2, nullptr},
      {3, 1, nullptr},          {0, 1, nullptr},          {2, -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.menu << "," << c.item);
    // The pointers are compared, so the result has to be the action inside the entry, not a copy.
    EXPECT_EQ(ActionOf(kFile, c.menu, c.item), c.want);
  }
  EXPECT_EQ(std::get<ClientAction>(*ActionOf(kMenus, 3, 1)), &clients::SearchClient);
  EXPECT_TRUE(std::holds_alternative<QuitProgram>(*ActionOf(kMenus, 5, 1)));
}

TEST(Menus, RefuseTitlesThatDoNotFitOnTheBar) {
  const std::string long_title(40, 'x');
  // The titles differ by one character so that they are not grouped as one. Their 40 + 39
  // characters alone would fit in 80 columns, but not with the blanks around them.
  const MenuEntry menus[] = {
      {long_title, "One", Open},
      {std::string_view(long_title).substr(1), "Two", Open},
  };
  EXPECT_THROW(MenuBarText(menus), std::logic_error);
}

}  // namespace
}  // namespace darodu
