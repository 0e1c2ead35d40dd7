// A back end for tests: an in-memory screen, scripted input and a clock the
// test controls.
//
// Scripted events become available one after another, each `after` its
// predecessor's time (or the script's start); an event pushed once the clock
// has passed its predecessor counts from the clock instead, so that nothing
// is ever scheduled in the past. NextEvent advances the virtual
// clock to the next event or to its deadline instead of sleeping; when the
// script is exhausted and no deadline is given, it throws ScriptExhausted so
// that a test can never hang.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "backend/backend.h"

namespace headless {

struct ScriptExhausted : std::runtime_error {
  ScriptExhausted() : std::runtime_error("headless input script exhausted") {}
};

class HeadlessBackend : public backend::Backend {
 public:
  struct ToneRecord {
    backend::Clock::duration at;  // since the back end was made
    double hz;                    // 0 = stop
  };

  HeadlessBackend();
  // The tone device points back at its owner.
  HeadlessBackend(const HeadlessBackend&) = delete;
  HeadlessBackend& operator=(const HeadlessBackend&) = delete;

  // --- Script -------------------------------------------------------------
  void Push(backend::InputEvent event, backend::Clock::duration after = {});
  // Each byte typed as an ordinary key; "\r" is Enter.
  void Type(std::string_view cp437, backend::Clock::duration after = {});
  void Extended(std::uint8_t scan, backend::Clock::duration after = {});
  void Mouse(int col, int row, std::uint8_t buttons, backend::Clock::duration after = {});
  // Moves the clock on without an event.
  void Advance(backend::Clock::duration by);
  // Runs act when the program, having taken every event before it, waits
  // for the next one (as another program acting while the user thinks):
  // after the given time, so that no look ahead for waiting keys reaches it.
  void Then(std::function<void()> act, backend::Clock::duration after = std::chrono::seconds(1));

  // --- Settings the program sees -----------------------------------------
  bool mouse = true;
  bool colour = true;

  // --- Observations -------------------------------------------------------
  // The last frame presented (pointer overlaid), and its cursor.
  const backend::CellGrid& screen() const { return screen_; }
  std::optional<backend::CursorPos> screen_cursor() const { return cursor_; }
  // The frames sent: those that changed what the screen shows, and the
  // first one after the start and after every ResizeEvent handed out.
  int presents() const { return presents_; }
  int bells() const { return bells_; }
  // Whether a line is being typed now, and every SetLineInput so far.
  bool line_input() const { return !line_input_calls_.empty() && line_input_calls_.back(); }
  const std::vector<bool>& line_input_calls() const { return line_input_calls_; }
  // For each event handed out, whether a line was being typed then.
  const std::vector<bool>& events_in_line_input() const { return events_in_line_input_; }
  const std::vector<ToneRecord>& tones() const { return tone_device_.records; }
  backend::Clock::duration elapsed() const { return now_ - start_; }

  // --- Backend ------------------------------------------------------------
  void Present(const backend::Frame& frame) override;
  std::optional<backend::InputEvent> NextEvent(
      std::optional<backend::Clock::time_point> deadline) override;
  // The event comes next, at once, whatever the deadline.
  void PutBack(backend::InputEvent event) override;
  // Scripted reports give the buttons down whole: nothing to forget.
  void ForgetButtons() override {}
  backend::Clock::time_point Now() override { return now_; }
  void SleepUntil(backend::Clock::time_point until) override;
  bool HasMouse() const override { return mouse; }
  void SetLineInput(bool typing) override { line_input_calls_.push_back(typing); }
  bool IsColour() const override { return colour; }
  void Bell() override { ++bells_; }
  backend::ToneDevice& Tones() override { return tone_device_; }

 private:
  struct Scripted {
    backend::Clock::time_point at;
    backend::InputEvent event;
    std::function<void()> act;  // Then's, in place of the event
  };
  struct RecordingTones : backend::ToneDevice {
    HeadlessBackend* owner = nullptr;
    std::vector<ToneRecord> records;
    bool available = true;
    bool Available() const override { return available; }
    void Start(double hz) override;
    void Stop() override;
  };

  backend::Clock::time_point start_;
  backend::Clock::time_point now_;
  backend::Clock::time_point script_end_;
  std::deque<Scripted> script_;
  backend::CellGrid screen_;
  std::optional<backend::CursorPos> cursor_;
  bool shown_ = false;  // screen_ and cursor_ are what the screen shows
  int presents_ = 0;
  int bells_ = 0;
  std::vector<bool> line_input_calls_;
  std::vector<bool> events_in_line_input_;
  RecordingTones tone_device_;

 public:
  // Whether a tone generator is reachable (default yes, to observe tones).
  void set_tones_available(bool available) { tone_device_.available = available; }
};

}  // namespace headless
