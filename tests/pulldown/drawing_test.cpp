// What the engine draws: title highlights and hot letters on the bar,
// drop-downs with their frames, shadows, separators, bullets, disabled items
// and the item highlight. A call ending in "Freeze" (a right click, which
// cancels without drawing) with CloseOnExit 0 leaves the screen as the
// events before it made it.
#include <gtest/gtest.h>

#include <string>

#include "tests/pulldown/menu_rig.h"
#include "tests/support/pictures.h"

namespace menu_test {
namespace {

TEST(MenuDrawing, TheSystemDropDownsSitUnderTheirTitlesWithAShadow) {
  struct Row {
    int title;
    int left;
    int right;
    const char* item;
  };
  const Row rows[] = {
      {1, 4, 22, "Add a New Client"},
      {2, 20, 37, "Remove a Client"},
      {3, 39, 55, "Search by Name"},
      {4, 60, 72, "Print Form"},
      {5, 72, 78, "Quit"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("title " + std::to_string(row.title));
    Rig rig(Menus::kSystem);
    rig.settings.close_on_exit = false;
    for (int t = 1; t < row.title; ++t) rig.Script("Right");
    rig.Script("Enter Freeze");
    rig.Call();
    EXPECT_EQ(rig.menu, row.title);

    // Rows 2 to 5, from the frame's left column to two beyond its right.
    const std::size_t w = static_cast<std::size_t>(row.right - row.left - 1);
    std::string line = std::string(" ") + row.item;
    line.resize(w, ' ');
    const std::string edge(w, '-');
    const std::string expected = "+" + edge + "+..|n" + std::string(w, 'n') + "n..\n" + "|" + line +
                                 "|..|nsH" + std::string(w - 2, 's') + "n__\n" + "+" + edge +
                                 "+..|n" + std::string(w, 'n') + "n__\n" + std::string(w + 4, '.') +
                                 "|.." + std::string(w + 2, '_') + "\n";
    EXPECT_EQ(Picture(rig.grid(), 2, row.left, 5, row.right + 2), expected);
    // Nothing left of the frame or below the shadow.
    EXPECT_EQ(Picture(rig.grid(), 2, row.left - 1, 6, row.left - 1), Untouched(5, 1));
    EXPECT_EQ(Picture(rig.grid(), 6, row.left, 6, row.right + 2),
              Untouched(1, row.right - row.left + 3));
  }
}

TEST(MenuDrawing, TheFirstSystemDropDown) {
  Rig rig(Menus::kSystem);
  rig.settings.close_on_exit = false;
  rig.Script("Enter Freeze");
  rig.Call();
  EXPECT_EQ(Picture(rig.grid(), 1, 1, 6, 25),
            "    Add.a.Client    Remov|nnnssssssssssssssnnnnnnnn\n"
            "...+-----------------+...|...nnnnnnnnnnnnnnnnnnn...\n"
            "...| Add a New Client|...|...nsHsssssssssssssssn__.\n"
            "...+-----------------+...|...nnnnnnnnnnnnnnnnnnn__.\n"
            ".........................|.....___________________.\n"
            ".........................|.........................\n");
}

// The drop-down is never seen half drawn: every frame shows the area
// under the bar either as before or with the whole drop-down as it ends.
TEST(MenuDrawing, ADropDownOpensInOneFrame) {
  Rig rig(Menus::kSystem);
  rig.settings.close_on_exit = false;
  rig.Script("Enter Freeze");
  rig.Call();
  rig.con().Present();
  const std::string opened = Picture(rig.grid(), 2, 1, 6, 25);
  const std::string closed = Untouched(5, 25);
  int shown = 0;
  for (const backend::CellGrid& frame : rig.in().frames) {
    const std::string picture = Picture(frame, 2, 1, 6, 25);
    if (picture == closed) continue;
    EXPECT_EQ(picture, opened);
    ++shown;
  }
  EXPECT_GE(shown, 1);
}

// The bar's attributes as letters: all normal, title spans selected, and
// the given hot letters.
std::string BarLetters(int span_from, int span_to, const std::string& hot_cols_letters) {
  std::string out(80, 'n');
  for (int c = span_from; c <= span_to; ++c) out[static_cast<std::size_t>(c - 1)] = 's';
  for (std::size_t i = 0; i + 1 < hot_cols_letters.size(); i += 3) {
    const int col = std::stoi(hot_cols_letters.substr(i, 2));
    out[static_cast<std::size_t>(col - 1)] = hot_cols_letters[i + 2];
  }
  return out;
}

TEST(MenuDrawing, BarHotLettersShowInBarModeAndArePlainWhileDroppedDown) {
  const std::string bar =
      "    Add.a.Client    Remove.a.Client    Search.for.Client    Print.Form  QUIT    ";
  struct Row {
    const char* name;
    const char* script;
    int span_from;
    int span_to;
    const char* hot;  // column (two digits) and letter, for each hot letter shown
  };
  const Row rows[] = {
      {"entered from the keyboard", "Esc", 4, 17, "05H21h40h61h73h"},
      {"moved with Right", "Right Esc", 20, 36, "05h21H40h61h73h"},
      {"moved with Left onto the last title", "Left Esc", 72, 77, "05h21h40h61h73H"},
      {"dropped down with Enter", "Enter Freeze", 4, 17, ""},
      {"dropped down with a hot letter", "s Freeze", 39, 57, ""},
      {"dropped down, then Right", "Enter Right Freeze", 20, 36, ""},
      {"opened by a click", "L30,1 ^30,1 Freeze", 20, 36, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " [" + row.script + "]");
    Rig rig(Menus::kSystem);
    rig.settings.close_on_exit = false;
    rig.Script(row.script);
    rig.Call();
    EXPECT_EQ(Picture(rig.grid(), 1, 1, 1, 80),
              bar + "|" + BarLetters(row.span_from, row.span_to, row.hot) + "\n");
  }
}

TEST(MenuDrawing, SeparatorDisabledItemAndItemHotLetters) {
  Rig rig;
  rig.settings.close_on_exit = false;
  rig.Script("Enter Down Freeze");
  rig.Call();
  EXPECT_EQ(Picture(rig.grid(), 1, 1, 10, 12),
            " File Option|ssssssnnnnnn\n"
            "+--------+..|nnnnnnnnnn..\n"
            "| New    |..|nnhnnnnnnn__\n"
            "| Open   |..|nsHssssssn__\n"
            "+--------+..|nnnnnnnnnn__\n"
            "| Save   |..|nddddddddn__\n"
            "| Exit   |..|nnnhnnnnnn__\n"
            "+--------+..|nnnnnnnnnn__\n"
            "............|..__________\n"
            "............|............\n");
}

TEST(MenuDrawing, TheOnMarkTakesTheLeadingBlank) {
  Rig rig;
  rig.settings.close_on_exit = false;
  rig.Script("o Freeze");
  rig.Call();
  EXPECT_EQ(Picture(rig.grid(), 1, 6, 10, 18),
            " Options  Run|sssssssssnnnn\n"
            "+---------+..|nnnnnnnnnnn..\n"
            "|*Wrap    |..|nsHsssssssn__\n"
            "| Bold    |..|nnhnnnnnnnn__\n"
            "+---------+..|nnnnnnnnnnn__\n"
            "|*Left    |..|nnhnnnnnnnn__\n"
            "| Right   |..|nnhnnnnnnnn__\n"
            "| Centre  |..|nnhnnnnnnnn__\n"
            "+---------+..|nnnnnnnnnnn__\n"
            ".............|..___________\n");
}

TEST(MenuDrawing, TheHighlightPassesOverTheSeparatorAndOntoADisabledItem) {
  Rig rig;
  rig.settings.close_on_exit = false;
  rig.Script("L3,1 L3,4 L3,5 L3,6 ^3,6 Freeze");
  rig.Call();
  EXPECT_EQ(rig.ErrorSounds(), 2);  // the release on Save, the right click
  EXPECT_EQ(Picture(rig.grid(), 3, 1, 7, 10),
            "| New    ||nnhnnnnnnn\n"
            "| Open   ||nnhnnnnnnn\n"
            "+--------+|nnnnnnnnnn\n"
            "| Save   ||nssssssssn\n"
            "| Exit   ||nnnhnnnnnn\n");
}

TEST(MenuDrawing, MovingTheHighlightBackOntoTheTitleUnhighlightsTheItem) {
  Rig rig;
  rig.settings.close_on_exit = false;
  rig.Script("L3,1 L3,4 L3,1 Freeze");  // the right press replaces the left
  rig.Call();
  EXPECT_EQ(Picture(rig.grid(), 3, 1, 4, 10),
            "| New    ||nnhnnnnnnn\n"
            "| Open   ||nnhnnnnnnn\n");
}

TEST(MenuDrawing, TheFirstReleaseOnTheBarHighlightsItemOne) {
  for (const char* script : {"L3,1 ^3,1 Freeze",
                             // the highlight Open took while dragged over goes
                             "L3,1 L3,4 L20,1 ^20,1 Freeze"}) {
    SCOPED_TRACE(script);
    Rig rig;
    rig.settings.close_on_exit = false;
    rig.Script(script);
    rig.Call();
    EXPECT_EQ(Picture(rig.grid(), 3, 1, 4, 10),
              "| New    ||nsHssssssn\n"
              "| Open   ||nnhnnnnnnn\n");
  }
}

// The radio rule turns the other items off before the highlight moves, so
// the line the highlight leaves is repainted without its mark; lines the
// highlight does not touch keep theirs until the drop-down is drawn again.
TEST(MenuDrawing, ChoosingARadioItemByItsLetterRepaintsTheLeftLineUnmarked) {
  Rig rig;
  rig.settings.close_on_exit = false;
  rig.Script("o r");
  rig.Call();
  EXPECT_EQ(rig.item, 5);
  EXPECT_EQ(Picture(rig.grid(), 3, 6, 7, 16),
            "| Wrap    ||nnhnnnnnnnn\n"
            "| Bold    ||nnhnnnnnnnn\n"
            "+---------+|nnnnnnnnnnn\n"
            "|*Left    ||nnhnnnnnnnn\n"
            "| Right   ||nsHsssssssn\n");
}

TEST(MenuDrawing, ATitleWithoutItemsLeavesTheScreenBelowTheBarAsItWas) {
  Rig rig;
  rig.settings.close_on_exit = false;
  rig.Script("Enter Right Right Freeze");
  rig.Call();
  EXPECT_EQ(rig.menu, 3);
  EXPECT_EQ(Picture(rig.grid(), 2, 1, 11, 30), Untouched(10, 30));
}

TEST(MenuDrawing, TheDropDownGoesBeforeTheCallReturns) {
  Rig rig;
  rig.Script("Enter Right Enter");
  rig.Call();
  EXPECT_EQ(rig.item, 1);
  EXPECT_EQ(Picture(rig.grid(), 2, 1, 25, 80), Untouched(24, 80));
}

TEST(MenuDrawing, ABarElsewhereMovesItsDropDownsAndTheirMouseAreas) {
  Rig rig;
  rig.settings.bar_row = 10;
  rig.settings.bar_col = 11;
  rig.settings.close_on_exit = false;
  rig.Script("L13,10 L13,13 ^13,13");
  rig.Call();
  EXPECT_EQ(rig.menu, 1);
  EXPECT_EQ(rig.item, 2);
  EXPECT_EQ(Picture(rig.grid(), 10, 11, 13, 22),
            " File Option|ssssssnnnnnn\n"
            "+--------+..|nnnnnnnnnn..\n"
            "| New    |..|nnhnnnnnnn__\n"
            "| Open   |..|nsHssssssn__\n");
}

}  // namespace
}  // namespace menu_test
