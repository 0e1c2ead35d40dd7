// The menus of this system as one list: the bar, the menu table and the
// dispatch made from it.
#include "darodu/menus.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace darodu {
namespace {

TEST(Menus, MakeTheBarAndTheTableOfThisSystem) {
  EXPECT_EQ(MenuBar(),
            "    Add.a.Client    Remove.a.Client    Search.for.Client    Print.Form  QUIT    ");
  EXPECT_EQ(kMenuTitles, 5);
  struct Row {
    const char* text;
    std::int16_t width;
  };
  const Row want[] = {{"Add a New Client", 17},
                      {"Remove a Client", 16},
                      {"Search by Name", 15},
                      {"Print Form", 11},
                      {"Quit", 5}};
  pulldown::MenuTable table;
  table.item_toggle[1][1] = 2;  // a value left over from an earlier call
  FillMenuTable(kMenus, table);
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

void Open(clients::ActionContext&) {}
void Find(clients::ActionContext&) {}

// Two items under one title, a title of one item, and Quit.
constexpr MenuEntry kFile[] = {
    {"File", "Open", Open},
    {"File", "Find a name", Find, 6, false, pulldown::Toggle::kCheckOn},
    {"Quit now", "Quit", QuitProgram{}},
};

TEST(Menus, GroupItemsUnderTheirTitle) {
  EXPECT_EQ(CountTitles(kFile), 2);
  const std::string bar = MenuBarText(kFile);
  EXPECT_EQ(bar.size(), 80u);
  EXPECT_EQ(bar.substr(0, 8), "    File");
  EXPECT_EQ(bar.substr(68), "Quit.now    ");
  EXPECT_EQ(bar.find_first_not_of(' ', 8), 68u);
  pulldown::MenuTable table;
  table.item_text[1][3] = "Spare";  // beyond the list: left alone
  FillMenuTable(kFile, table);
  EXPECT_EQ(table.item_count[1], 2);
  EXPECT_EQ(table.menu_width[1], 12);
  EXPECT_EQ(table.item_text[1][1], "Open");
  EXPECT_EQ(table.item_text[1][2], "Find a name");
  EXPECT_EQ(table.item_hot_pos[1][2], 6);
  EXPECT_EQ(table.item_enabled[1][2], 0);
  EXPECT_EQ(table.item_toggle[1][2], 1);
  EXPECT_EQ(table.item_text[1][3], "Spare");
  EXPECT_EQ(table.item_count[2], 1);
  EXPECT_EQ(table.menu_width[2], 5);
  EXPECT_EQ(table.item_text[2][1], "Quit");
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
    EXPECT_EQ(ActionOf(kFile, c.menu, c.item), c.want);
  }
  EXPECT_EQ(std::get<ClientAction>(*ActionOf(kMenus, 3, 1)), &clients::SearchClient);
  EXPECT_TRUE(std::holds_alternative<QuitProgram>(*ActionOf(kMenus, 5, 1)));
}

TEST(Menus, RefuseTitlesThatDoNotFitOnTheBar) {
  const std::string long_title(40, 'x');
  const MenuEntry menus[] = {
      {long_title, "One", Open},
      {std::string_view(long_title).substr(1), "Two", Open},
  };
  EXPECT_THROW(MenuBarText(menus), std::logic_error);
}

TEST(Menus, RefuseMoreItemsThanADropDownHolds) {
  std::vector<MenuEntry> menus(pulldown::kMaxItems + 1, MenuEntry{"File", "Open", Open});
  EXPECT_FALSE(ItemsFit(menus));
  pulldown::MenuTable table;
  EXPECT_THROW(FillMenuTable(menus, table), std::logic_error);
  menus.pop_back();
  EXPECT_TRUE(ItemsFit(menus));
}

}  // namespace
}  // namespace darodu
