#include "devices/speaker.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/error.h"

namespace devices {

using backend::Clock;
using backend::ToneDevice;

namespace {

// Bits 0 (timer gate) and 1 (speaker data) of the control byte: the timer
// tone is heard exactly while both are set.
constexpr std::uint8_t kSpeakerOn = 0x03;

// A wait that begins no later than this after the previous one ended
// continues its schedule, and a tone that begins no later than this after
// the previous tone ended belongs to the same burst. Far below anything a
// person can tell apart, far above the time a caller takes between calls.
constexpr std::chrono::milliseconds kChainSlack{10};

// The longest tone a caller may ask for, in ticks.
constexpr double kMaxToneTicks = 65535.0;
// Caps a counted wait at a day so that the arithmetic cannot overflow.
constexpr long long kMaxIterations =
    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::hours{24}) /
    kBusyWaitIteration;

bool Sounding(std::uint8_t control) { return (control & kSpeakerOn) == kSpeakerOn; }

}  // namespace

Speaker::Speaker(backend::Backend& backend, std::function<void()> show)
    : backend_(backend), show_(std::move(show)) {}

void Speaker::Wait(Clock::duration length) {
  if (show_) show_();
  const Clock::time_point now = backend_.Now();
  Clock::time_point from = now;
  // Within kChainSlack of the previous deadline, or before it when the back
  // end woke early, this wait begins where that one ended.
  if (wait_end_ && now - *wait_end_ <= kChainSlack) from = *wait_end_;
  wait_end_ = from + length;
  backend_.SleepUntil(*wait_end_);
}

void Speaker::Tone(double hz, double ticks) {
  if (!std::isfinite(ticks) || ticks < 0 || ticks > kMaxToneTicks)
    base::Fail(base::Error::IllegalFunctionCall);
  ToneDevice& device = backend_.Tones();
  if (ticks == 0) {
    if (device.Available()) device.Stop();
    control_ &= static_cast<std::uint8_t>(~kSpeakerOn);
    tone_end_.reset();
    return;
  }

  const Clock::time_point now = backend_.Now();
  const bool continues_burst = tone_end_ && now - *tone_end_ <= kChainSlack;
  const bool audible = std::isfinite(hz) && hz > 0;
  if (device.Available()) {
    if (audible) device.Start(hz);
    else device.Stop();
  } else if (!continues_burst) {
    backend_.Bell();
  }

  Wait(std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double, std::nano>(ticks * static_cast<double>(kTick.count()))));
  if (device.Available()) device.Stop();
  control_ &= static_cast<std::uint8_t>(~kSpeakerOn);
  tone_end_ = wait_end_;
}

std::uint8_t Speaker::SpeakerState() const { return control_; }

void Speaker::StartTimerTone(std::uint16_t divisor) {
  timer_hz_ = kTimerHz / (divisor == 0 ? 65536.0 : static_cast<double>(divisor));
  control_ |= kSpeakerOn;
  ToneDevice& device = backend_.Tones();
  if (device.Available()) device.Start(timer_hz_);
}

void Speaker::RestoreSpeaker(std::uint8_t state) {
  const bool was = Sounding(control_);
  control_ = state;
  ToneDevice& device = backend_.Tones();
  if (!device.Available() || was == Sounding(state)) return;
  if (was) device.Stop();
  else if (timer_hz_ > 0) device.Start(timer_hz_);
}

void Speaker::Bell() {
  if (show_) show_();
  backend_.Bell();
}

void Speaker::BusyWait(long iterations) {
  if (iterations <= 0) return;
  Wait(kBusyWaitIteration * std::min<long long>(iterations, kMaxIterations));
}

}  // namespace devices
