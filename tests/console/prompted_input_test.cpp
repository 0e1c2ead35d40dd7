// Prompted input: the answers of typed lines, the messages of refused ones,
// and the line editor.
#include <gtest/gtest.h>

#include "base/cp437.h"
#include "tests/console/console_fixture.h"

namespace console {

using backend::CursorPos;
using backend::KeyEvent;

namespace {

using PromptedInput = ConsoleTest;

// Types keys in a small notation: "<L>" Left, "<R>" Right, "<H>" Home,
// "<E>" End, "<D>" Del, "<B>" Backspace, "<F1>" F1, every other byte as
// itself ("\r" is Enter).
void TypeKeys(headless::HeadlessBackend& backend, std::string_view keys) {
  const std::pair<std::string_view, std::uint8_t> names[] = {
      {"<L>", 75}, {"<R>", 77}, {"<H>", 71}, {"<E>", 79}, {"<D>", 83}, {"<F1>", 59},
  };
  while (!keys.empty()) {
    bool named = false;
    for (const auto& [name, scan] : names) {
      if (keys.starts_with(name)) {
        backend.Extended(scan);
        keys.remove_prefix(name.size());
        named = true;
      }
    }
    if (named) continue;
    if (keys.starts_with("<B>")) {
      backend.Type("\b");
      keys.remove_prefix(3);
      continue;
    }
    backend.Type(keys.substr(0, 1));
    keys.remove_prefix(1);
  }
}

TEST_F(PromptedInput, TextAnswersAndTheScreen) {
  struct Case {
    std::string typed;
    std::string answer;
    std::string rows_1_to_5;
    CursorPos cursor;
  };
  const Case cases[] = {
      {"  Smith  \r", "Smith", "Name?   Smith\n\n\n\n\n", {2, 1}},
      {"\r", "", "Name?\n\n\n\n\n", {2, 1}},
      {"\"Smith, John\"\r", "Smith, John", "Name? \"Smith, John\"\n\n\n\n\n", {2, 1}},
      // Refused: a blank line, "Redo from start", and the prompt again.
      {"Smith, John\rJo\r", "Jo", "Name? Smith, John\n\nRedo from start\nName? Jo\n\n", {5, 1}},
  };
  for (const auto& c : cases) {
    con.ClearScreen();
    TypeKeys(backend, c.typed);
    std::string answer = "unchanged";
    con.PromptedInput("Name", answer);
    EXPECT_EQ(answer, c.answer) << testing::PrintToString(c.typed);
    EXPECT_EQ(Rows(1, 5), c.rows_1_to_5) << testing::PrintToString(c.typed);
    EXPECT_EQ(con.cursor(), c.cursor) << testing::PrintToString(c.typed);
  }
}

TEST_F(PromptedInput, IntegerAnswersAndTheScreen) {
  struct Case {
    std::string typed;
    std::int16_t answer;
    std::string rows_1_to_6;
  };
  const Case cases[] = {
      {"42\r", 42, "N? 42\n\n\n\n\n\n"},
      {"\r", 0, "N?\n\n\n\n\n\n"},
      {"2.5\r", 2, "N? 2.5\n\n\n\n\n\n"},
      {"3.5\r", 4, "N? 3.5\n\n\n\n\n\n"},
      {"&H10\r", 16, "N? &H10\n\n\n\n\n\n"},
      {"abc\r7\r", 7, "N? abc\n\nRedo from start\nN? 7\n\n\n"},
      {"40000\r-7\r", -7, "N? 40000\n\nOverflow\nRedo from start\nN? -7\n\n"},
  };
  for (const auto& c : cases) {
    con.ClearScreen();
    TypeKeys(backend, c.typed);
    std::int16_t answer = 99;
    con.PromptedInput("N", answer);
    EXPECT_EQ(answer, c.answer) << testing::PrintToString(c.typed);
    EXPECT_EQ(Rows(1, 6), c.rows_1_to_6) << testing::PrintToString(c.typed);
  }
}

TEST_F(PromptedInput, LineEditorKeys) {
  struct Case {
    std::string typed;
    std::string answer;  // also what row 1 shows after "? "
  };
  const Case cases[] = {
      {"abc<L><L>X\r", "aXbc"},
      {"abc<H>X\r", "Xabc"},
      {"abc<H><R>X<E>Y\r", "aXbcY"},
      {"abc<R><R>d\r", "abcd"},
      {"abc<B>\r", "ab"},
      {"abc<L><B>\r", "ac"},
      {"abc<B><B><B><B>z\r", "z"},
      {"abc<H><D>\r", "bc"},
      {"abc<E><D>\r", "abc"},
      {"<B><L><D><H>a\r", "a"},
      {"<F1>a<F1>\r", "a"},
      // Control keys other than Enter and Backspace do nothing.
      {"a\x01"
       "b\x1b"
       "c\tz\n\r",
       "abcz"},
      // Typed code page 437 bytes are characters like any other.
      {"\x82t\xe9\r", "\x82t\xe9"},
  };
  for (const auto& c : cases) {
    con.ClearScreen();
    TypeKeys(backend, c.typed);
    std::string answer;
    con.PromptedInput("", answer);
    EXPECT_EQ(answer, c.answer) << testing::PrintToString(c.typed);
    // The screen shows the edited line, without leftovers of deletions.
    EXPECT_EQ(testing_support::RowBytes(con.grid(), 1),
              "? " + c.answer + std::string(78 - c.answer.size(), ' '))
        << testing::PrintToString(c.typed);
  }
}

TEST_F(PromptedInput, LineRunsOnAndStopsAt255Characters) {
  backend.Type(std::string(300, 'x') + "\r");
  std::string answer;
  con.PromptedInput("", answer);
  EXPECT_EQ(answer, std::string(255, 'x'));
  // "? " and 255 characters: 78 + 80 + 80 + 17 cells.
  EXPECT_EQ(Rows(1, 5), "? " + std::string(78, 'x') + "\n" + std::string(80, 'x') + "\n" +
                            std::string(80, 'x') + "\n" + std::string(17, 'x') + "\n\n");
  EXPECT_EQ(con.cursor(), (CursorPos{5, 1}));
}

TEST_F(PromptedInput, InsertingShiftsTextAcrossTheRowEnd) {
  TypeKeys(backend, std::string(78, 'a') + "<H>X<E>Y<H><D><D>\r");
  std::string answer;
  con.PromptedInput("", answer);
  EXPECT_EQ(answer, std::string(77, 'a') + "Y");
  EXPECT_EQ(Rows(1, 3), "? " + std::string(77, 'a') + "Y\n\n\n");
  // The line end after Enter follows the end of the line, which reached
  // row 2 while it was longer.
  EXPECT_EQ(con.cursor(), (CursorPos{2, 1}));
}

TEST_F(PromptedInput, LinePastTheWindowBottomScrollsIt) {
  NumberRows();
  con.MoveCursor(24, 1);
  backend.Type(std::string(100, 'y') + "\r");
  std::string answer;
  con.PromptedInput("", answer);
  EXPECT_EQ(answer.size(), 100u);
  // The line took row 24 and one more, scrolling once; its line end
  // scrolled again.
  EXPECT_EQ(Rows(21, 25),
            "r23\n? " + std::string(78, 'y') + "\n" + std::string(22, 'y') + "\n\nr25\n");
  EXPECT_EQ(Rows(1, 1), "r3\n");
  EXPECT_EQ(con.cursor(), (CursorPos{24, 1}));
}

TEST_F(PromptedInput, ErasingAScrolledLineEndsItWhereItNowStarts) {
  NumberRows();
  con.MoveCursor(24, 1);
  std::string keys(100, 'y');
  for (int i = 0; i < 100; ++i) keys += "<B>";
  TypeKeys(backend, keys + "\r");
  std::string answer = "unchanged";
  con.PromptedInput("", answer);
  EXPECT_EQ(answer, "");
  // The line's start moved up with the scroll; its line end starts row 24
  // without scrolling again.
  EXPECT_EQ(Rows(22, 25), "r23\n?\n\nr25\n");
  EXPECT_EQ(Rows(1, 1), "r2\n");
  EXPECT_EQ(con.cursor(), (CursorPos{24, 1}));
}

TEST_F(PromptedInput, LineStartedOnTheLastRowContinuesOnTheWindowBottom) {
  NumberRows();
  con.MoveCursor(25, 1);
  backend.Type(std::string(80, 'z') + "\r");
  std::string answer;
  con.PromptedInput("", answer);
  EXPECT_EQ(answer, std::string(80, 'z'));
  EXPECT_EQ(Rows(22, 25), "r24\nzz\n\n? " + std::string(78, 'z') + "\n");
  EXPECT_EQ(con.cursor(), (CursorPos{24, 1}));
}

TEST_F(PromptedInput, PromptEndingInTheLastColumnStillGivesOneLineEnd) {
  backend.Type("\r");
  std::string answer;
  con.PromptedInput(std::string(78, 'p'), answer);
  EXPECT_EQ(Rows(1, 3), std::string(78, 'p') + "?\n\n\n");
  EXPECT_EQ(con.cursor(), (CursorPos{2, 1}));
}

TEST_F(PromptedInput, TypedTextTakesTheCurrentColours) {
  con.SetColors(14, 1);
  backend.Type("ab\r");
  std::string answer;
  con.PromptedInput("Q", answer);
  EXPECT_EQ(testing_support::Attrs(con.grid(), 1, 1, 1, 6), "1E 1E 1E 1E 1E 07\n");
}

TEST_F(PromptedInput, TerminalCursorShowsAtTheEditPositionOnlyDuringInput) {
  con.Present();
  EXPECT_EQ(backend.screen_cursor(), std::nullopt);
  // The script runs out in the middle of the line: the last frame is the
  // one the editor showed while it waited.
  TypeKeys(backend, "abc<L><L>");
  std::string answer;
  EXPECT_THROW(con.PromptedInput("", answer), headless::ScriptExhausted);
  EXPECT_EQ(ShownRows(1, 1), "? abc\n");
  EXPECT_EQ(backend.screen_cursor(), (CursorPos{1, 4}));
  con.Present();
  EXPECT_EQ(backend.screen_cursor(), std::nullopt);

  con.ClearScreen();
  backend.Type("x\r");
  con.PromptedInput("", answer);
  con.Present();
  EXPECT_EQ(backend.screen_cursor(), std::nullopt);
}

TEST_F(PromptedInput, AltChordKeyIsIgnoredAndLeavesNoAltState) {
  backend.Type("ab");
  backend.Push(KeyEvent{'x', 0, true});
  backend.Type("c\r");
  std::string answer;
  con.PromptedInput("", answer);
  EXPECT_EQ(answer, "abc");
  EXPECT_EQ(con.ShiftState() & kShiftAlt, 0);
  con.FlushKeys();
  EXPECT_EQ(con.ReadKey(), "");
}

// A text key as the terminal back end sends it: the character and its code
// page 437 byte, 0 when it has none.
KeyEvent Text(char32_t ch, std::uint8_t byte) { return KeyEvent{byte, 0, false, ch}; }

TEST_F(PromptedInput, TypedTextIsStoredAsItsByteOrABaseLetterOrRefusedAloud) {
  // ♥ and ♪ are text, not Ctrl+C and Enter; Ã has no glyph and becomes A.
  backend.Type("a");
  backend.Push(Text(U'♥', 0x03));
  backend.Push(Text(U'♪', 0x0D));
  backend.Push(Text(U'Ã', 0));
  backend.Push(Text(U'é', 0x82));
  backend.Type("\r");
  std::string answer;
  con.PromptedInput("", answer);
  EXPECT_EQ(answer,
            "a\x03\x0D"
            "A\x82");
  EXPECT_EQ(backend.bells(), 0);
  EXPECT_EQ(con.grid().at(1, 5).ch, 0x0D);  // shown as its glyph, the line not ended
}

// What an 8-bit meta key sends for Alt+letter is an Alt chord elsewhere;
// in a line being typed it is the character.
TEST_F(PromptedInput, MetaFormsOfLettersAreText) {
  backend.Push(Text(U'á', 0xA0));
  backend.Push(Text(U'Á', 0));
  backend.Push(Text(U'ú', 0xA3));
  backend.Type("\r");
  std::string answer;
  con.PromptedInput("", answer);
  EXPECT_EQ(answer,
            "\xA0"
            "A\xA3");
  EXPECT_EQ(con.ShiftState() & kShiftAlt, 0);
}

TEST_F(PromptedInput, ACharacterWithoutAByteOrBaseLetterRingsAndLeavesTheCursor) {
  TypeKeys(backend, "ab<L>");
  backend.Push(Text(U'€', 0));
  std::string answer;
  EXPECT_THROW(con.PromptedInput("", answer), headless::ScriptExhausted);
  EXPECT_EQ(backend.bells(), 1);
  EXPECT_EQ(ShownRows(1, 1), "? ab\n");
  EXPECT_EQ(backend.screen_cursor(), (CursorPos{1, 4}));  // still on the b
}

// While a line is typed the back end knows it (and reports no mouse), for
// each line and however the line ends.
TEST_F(PromptedInput, TheBackEndKnowsWhileALineIsTyped) {
  backend.Type("ab,c\rabc\r12\r");
  std::string text;
  con.PromptedInput("", text);  // a comma: Redo from start, a second line
  std::int16_t number = 0;
  con.PromptedInput("", number);
  EXPECT_EQ(number, 12);
  EXPECT_EQ(backend.line_input_calls(), (std::vector<bool>{true, false, true, false, true, false}));
  EXPECT_EQ(backend.events_in_line_input(), std::vector<bool>(12, true));

  std::string never;
  EXPECT_THROW(con.PromptedInput("", never), headless::ScriptExhausted);
  EXPECT_FALSE(backend.line_input());
}

// A pasted character as the terminal back end sends it.
void Paste(headless::HeadlessBackend& backend, std::u32string_view text) {
  for (const char32_t ch : text) {
    backend.Push(KeyEvent{base::UnicodeToCp437(ch).value_or(0), 0, false, ch, true});
  }
}

// Pasted text goes into the line as typed text would, at the cursor, by the
// same rules: stored as its byte or a base letter, cut at 255 characters, a
// comma refused unless the answer is quoted. A character refused rings once
// for the paste.
TEST_F(PromptedInput, PastedTextIsTakenAsTyped) {
  struct Case {
    std::vector<std::u32string> pastes;
    std::string typed;  // TypeKeys' notation, "|" where each paste goes
    std::string answer;
    int bells;
  };
  const Case cases[] = {
      {{U"SMITH"}, "|\r", "SMITH", 0},
      {{U"Müller ♥ Ã"}, "|\r", "M\x81ller \x03 A", 0},
      {{U"JOHN "}, "SMITH<H>|\r", "JOHN SMITH", 0},
      {{U"SMITH, JOHN"}, "|\rX\r", "X", 0},  // Redo from start
      {{U"SMITH, JOHN"}, "\"|\"\r", "SMITH, JOHN", 0},
      {{U"€A€€B", U"€"}, "|C|\r", "ABC", 2},
      {{std::u32string(300, U'x')}, "|\r", std::string(255, 'x'), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.typed));
    con.ClearScreen();
    const int bells = backend.bells();
    std::size_t paste = 0;
    std::string_view typed = c.typed;
    while (!typed.empty()) {
      const std::size_t bar = typed.find('|');
      TypeKeys(backend, typed.substr(0, bar));
      if (bar == std::string_view::npos) break;
      Paste(backend, c.pastes.at(paste++));
      typed.remove_prefix(bar + 1);
    }
    std::string answer;
    con.PromptedInput("", answer);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(backend.bells() - bells, c.bells);
  }
}

TEST_F(PromptedInput, KeysAfterEnterStayQueued) {
  backend.Type("a\rb");
  std::string answer;
  con.PromptedInput("", answer);
  EXPECT_EQ(answer, "a");
  EXPECT_EQ(con.ReadKey(), "b");
}

}  // namespace
}  // namespace console
