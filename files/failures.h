// How the operating system's failures on the data files read to the user:
// the message on the screen and the plain cause that follows the report on
// standard error. Every errno the record files and the journal can meet
// passes through exactly one of these tables.
#pragma once

#include <string>

#include "base/error.h"

namespace files {

struct Failure {
  base::Error error;
  std::string cause;
};

// A system error's own words, for the failures the tables do not expect:
// "Invalid argument" -> "invalid argument".
std::string SystemWords(int err);

// Opening and creating (exists: whether the name was there to open).
Failure OpenFailure(int err, bool exists);
// Writing and flushing to stable storage (write_protected: the file could
// be opened only for reading because its medium refused writing).
Failure WriteFailure(int err, bool write_protected = false);
// Reading.
Failure ReadFailure(int err);

[[noreturn]] void FailOn(const std::string& name, Failure failure,
                         base::SourcePlace where = base::SourcePlace::Here());

}  // namespace files
