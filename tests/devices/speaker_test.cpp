#include "devices/speaker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include "base/error.h"
#include "tests/support/headless/headless_backend.h"

namespace {

using backend::Clock;
using devices::kBusyWaitIteration;
using devices::kTick;
using devices::Speaker;
using headless::HeadlessBackend;
using namespace std::chrono_literals;

// A tick fraction as the clock counts it, to the nanosecond.
Clock::duration Ticks(double ticks) {
  // The cast cuts off parts of a nanosecond, so expected times add Ticks(0.2) and Ticks(0.3)
  // separately: Ticks(0.5) could come out a nanosecond longer.
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double, std::nano>(ticks * static_cast<double>(kTick.count())));
}

// The callback holds this, so a rig must stay where it was built. The backend and the list are
// declared before the speaker and so exist before its constructor runs.
struct SpeakerRig {
  HeadlessBackend backend;
  std::vector<Clock::duration> shown;  // when the screen was shown
  Speaker speaker{backend, [this] { shown.push_back(backend.elapsed()); }};
};

// The engine's error sound: 700 Hz for 0.2 tick, then 880 Hz for 0.3 tick.
void ErrorSound(Speaker& speaker) {
  speaker.Tone(700, 0.2);
  speaker.Tone(880, 0.3);
}

TEST(Speaker, TonesPlayInOrderForTheirDurations) {
  SpeakerRig rig;
  ErrorSound(rig.speaker);
  const auto& tones = rig.backend.tones();
  // Two entries per tone: its start, then a 0 Hz entry when it stops.
  ASSERT_EQ(tones.size(), 4U);
  EXPECT_EQ(tones[0].at, Clock::duration::zero());
  EXPECT_EQ(tones[0].hz, 700);
  EXPECT_EQ(tones[1].at, Ticks(0.2));
  EXPECT_EQ(tones[1].hz, 0);
  EXPECT_EQ(tones[2].at, Ticks(0.2));
  EXPECT_EQ(tones[2].hz, 880);
  EXPECT_EQ(tones[3].at, Ticks(0.2) + Ticks(0.3));
  EXPECT_EQ(tones[3].hz, 0);
  EXPECT_EQ(rig.backend.elapsed(), Ticks(0.2) + Ticks(0.3));
  EXPECT_EQ(rig.backend.bells(), 0);
  // One show as each tone starts, none at the end.
  EXPECT_EQ(rig.shown, (std::vector<Clock::duration>{{}, Ticks(0.2)}));
}

// Without a tone generator each burst of tones rings the bell once, and
// takes as long as it would have sounded.
TEST(Speaker, WithoutToneGeneratorABurstRingsTheBellOnce) {
  struct Case {
    const char* what;
    std::vector<Clock::duration> gaps;  // before each error sound
    int bells;
  };
  // A zero gap continues the burst, so two error sounds in a row make four tones but one bell; 20
  // ms of quiet is enough to begin a new burst.
  const std::vector<Case> cases = {
      {"one error sound", {{}}, 1},
      {"two, a key press apart", {{}, 80ms}, 2},
      {"two, straight after each other", {{}, {}}, 1},
      {"two, 20 ms apart", {{}, 20ms}, 2},
  };
  for (const Case& c : cases) {
    SpeakerRig rig;
    rig.backend.set_tones_available(false);
    Clock::duration total{};
    for (const Clock::duration gap : c.gaps) {
      rig.backend.Advance(gap);
      ErrorSound(rig.speaker);
      total += gap + Ticks(0.2) + Ticks(0.3);
    }
    EXPECT_EQ(rig.backend.bells(), c.bells) << c.what;
    EXPECT_EQ(rig.backend.elapsed(), total) << c.what;
    EXPECT_TRUE(rig.backend.tones().empty()) << c.what;
  }
}

TEST(Speaker, ImpossibleDurationsAreIllegalFunctionCalls) {
  for (const double ticks : {-0.01, -1.0, 65535.5, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()}) {
    SpeakerRig rig;
    try {
      rig.speaker.Tone(700, ticks);
      ADD_FAILURE() << ticks << " ticks was accepted";
    } catch (const base::FatalError& e) {
      EXPECT_EQ(e.error(), base::Error::IllegalFunctionCall) << ticks;
    }
    EXPECT_EQ(rig.backend.elapsed(), Clock::duration::zero()) << ticks;
    EXPECT_TRUE(rig.backend.tones().empty()) << ticks;
  }
}

TEST(Speaker, ZeroDurationStopsAtOnce) {
  SpeakerRig rig;
  rig.speaker.StartTimerTone(1000);
  rig.speaker.Tone(440, 0);
  EXPECT_EQ(rig.backend.elapsed(), Clock::duration::zero());
  EXPECT_EQ(rig.speaker.SpeakerState() & 3, 0);
  // The two entries are the timer tone's start and its stop; 440 Hz is never sounded.
  ASSERT_EQ(rig.backend.tones().size(), 2U);
  EXPECT_EQ(rig.backend.tones().back().hz, 0);

  SpeakerRig silent;
  silent.backend.set_tones_available(false);
  silent.speaker.Tone(440, 0);
  EXPECT_EQ(silent.backend.bells(), 0);
}

