// What a fatal failure looks like from a test: the message the user would
// see, so that a test can compare it with the text it expects.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"

namespace testing_support {

// The message of the fatal error that body ends with, or "(no failure)".
inline std::string FailureOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const base::FatalError& e) {
    return std::string(base::Message(e.error()));
  }
  return "(no failure)";
}

// The message and, after " / ", the line that follows the report on
// standard error ("darodu: CLIENT.DAT: <cause>"), or "(no failure)".
inline std::string FailureAndReasonOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const base::FatalError& e) {
    return std::string(base::Message(e.error())) + " / " + e.ReasonLine("darodu");
  }
  return "(no failure)";
}

}  // namespace testing_support
