// The terminal back end: the cell grid shown in a real terminal.
//
// Making one puts the terminal into raw mode and the alternate screen, turns
// on mouse reporting (off while a line is typed), marked pastes and the
// keyboard protocol that reports Alt where the terminal has them, and
// installs the signal handlers; destroying it (or any fatal signal) undoes
// all of it through one idempotent teardown.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "backend/backend.h"
#include "base/settings.h"
#include "terminal/terminfo_caps.h"

namespace terminal {

// How long a lone Esc byte waits for the rest of an escape sequence before
// it counts as the Esc key: short, so that Esc feels immediate, yet longer
// than a terminal needs to send a whole sequence. Under tmux, tmux's own
// escape-time (500 ms unless set lower) adds to it.
inline constexpr std::chrono::milliseconds kEscapeDelay{25};

// Pre: standard input and output are a terminal (the caller checks with
// StdinIsTerminal and reports otherwise); terminfo is the entry of
// settings.term.
std::unique_ptr<backend::Backend> MakeTerminalBackend(const base::Settings& settings,
                                                      const TerminfoEntry& terminfo);
bool StdinIsTerminal();
// Why the program cannot run in a terminal of this entry's TERM, or "" when
// it can: it draws by moving the cursor, which a dumb terminal cannot.
std::string TerminalRefusal(const TerminfoEntry& terminfo);
// Writes one line to standard error (after the terminal is restored).
void ReportToStderr(std::string_view line);

}  // namespace terminal
