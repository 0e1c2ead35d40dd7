#include "tests/support/headless/headless_backend.h"

#include <algorithm>

namespace headless {

using backend::Clock;
using backend::InputEvent;

// Tests must not depend on the clock's absolute value, only on differences,
// so the virtual clock starts far from the steady clock's zero.
HeadlessBackend::HeadlessBackend()
    : start_(Clock::time_point{} + std::chrono::hours(1000)), now_(start_), script_end_(start_) {
  tone_device_.owner = this;
}

void HeadlessBackend::Push(InputEvent event, Clock::duration after) {
  script_end_ = std::max(script_end_, now_) + after;
  script_.push_back(Scripted{script_end_, std::move(event), {}});
}

void HeadlessBackend::Type(std::string_view cp437, Clock::duration after) {
  for (const char c : cp437) {
    Push(backend::KeyEvent{static_cast<std::uint8_t>(c), 0, false}, after);
    after = {};
  }
}

void HeadlessBackend::Extended(std::uint8_t scan, Clock::duration after) {
  Push(backend::KeyEvent{0, scan, false}, after);
}

void HeadlessBackend::Mouse(int col, int row, std::uint8_t buttons, Clock::duration after) {
  Push(backend::MouseEvent{col, row, buttons}, after);
}

void HeadlessBackend::Advance(Clock::duration by) { now_ += by; }

void HeadlessBackend::Then(std::function<void()> act, Clock::duration after) {
  script_end_ = std::max(script_end_, now_) + after;
  script_.push_back(Scripted{script_end_, {}, std::move(act)});
}

void HeadlessBackend::Present(const backend::Frame& frame) {
  if (shown_ && frame.grid == screen_ && frame.cursor == cursor_) return;
  screen_ = frame.grid;
  cursor_ = frame.cursor;
  shown_ = true;
  ++presents_;
}

std::optional<InputEvent> HeadlessBackend::NextEvent(std::optional<Clock::time_point> deadline) {
  while (!script_.empty() && script_.front().act &&
         (!deadline || script_.front().at <= *deadline)) {
    now_ = std::max(now_, script_.front().at);
    const std::function<void()> act = std::move(script_.front().act);
    script_.pop_front();
    act();
  }
  if (script_.empty() && !deadline) throw ScriptExhausted();
  if (script_.empty() || (deadline && script_.front().at > *deadline)) {
    now_ = std::max(now_, *deadline);
    return std::nullopt;
  }
  now_ = std::max(now_, script_.front().at);
  InputEvent event = std::move(script_.front().event);
  script_.pop_front();
  events_in_line_input_.push_back(line_input());
  // A resized screen shows nothing known: the next frame goes whole.
  if (std::holds_alternative<backend::ResizeEvent>(event)) shown_ = false;
  return event;
}

void HeadlessBackend::PutBack(InputEvent event) {
  script_.push_front(Scripted{Clock::time_point::min(), std::move(event), {}});
}

void HeadlessBackend::SleepUntil(Clock::time_point until) { now_ = std::max(now_, until); }

void HeadlessBackend::RecordingTones::Start(double hz) {
  records.push_back(ToneRecord{owner->now_ - owner->start_, hz});
}

void HeadlessBackend::RecordingTones::Stop() {
  records.push_back(ToneRecord{owner->now_ - owner->start_, 0.0});
}

}  // namespace headless