TEST(Speaker, SilentFrequencyStillTakesItsTime) {
  SpeakerRig rig;
  rig.speaker.Tone(0, 1);
  EXPECT_EQ(rig.backend.elapsed(), kTick);
  // A stop may be recorded or not; what counts is that no entry has a pitch.
  for (const auto& tone : rig.backend.tones()) EXPECT_EQ(tone.hz, 0);
}

TEST(Speaker, TimerTones) {
  struct Case {
    std::uint16_t divisor;
    double hz;
  };
  // The pitch is 1193182 Hz over the divisor: 1193182 / 880 = 1355.889. Divisor 0 counts as 65536,
  // giving 18.2065 Hz, not a division by zero.
  const Case cases[] = {{880, 1355.889}, {100, 11931.82}, {0, 18.2065}, {1, 1193182}};
  for (const Case& c : cases) {
    SpeakerRig rig;
    const std::uint8_t before = rig.speaker.SpeakerState();
    rig.speaker.StartTimerTone(c.divisor);
    EXPECT_EQ(rig.speaker.SpeakerState() & 3, 3) << c.divisor;
    rig.speaker.BusyWait(100);
    rig.speaker.RestoreSpeaker(before);
    EXPECT_EQ(rig.speaker.SpeakerState(), before) << c.divisor;
    const auto& tones = rig.backend.tones();
    ASSERT_EQ(tones.size(), 2U) << c.divisor;
    EXPECT_NEAR(tones[0].hz, c.hz, c.hz * 1e-5) << c.divisor;
    EXPECT_EQ(tones[1].hz, 0) << c.divisor;
    EXPECT_EQ(tones[1].at, 100 * kBusyWaitIteration) << c.divisor;
  }
}

// Restoring a state noted while a tone sounded sounds it again.
TEST(Speaker, RestoreFollowsTheControlBits) {
  SpeakerRig rig;
  rig.speaker.StartTimerTone(1193);
  const std::uint8_t on = rig.speaker.SpeakerState();
  // Clearing the two low bits stops the tone but keeps its divisor, which is why restoring the
  // noted state brings back 1193182 / 1193 = 1000.15 Hz.
  rig.speaker.RestoreSpeaker(on & ~3);
  rig.speaker.RestoreSpeaker(on & ~3);  // already silent: nothing to stop
  rig.speaker.RestoreSpeaker(on);
  const auto& tones = rig.backend.tones();
  ASSERT_EQ(tones.size(), 3U);
  EXPECT_NEAR(tones[0].hz, 1000.15, 0.01);
  EXPECT_EQ(tones[1].hz, 0);
  EXPECT_NEAR(tones[2].hz, 1000.15, 0.01);
}

TEST(Speaker, TimerTonesWithoutToneGeneratorAreSilent) {
  SpeakerRig rig;
  rig.backend.set_tones_available(false);
  const std::uint8_t before = rig.speaker.SpeakerState();
  rig.speaker.StartTimerTone(880);
  rig.speaker.BusyWait(1600);
  rig.speaker.RestoreSpeaker(before);
  // Unlike Tone, a timer tone has no bell in its place, yet the wait after it keeps its full
  // length.
  EXPECT_EQ(rig.backend.bells(), 0);
  EXPECT_EQ(rig.backend.elapsed(), 1600 * kBusyWaitIteration);
}

TEST(Speaker, BusyWaitShowsTheScreenThenSleeps) {
  SpeakerRig rig;
  rig.speaker.BusyWait(2048);
  rig.speaker.BusyWait(0);
  rig.speaker.BusyWait(-5);
  EXPECT_EQ(rig.backend.elapsed(), 2048 * kBusyWaitIteration);
  // The single entry belongs to the first wait: a count of zero or below neither sleeps nor shows
  // the screen.
  EXPECT_EQ(rig.shown, (std::vector<Clock::duration>{{}}));
}

// Waits that follow closely keep to their schedule: time spent between
// them comes out of the next wait, so an explosion's many waits do not add
// up the drawing done between them. After a real pause a wait counts anew.
TEST(Speaker, CloseWaitsKeepTheirSchedule) {
  SpeakerRig rig;
  rig.speaker.BusyWait(100);  // 1 ms
  rig.backend.Advance(2ms);   // drawing
  rig.speaker.BusyWait(1000);
  // The second wait of 10 ms counts from the first one's end at 1 ms, not from 3 ms, so it ends at
  // 11 ms.
  EXPECT_EQ(rig.backend.elapsed(), 11ms);
  rig.backend.Advance(50ms);  // a pause
  rig.speaker.BusyWait(1000);
  // The pause ends at 61 ms, later than a wait on the old schedule would have ended (21 ms), so
  // the full 10 ms count from there.
  EXPECT_EQ(rig.backend.elapsed(), 71ms);
}

TEST(Speaker, BellShowsTheScreenFirst) {
  SpeakerRig rig;
  rig.speaker.Bell();
  EXPECT_EQ(rig.backend.bells(), 1);
  EXPECT_EQ(rig.shown.size(), 1U);
  EXPECT_EQ(rig.backend.elapsed(), Clock::duration::zero());
}

}  // namespace
