// The text of a file to import as UTF-8, whatever encoding it came in.
//
// Without a name for it, a file is read as UTF-8 when it is (a byte order
// mark at its start is dropped) and else as Windows-1252, the code page in
// which spreadsheets and editors of Western Europe and America save text
// by default; the note says so. The choice is made at the first byte that
// is not ASCII, on the block of the file it lies in: before it, the two
// read alike. A named encoding is converted through iconv(3).
//
//   "Jos\xE9"          (Windows-1252)  ->  "Jos\xC3\xA9" (José in UTF-8)
//   "\xEF\xBB\xBFJos\xC3\xA9"          ->  "Jos\xC3\xA9"
#pragma once

#include <iconv.h>

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "clientdat/format.h"

namespace clientdat {

// Bytes that are no character of the encoding, or a file that ends inside
// one: found after `produced` bytes of text that the Fill put out before
// them.
class EncodingFault : public std::runtime_error {
 public:
  EncodingFault(std::size_t produced, const std::string& message)
      : std::runtime_error(message), produced_(produced) {}
  std::size_t produced() const { return produced_; }

 private:
  std::size_t produced_;
};

class Utf8Reader {
 public:
  // encoding: as iconv names it; empty: found as above. note: told which
  // encoding a file was taken for when that was a guess. An encoding iconv
  // does not know: EncodingFault. Pre: input outlives the reader.
  Utf8Reader(ImportInput& input, const std::string& encoding,
             std::function<void(const std::string&)> note);
  ~Utf8Reader();
  Utf8Reader(const Utf8Reader&) = delete;
  Utf8Reader& operator=(const Utf8Reader&) = delete;

  // Up to room bytes of the text in UTF-8 into `into`; 0 at the end. Bytes
  // that are no character of the encoding: EncodingFault, the text before
  // them put out into `into`. Pre: room >= 4.
  std::size_t Fill(char* into, std::size_t room);

  // Whether iconv can convert from the encoding of this name.
  static bool Known(const std::string& encoding);

 private:
  enum class Mode { kUndecided, kUtf8, kConverted };
  // Starts converting from the encoding through iconv.
  void Convert(const std::string& encoding);
  std::size_t FillConverted(char* into, std::size_t room);

  ImportInput& input_;
  std::function<void(const std::string&)> note_;
  Mode mode_ = Mode::kUndecided;
  bool at_start_ = true;  // the byte order mark not yet looked for
  std::string encoding_;  // kConverted: its name
  iconv_t iconv_{};
  bool converting_ = false;  // iconv_ is open
  // kConverted: the bytes read and not yet converted.
  std::vector<char> raw_;
  std::size_t raw_begin_ = 0, raw_end_ = 0;
  bool input_ended_ = false;
};

}  // namespace clientdat
