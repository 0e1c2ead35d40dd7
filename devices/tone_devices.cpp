#include "devices/tone_devices.h"

#include <fcntl.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/unique_fd.h"

namespace devices {

using backend::ToneDevice;
using base::UniqueFd;

namespace {

// 1,193,180 Hz: the timer input clock as the console's tone ioctl counts it.
constexpr double kConsoleClockHz = 1193180.0;

void WriteTone(int fd, int hz) {
  input_event event{};
  event.type = EV_SND;
  event.code = SND_TONE;
  event.value = hz;
  // A failed write is let pass: the tone is then just not heard.
  const ssize_t ignored = write(fd, &event, sizeof event);
  static_cast<void>(ignored);
}

void SilenceSpeaker(int fd) { WriteTone(fd, 0); }
void SilenceConsole(int fd) { ioctl(fd, KIOCSOUND, 0); }

// The PC speaker's input device. Owns its descriptor.
class SpeakerDevice final : public ToneDevice {
 public:
  explicit SpeakerDevice(UniqueFd fd) : fd_(std::move(fd)) {}
  // The body runs before fd_ is destroyed, so the descriptor is still open for this last write.
  ~SpeakerDevice() override { SilenceSpeaker(fd_.get()); }
  SpeakerDevice(const SpeakerDevice&) = delete;
  SpeakerDevice& operator=(const SpeakerDevice&) = delete;

  bool Available() const override { return true; }
  void Start(double hz) override {
    if (!(hz >= 1.0)) {
      Stop();
      return;
    }
    // Rounded by adding a half (hz is positive): std::lround was all that
    // made the program load the maths library at start-up.
    WriteTone(fd_.get(), static_cast<int>(std::min(hz, 32767.0) + 0.5));
  }
  void Stop() override { SilenceSpeaker(fd_.get()); }

 private:
  UniqueFd fd_;
};

// The virtual console's tone ioctl on the terminal (not owned).
class ConsoleTone final : public ToneDevice {
 public:
  explicit ConsoleTone(int tty_fd) : fd_(tty_fd) {}
  ~ConsoleTone() override { SilenceConsole(fd_); }
  ConsoleTone(const ConsoleTone&) = delete;
  ConsoleTone& operator=(const ConsoleTone&) = delete;

  bool Available() const override { return true; }
  void Start(double hz) override {
    if (!(hz >= 1.0)) {
      Stop();
      return;
    }
    const double divisor =
        std::clamp(kConsoleClockHz / hz + 0.5, 1.0, 65535.0);  // rounded as above
    ioctl(fd_, KIOCSOUND, static_cast<unsigned long>(divisor));
  }
  void Stop() override { SilenceConsole(fd_); }

 private:
  int fd_;
};

// Bits count from the low end of each byte: bit 18 is bit 2 of byte 2.
bool BitSet(const unsigned char* bits, int bit) { return (bits[bit / 8] >> (bit % 8)) & 1; }

bool CanSoundTones(int fd) {
  unsigned char types[EV_MAX / 8 + 1] = {};
  unsigned char sounds[SND_MAX / 8 + 1] = {};
  return ioctl(fd, EVIOCGBIT(0, sizeof types), types) >= 0 && BitSet(types, EV_SND) &&
         ioctl(fd, EVIOCGBIT(EV_SND, sizeof sounds), sounds) >= 0 && BitSet(sounds, SND_TONE);
}

// The first writable input device that sounds tones: the speaker's named
// link first, then every event device.
UniqueFd OpenSpeaker() {
  namespace fs = std::filesystem;
  std::vector<fs::path> candidates;
  // With an error code passed, a directory that cannot be opened gives an empty loop instead of an
  // exception.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/dev/input/by-path", error)) {
    const std::string name = entry.path().filename().string();
    // The length test comes first because size() - 11 would wrap around on a shorter name.
    if (name.size() > 11 && name.compare(name.size() - 11, 11, "-event-spkr") == 0)
      candidates.push_back(entry.path());
  }
  for (const auto& entry : fs::directory_iterator("/dev/input", error))
    if (entry.path().filename().string().rfind("event", 0) == 0) candidates.push_back(entry.path());
  for (const fs::path& path : candidates) {
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd && CanSoundTones(fd.get())) return fd;
  }
  return UniqueFd();
}

}  // namespace

OpenedTone OpenToneDevice(int tty_fd) {
  if (UniqueFd speaker = OpenSpeaker()) {
    const int fd = speaker.get();
    return {std::make_unique<SpeakerDevice>(std::move(speaker)), fd, SilenceSpeaker};
  }
  if (ioctl(tty_fd, KIOCSOUND, 0) == 0)
    return {std::make_unique<ConsoleTone>(tty_fd), tty_fd, SilenceConsole};
  return {std::make_unique<ToneDevice>(), -1, nullptr};
}

}  // namespace devices
