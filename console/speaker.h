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

#include "console/backend.h"

namespace console {

// 1,193,182 Hz: the PC timer's input clock. A divisor d sounds this / d Hz.
inline constexpr double kTimerHz = 1193182.0;
// One clock tick: 65,536 / 1,193,182 s, about 1/18.2 s.
inline constexpr std::chrono::nanoseconds kTick{54925493};
// One iteration of the effects' counted waits. All counted waits (window
// openings, the closing sweep, the beep) are multiples of it, so their
// proportions stay as designed.
inline constexpr std::chrono::nanoseconds kBusyWaitIteration{10000};

class Speaker {
 public:
  // show is called before every wait, so that what was drawn is on the
  // screen while the tone sounds. Pre: backend outlives the speaker.
  Speaker(Backend& backend, std::function<void()> show);

  // Sounds hz for ticks clock ticks after any earlier tone has ended;
  // 0 ticks stops the sound. Pre: the caller checked ticks >= 0 (a negative
  // duration is the fatal "Illegal function call", raised here).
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
  Backend& backend_;
  std::function<void()> show_;
  std::uint8_t control_ = 0;
  Clock::time_point tone_end_{};
};

}  // namespace console
