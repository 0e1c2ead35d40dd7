// The speaker: tones by frequency and duration, tones started and stopped
// by timer divisor, and the console bell.
//
// Where the back end has a tone generator the tones sound at their
// frequencies; elsewhere the first tone of a burst rings the terminal bell
// once. Every duration keeps its length either way.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "backend/backend.h"

namespace devices {

// 1,193,182 Hz: the PC timer's input clock. A divisor d sounds this / d Hz.
inline constexpr double kTimerHz = 1193182.0;
// One clock tick: 65,536 / 1,193,182 s, about 1/18.2 s.
inline constexpr std::chrono::nanoseconds kTick{54925493};
// One iteration of the effects' counted waits. All counted waits (window
// openings, the closing sweep, the beep) are multiples of it, so their
// proportions stay as designed. At 10 us a tone step of an exploding window
// (2 x 2,048) takes 40.96 ms, so each box of the opening stays in view long
// enough to be seen; a 12 x 30 window opens in four draw steps, 329.45 ms;
// each tone of the closing sweep (2,560) lasts 25.6 ms, the sweep 256 ms;
// the short beep (1,600) 16 ms.
inline constexpr std::chrono::nanoseconds kBusyWaitIteration{10000};

class Speaker {
 public:
  // show is called before every wait, so that what was drawn is on the
  // screen while the tone sounds. Pre: backend outlives the speaker.
  Speaker(backend::Backend& backend, std::function<void()> show);

  // Sounds hz for ticks clock ticks and returns when the tone has ended, so
  // that successive tones play in order. 0 ticks stops the sound at once. A
  // duration below 0 or above 65,535 ticks (or not a number) is the fatal
  // "Illegal function call". Without a tone generator the tone is silent but
  // as long; a burst of tones (each starting when the one before it ended)
  // rings the bell once, at its first tone. A frequency of 0 or below is a
  // silent tone.
  void Tone(double hz, double ticks);
  // The speaker control byte: bits 0 and 1 set while a timer tone sounds.
  std::uint8_t SpeakerState() const;
  // Starts a square wave of kTimerHz / divisor (divisor 0 means 65,536).
  void StartTimerTone(std::uint16_t divisor);
  // Writes back a control byte read by SpeakerState; clearing bits 0 and 1
  // silences the timer tone.
  void RestoreSpeaker(std::uint8_t state);
  void Bell();
  // A counted wait of iterations * kBusyWaitIteration, the screen shown first.
  void BusyWait(long iterations);

 private:
  // Shows the screen, then sleeps for length. Waits that follow one another
  // within a few milliseconds are measured from the previous wait's deadline rather
  // than from the moment of the call, so that drawing between the waits of
  // an explosion and the back end's oversleeping do not add up.
  void Wait(backend::Clock::duration length);

  backend::Backend& backend_;
  std::function<void()> show_;
  std::uint8_t control_ = 0;
  double timer_hz_ = 0;                                 // set by the last StartTimerTone
  std::optional<backend::Clock::time_point> tone_end_;  // when the last Tone ended
  std::optional<backend::Clock::time_point> wait_end_;  // deadline of the last wait
};

}  // namespace devices
