// Tone generators the terminal back end can reach. Internal to the console
// library.
#pragma once

#include <memory>

#include "backend/backend.h"

namespace devices {

struct OpenedTone {
  std::unique_ptr<backend::ToneDevice> device;  // never null: the do-nothing default at worst
  // For the signal path: the device's descriptor and an async-signal-safe
  // function that silences it (nullptr when there is nothing to silence).
  int fd = -1;
  void (*silence)(int fd) = nullptr;
};

// The PC speaker's input device (EV_SND / SND_TONE) when one is writable,
// else the Linux console's tone ioctl when tty_fd is a virtual console,
// else the do-nothing default. Pre: tty_fd outlives the result.
OpenedTone OpenToneDevice(int tty_fd);

}  // namespace devices
