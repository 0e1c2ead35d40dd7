// Keys, the shift state and the Alt chord, waiting for input, and what a
// presented frame holds.
#include <gtest/gtest.h>

#include "base/cp437.h"
#include "tests/console/console_fixture.h"

namespace console {

using backend::AltEvent;
using backend::Cell;
using backend::InputEvent;
using backend::KeyEvent;
using headless::HeadlessBackend;

namespace {

using namespace std::chrono_literals;
using InputEvents = ConsoleTest;

void CallMouse(Console& con, std::int16_t ax, std::int16_t bx = 0, std::int16_t cx = 0,
               std::int16_t dx = 0) {
  con.mouse().Call(ax, bx, cx, dx);
}

TEST_F(InputEvents, ReadKeyGivesOldestFirstAndExtendedKeysAsTwoCharacters) {
  EXPECT_EQ(con.ReadKey(), "");
  backend.Type("a\r");
  backend.Extended(72);
  backend.Type(std::string(1, '\0'));
  con.WaitForInput();
  EXPECT_TRUE(con.KeyWaiting());
  EXPECT_EQ(con.ReadKey(), "a");
  EXPECT_EQ(con.ReadKey(), "\r");
  EXPECT_EQ(con.ReadKey(), std::string("\0H", 2));
  EXPECT_EQ(con.ReadKey(), std::string(2, '\0'));  // a typed code 0 reads as extended
  EXPECT_EQ(con.ReadKey(), "");
  EXPECT_FALSE(con.KeyWaiting());
}

TEST_F(InputEvents, ReadKeyPassesOnTextOnlyWhereItsByteIsNoControl) {
  backend.Push(KeyEvent{0x0D, 0, false, U'♪'});
  backend.Push(KeyEvent{0, 0, false, U'€'});
  backend.Push(KeyEvent{0xAB, 0, false, U'½'});
  backend.Push(KeyEvent{0x03, 0, false, U'♥'});
  con.WaitForInput();
  EXPECT_EQ(con.ReadKey(), "\xAB");
  EXPECT_EQ(con.ReadKey(), "");
  EXPECT_FALSE(con.KeyWaiting());
}

// What a terminal's 8-bit meta sends for Alt+letter, the letter with its
// top bit set, is that chord outside a line being typed.
TEST_F(InputEvents, EightBitMetaLettersAreAltChords) {
  struct Case {
    char32_t text;
    std::uint8_t byte;  // its code page 437 byte, 0 for none
    std::string key;    // what ReadKey gives
    bool alt;
  };
  const Case cases[] = {
      {U'á', 0xA0, "a", true},     {U'ú', 0xA3, "z", true}, {U'é', 0x82, "i", true},
      {U'Á', 0, "A", true},        {U'Ú', 0, "Z", true},    {U'Ñ', 0xA5, "Q", true},
      {U'à', 0x85, "\x85", false},  // 60h | 80h: no letter
      {U'û', 0x96, "\x96", false},  // 7Bh | 80h
      {U'À', 0, "", false},         // 40h | 80h, and no byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(c.text));
    backend.Push(KeyEvent{c.byte, 0, false, c.text});
    con.WaitForInput();
    EXPECT_EQ(con.ShiftState() & kShiftAlt, c.alt ? kShiftAlt : 0);
    EXPECT_EQ(con.ReadKey(), c.key);
    EXPECT_EQ(con.ReadKey(), "");
    backend.Advance(kAltChordHold);
  }
}

// Pasted text is for a line being typed only: elsewhere it is no key, and a
// pasted meta form of a letter is no Alt chord.
TEST_F(InputEvents, PastedTextIsNoKey) {
  for (const char32_t ch : {U'a', U'\r', U'á', U'½'}) {
    backend.Push(KeyEvent{base::UnicodeToCp437(ch).value_or(0), 0, false, ch, true});
  }
  backend.Type("k");
  con.WaitForInput();
  EXPECT_EQ(con.ShiftState() & kShiftAlt, 0);
  EXPECT_EQ(con.ReadKey(), "k");
  EXPECT_EQ(con.ReadKey(), "");
}

TEST_F(InputEvents, AltChordSetsTheAltBitForAWhileAndSurvivesOneFlush) {
  backend.Type("xy");
  backend.Push(KeyEvent{'a', 0, true});
  backend.Type("z");
  con.WaitForInput();  // the keys before the chord
  EXPECT_EQ(con.ShiftState(), 0);
  con.WaitForInput();
  EXPECT_EQ(con.ShiftState(), kShiftAlt);
  // The shell's polling pass sees Alt and flushes: only the chord key is
  // left for the menu engine.
  con.FlushKeys();
  EXPECT_EQ(con.ReadKey(), "a");
  EXPECT_EQ(con.ReadKey(), "");
  backend.Advance(kAltChordHold);
  EXPECT_EQ(con.ShiftState(), 0);
}

// Taken in, or left in the back end's queue behind a key by the wait.
TEST_F(InputEvents, AltChordKeyIsKeptByOneFlushOnly) {
  for (const std::string before : {"", "k"}) {
    SCOPED_TRACE("typed before the chord: \"" + before + "\"");
    backend.Type(before);
    backend.Push(KeyEvent{'a', 0, true});
    con.WaitForInput();
    con.FlushKeys();
    EXPECT_TRUE(con.KeyWaiting());
    con.FlushKeys();
    EXPECT_EQ(con.ReadKey(), "");
    backend.Type("b");
    con.WaitForInput();
    EXPECT_EQ(con.ReadKey(), "b");
  }
}

TEST_F(InputEvents, ClearingTheAltBitEndsTheChordAtOnce) {
  backend.Push(KeyEvent{0, 80, true});
  con.WaitForInput();
  con.SetShiftState(static_cast<std::uint8_t>(con.ShiftState() & ~kShiftAlt), 0);
  EXPECT_EQ(con.ShiftState(), 0);
  EXPECT_EQ(con.ReadKey(), std::string("\0P", 2));
}

TEST_F(InputEvents, BareAltFollowsItsEventsUntilUsedUntilTheNextPress) {
  struct Step {
    std::optional<bool> alt_event;  // else: the engine's pass uses the press
    bool pressed;
  };
  const Step steps[] = {
      {true, true}, {{}, false}, {true, true}, {false, false}, {{}, false}, {true, true},
  };
  int n = 0;
  for (const auto& step : steps) {
    if (step.alt_event) {
      backend.Push(AltEvent{*step.alt_event});
      con.WaitForInput();
    } else {
      con.UseAltPress();
    }
    EXPECT_EQ(con.AltPressed(), step.pressed) << "step " << n;
    EXPECT_EQ(con.ShiftState(), step.pressed ? kShiftAlt : 0) << "step " << n++;
  }
}

TEST_F(InputEvents, SetShiftStateOverwritesTheOtherBits) {
  con.SetShiftState(0x60, 0x12);
  EXPECT_EQ(con.ShiftState(), 0x60);
  EXPECT_FALSE(con.AltPressed());
  con.SetShiftState(kShiftAlt | 0x01, 0);
  EXPECT_EQ(con.ShiftState(), kShiftAlt | 0x01);
  EXPECT_TRUE(con.AltPressed());
  con.UseAltPress();
  EXPECT_EQ(con.ShiftState(), 0x01);
  con.SetShiftState(0, 0);
  EXPECT_EQ(con.ShiftState(), 0);
}

// The console keeps no queue of its own before the keyboard queue: a change
// that must wait for the next pass stays in the back end's.
TEST_F(InputEvents, AChangeForTheNextPassWaitsInTheBackEndsQueue) {
  backend.Type("ab");
  backend.Mouse(3, 3, 1);
  con.WaitForInput();
  EXPECT_EQ(con.mouse().buttons(), 0);
  con.FlushKeys();
  EXPECT_EQ(backend.NextEvent(con.Now()), (InputEvent{backend::MouseEvent{3, 3, 1}}));
}

// A press whose release never comes must not hold the keyboard: Esc or an
// Alt chord, or any key once no mouse report has come for a second, is
// taken in as the release first, where the pointer is, and then as itself
// at the next wait.
TEST(LostRelease, AKeyStandsForTheReleaseEscAndAltAtOnceOthersAfterASecond) {
  using devices::MouseButton;
  struct Case {
    const char* what;
    std::uint8_t buttons;
    std::chrono::milliseconds moved;  // a drag with the buttons held, after the press
    KeyEvent key;
    std::chrono::milliseconds key_after;  // after the last report
    bool released;
  };
  const Case cases[] = {
      {"Esc at once", 1, 0ms, KeyEvent{27, 0, false}, 20ms, true},
      {"Esc typed with Alt", 2, 0ms, KeyEvent{27, 0, true}, 20ms, true},
      {"a key within the second", 1, 0ms, KeyEvent{'x', 0, false}, 999ms, false},
      {"a key after the second", 1, 0ms, KeyEvent{'x', 0, false}, 1s, true},
      {"Alt+S at once", 2, 0ms, KeyEvent{'s', 0, true}, 20ms, true},
      {"Alt+S as an 8-bit meta key sends it", 2, 0ms, KeyEvent{0xA0, 0, false, U'\u00E1'}, 20ms,
       true},
      {"a key a second after the press, soon after a drag", 1, 800ms, KeyEvent{'x', 0, false},
       400ms, false},
      {"text whose byte is Esc's is no Esc", 1, 0ms, KeyEvent{27, 0, false, U'\u2190'}, 20ms,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto owned = std::make_unique<HeadlessBackend>();
    HeadlessBackend& backend = *owned;
    Console con(std::move(owned), "");
    backend.Mouse(10, 1, c.buttons);
    if (c.moved > 0ms) backend.Mouse(12, 4, c.buttons, c.moved);
    backend.Push(c.key, c.key_after);
    con.WaitForInput();
    if (c.moved > 0ms) con.WaitForInput();
    con.WaitForInput();
    const MouseButton button = c.buttons == 1 ? MouseButton::kLeft : MouseButton::kRight;
    EXPECT_EQ(con.mouse().Releases(button), c.released ? 1 : 0);
    EXPECT_EQ(con.mouse().buttons(), c.released ? 0 : c.buttons);
    if (c.released) {
      EXPECT_EQ(con.mouse().Status(),
                (devices::MouseStatus{0, c.moved > 0ms ? 12 : 10, c.moved > 0ms ? 4 : 1}));
      EXPECT_FALSE(con.KeyWaiting()) << "the key comes at the next wait";
      con.WaitForInput(con.Now());
    }
    const bool meta = c.key.text == U'\u00E1';
    EXPECT_EQ(con.TakeKey().has_value(), c.key.text == 0 || meta);
    EXPECT_EQ(con.AltPressed(), c.key.alt || meta);
  }
}

// Waiting for the buttons to go up, as the menu engine and the input wait
// do, ends at such a key; the key is still there afterwards.
TEST(LostRelease, AWaitForTheButtonsToGoUpEndsAtTheKey) {
  auto owned = std::make_unique<HeadlessBackend>();
  HeadlessBackend& backend = *owned;
  Console con(std::move(owned), "");
  backend.Mouse(5, 5, 2);
  backend.Type("a", 100ms);
  backend.Type("\r", 2s);
  con.WaitForInput();
  while (con.mouse().buttons() != 0) con.WaitForInput();
  EXPECT_EQ(backend.elapsed(), 2100ms);
  EXPECT_EQ(con.ReadKey(), "a");
  con.WaitForInput(con.Now());
  EXPECT_EQ(con.ReadKey(), "\r");
}

TEST_F(InputEvents, FlushKeysDiscardsKeysAlreadyReceivedButNotYetTaken) {
  backend.Type("ab");
  backend.Push(KeyEvent{'m', 0, true});
  backend.Type(std::string(1000, 'x'));  // more than the queue holds
  con.FlushKeys();
  backend.Type("c", 10ms);
  con.WaitForInput();
  EXPECT_EQ(con.ReadKey(), "m");
  EXPECT_EQ(con.ReadKey(), "c");
  EXPECT_EQ(con.ReadKey(), "");
}

TEST_F(InputEvents, FlushKeysHoldsBackAButtonChangeAndWhatFollowsIt) {
  CallMouse(con, 0);
  backend.Type("a");
  backend.Mouse(5, 1, 1);
  backend.Type("b");
  con.FlushKeys();
  EXPECT_EQ(con.mouse().buttons(), 0);  // the press is still to come
  con.WaitForInput();
  EXPECT_EQ(con.mouse().buttons(), 1);
  EXPECT_FALSE(con.KeyWaiting());
  con.WaitForInput();
  EXPECT_EQ(con.ReadKey(), "b");
}

TEST_F(InputEvents, AButtonChangeIsTakenInByAWaitOfItsOwn) {
  CallMouse(con, 0);
  // All of it arrives at once. Moves without a change are taken together;
  // a change ends the wait when it comes first and waits for the next one
  // when other events came before it.
  backend.Mouse(2, 3, 0);
  backend.Mouse(3, 3, 0);
  backend.Mouse(4, 3, 1);
  backend.Mouse(5, 3, 1);
  backend.Mouse(6, 3, 0);
  backend.Type("k");
  backend.Mouse(6, 3, 2);
  struct Pass {
    std::uint8_t buttons;
    int col;
    bool key;
  };
  const Pass passes[] = {
      {0, 3, false}, {1, 4, false}, {1, 5, false}, {0, 6, false}, {0, 6, true}, {2, 6, true},
  };
  for (const Pass& pass : passes) {
    SCOPED_TRACE(testing::Message() << "pass ending at column " << pass.col);
    con.WaitForInput();
    EXPECT_EQ(con.mouse().buttons(), pass.buttons);
    std::int16_t ax = 3, bx = 0, cx = 0, dx = 0;
    con.mouse().Call(ax, bx, cx, dx);
    EXPECT_EQ(cx, (pass.col - 1) * 8);
    EXPECT_EQ(dx, 16);
    EXPECT_EQ(con.KeyWaiting(), pass.key);
  }
}

TEST_F(InputEvents, AnAltPressAfterAKeyWaitsForTheNextPass) {
  backend.Type("k");
  backend.Push(AltEvent{true});
  con.WaitForInput();
  EXPECT_TRUE(con.KeyWaiting());
  EXPECT_EQ(con.ShiftState() & kShiftAlt, 0);
  con.WaitForInput();
  EXPECT_EQ(con.ShiftState() & kShiftAlt, kShiftAlt);
}

// The Alt press of a chord, too: the pass that takes the key before it
// (an Esc closing the menu, which clears the Alt bit) must not use it up.
TEST_F(InputEvents, AnAltChordAfterAKeyWaitsForTheNextPass) {
  const KeyEvent chords[] = {KeyEvent{'q', 0, true}, KeyEvent{0xA4, 0, false, U'ñ'}};
  for (const KeyEvent& chord : chords) {
    SCOPED_TRACE(testing::Message()
                 << "chord text U+" << std::hex << static_cast<unsigned>(chord.text));
    backend.Type("\x1b");
    backend.Push(chord);
    con.WaitForInput();
    EXPECT_EQ(con.ReadKey(), "\x1b");
    EXPECT_EQ(con.ReadKey(), "");
    con.SetShiftState(static_cast<std::uint8_t>(con.ShiftState() & ~kShiftAlt), 0);
    con.WaitForInput();
    EXPECT_EQ(con.ShiftState() & kShiftAlt, kShiftAlt);
    EXPECT_EQ(con.ReadKey(), "q");
    backend.Advance(kAltChordHold);
  }
}

TEST_F(InputEvents, AQuickAltTapIsSeenByTheNextPass) {
  // Press and release arrive together, as they do after a busy moment.
  backend.Push(AltEvent{true});
  backend.Push(AltEvent{false});
  con.WaitForInput();
  EXPECT_EQ(con.ShiftState() & kShiftAlt, kShiftAlt);
  con.WaitForInput();
  EXPECT_EQ(con.ShiftState() & kShiftAlt, 0);
}

TEST_F(InputEvents, WaitBlocksUntilTheNextEventOrTheDeadline) {
  const auto start = con.Now();
  backend.Type("a", 1s);
  con.WaitForInput(start + 100ms);
  EXPECT_FALSE(con.KeyWaiting());
  EXPECT_EQ(con.Now(), start + 100ms);
  con.WaitForInput();
  EXPECT_TRUE(con.KeyWaiting());
  EXPECT_EQ(con.Now(), start + 1s);
  // A deadline already passed only polls.
  con.WaitForInput(start);
  EXPECT_EQ(con.Now(), start + 1s);
  EXPECT_THROW(con.WaitForInput(), headless::ScriptExhausted);
}

TEST_F(InputEvents, TicksCountFromStartUp) {
  EXPECT_EQ(con.Ticks(), 0u);
  backend.Advance(devices::kTick * 18 - 1ns);
  EXPECT_EQ(con.Ticks(), 17u);
  backend.Advance(1ns);
  EXPECT_EQ(con.Ticks(), 18u);
  backend.Advance(std::chrono::hours(24) - devices::kTick * 18);
  EXPECT_EQ(con.Ticks(), 1573040u);  // a day, 86400 * 1193182 / 65536 ticks
}

TEST_F(InputEvents, OnlyWaitsAndPresentSendFramesAndOnlyChangedOnes) {
  con.PrintText("hello");
  EXPECT_EQ(backend.presents(), 0);
  backend.Advance(1s);
  con.WaitForInput(con.Now());
  EXPECT_EQ(backend.presents(), 1);
  EXPECT_EQ(ShownRows(1, 1), "hello\n");
  con.Present();
  con.WaitForInput(con.Now());
  EXPECT_EQ(backend.presents(), 1);
  con.grid().at(1, 1).attr = 0x70;
  con.Present();
  EXPECT_EQ(backend.presents(), 2);
  // After a resize the frame goes out again although nothing changed.
  backend.Push(backend::ResizeEvent{});
  con.WaitForInput();
  EXPECT_EQ(backend.presents(), 3);
}

TEST_F(InputEvents, PointerIsOverlaidInTheFrameButNeverInTheGrid) {
  CallMouse(con, 0);
  CallMouse(con, 1);
  CallMouse(con, 10, 0, 0x7000, 0x0F04);  // the shell's diamond
  con.grid().at(5, 10) = Cell{'A', 0x17};
  backend.Mouse(10, 5, 0);
  con.WaitForInput();
  con.Present();
  // (1741h AND 7000h) XOR 0F04h = 1F04h.
  EXPECT_EQ(backend.screen().at(5, 10), (Cell{0x04, 0x1F}));
  EXPECT_EQ(con.grid().at(5, 10), (Cell{'A', 0x17}));

  backend.Mouse(11, 5, 0);
  con.WaitForInput();
  con.Present();
  EXPECT_EQ(backend.screen().at(5, 10), (Cell{'A', 0x17}));
  EXPECT_EQ(backend.screen().at(5, 11), (Cell{0x04, 0x0F}));

  CallMouse(con, 2);
  con.Present();
  EXPECT_EQ(backend.screen(), con.grid());
}

TEST_F(InputEvents, WithoutAMouseNothingIsOverlaid) {
  auto owned = std::make_unique<HeadlessBackend>();
  owned->mouse = false;
  HeadlessBackend& plain = *owned;
  Console without(std::move(owned), "");
  CallMouse(without, 0);
  CallMouse(without, 1);
  plain.Mouse(1, 1, 1);
  without.WaitForInput();
  without.Present();
  EXPECT_EQ(plain.screen(), without.grid());
  EXPECT_EQ(without.mouse().buttons(), 0);
}

TEST(CommandTail, LeadingBlanksGoAndLettersAreUpperCased) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"  bw 43", "BW 43"},       {"", ""},         {"   ", ""}, {"Im  50 ", "IM  50 "},
      {"caf\x82 z", "CAF\x82 Z"}, {"bw\r43", "BW"},
  };
  for (const auto& [typed, tail] : cases) {
    const Console con(std::make_unique<HeadlessBackend>(), typed);
    EXPECT_EQ(con.CommandTail(), tail) << testing::PrintToString(std::string(typed));
  }
}

}  // namespace
}  // namespace console
