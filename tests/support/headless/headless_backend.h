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
#include <stdexcept>
#include <string_view>
#include <vector>

#include "backend/backend.h"

namespace console {

struct ScriptExhausted : std::runtime_error {
  ScriptExhausted() : std::runtime_error("headless input script exhausted") {}
};

class HeadlessBackend : public Backend {
 public:
  struct ToneRecord {
    Clock::duration at;  // since the back end was made
    double hz;           // 0 = stop
  };

  HeadlessBackend();
  // The tone device points back at its owner.
  HeadlessBackend(const HeadlessBackend&) = delete;
  HeadlessBackend& operator=(const HeadlessBackend&) = delete;

  // --- Script -------------------------------------------------------------
  void Push(InputEvent event, Clock::duration after = {});
  // Each byte typed as an ordinary key; "\r" is Enter.
  void Type(std::string_view cp437, Clock::duration after = {});
  void Extended(std::uint8_t scan, Clock::duration after = {});
  void Mouse(int col, int row, std::uint8_t buttons, Clock::duration after = {});
  // Moves the clock on without an event.
  void Advance(Clock::duration by);

  // --- Settings the program sees -----------------------------------------
  bool mouse = true;
  bool colour = true;

  // --- Observations -------------------------------------------------------
  // The last frame presented (pointer overlaid), and its cursor.
  const CellGrid& screen() const { return screen_; }
  std::optional<CursorPos> screen_cursor() const { return cursor_; }
  int presents() const { return presents_; }
  int bells() const { return bells_; }
  const std::vector<ToneRecord>& tones() const { return tone_device_.records; }
  Clock::duration elapsed() const { return now_ - start_; }

  // --- Backend ------------------------------------------------------------
  void Present(const Frame& frame) override;
  std::optional<InputEvent> NextEvent(std::optional<Clock::time_point> deadline) override;
  Clock::time_point Now() override { return now_; }
  void SleepUntil(Clock::time_point until) override;
  bool HasMouse() const override { return mouse; }
  bool IsColour() const override { return colour; }
  void Bell() override { ++bells_; }
  ToneDevice& Tones() override { return tone_device_; }

 private:
  struct Scripted {
    Clock::time_point at;
    InputEvent event;
  };
  struct RecordingTones : ToneDevice {
    HeadlessBackend* owner = nullptr;
    std::vector<ToneRecord> records;
    bool available = true;
    bool Available() const override { return available; }
    void Start(double hz) override;
    void Stop() override;
  };

  Clock::time_point start_;
  Clock::time_point now_;
  Clock::time_point script_end_;
  std::deque<Scripted> script_;
  CellGrid screen_;
  std::optional<CursorPos> cursor_;
  int presents_ = 0;
  int bells_ = 0;
  RecordingTones tone_device_;

 public:
  // Whether a tone generator is reachable (default yes, to observe tones).
  void set_tones_available(bool available) { tone_device_.available = available; }
};

}  // namespace console
