#include "clientdat/encoding.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/utf8.h"
#include "clientdat/words.h"

namespace clientdat {
namespace {

constexpr std::size_t kRawBytes = 64 * 1024;
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr const char* kGuessed = "WINDOWS-1252";

bool IsUtf8Name(const std::string& name) {
  std::string upper;
  for (const char c : name) {
    if (c != '-' && c != '_') upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  return upper == "UTF8";
}

// The first byte of text[from, size) that is not ASCII, or size.
std::size_t FirstNonAscii(const char* text, std::size_t from, std::size_t size) {
  std::size_t i = from;
  while (i + 8 <= size && (words::Load(text + i) & words::kHighs) == 0) i += 8;
  while (i < size && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

// Whether text is UTF-8, a character cut off by its end allowed.
bool ReadsAsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const base::utf8::Step step = base::utf8::Decode(text.substr(i));
    if (step.status == base::utf8::Status::kIncomplete) return true;
    if (step.status != base::utf8::Status::kChar) return false;
    i += step.length;
  }
  return true;
}

std::string Hex(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", byte);
  return text;
}

}  // namespace

Utf8Reader::Utf8Reader(ImportInput& input, const std::string& encoding,
                       std::function<void(const std::string&)> note)
    : input_(input), note_(std::move(note)) {
  if (encoding.empty()) return;
  if (IsUtf8Name(encoding)) {
    mode_ = Mode::kUtf8;
    return;
  }
  Convert(encoding);
  at_start_ = false;
}

Utf8Reader::~Utf8Reader() {
  if (converting_) ::iconv_close(iconv_);
}

bool Utf8Reader::Known(const std::string& encoding) {
  const iconv_t cd = ::iconv_open("UTF-8", encoding.c_str());
  if (cd == reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1))) return false;
  ::iconv_close(cd);
  return true;
}

void Utf8Reader::Convert(const std::string& encoding) {
  iconv_ = ::iconv_open("UTF-8", encoding.c_str());
  if (iconv_ == reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1))) {
    throw EncodingFault(0, "iconv cannot read the encoding " + encoding);
  }
  converting_ = true;
  encoding_ = encoding;
  mode_ = Mode::kConverted;
  raw_.resize(kRawBytes);
}

std::size_t Utf8Reader::Fill(char* into, std::size_t room) {
  if (mode_ == Mode::kConverted) return FillConverted(into, room);
  std::size_t got = input_.ReadInto(into, room);
  if (at_start_) {
    // The mark is looked for in the first three bytes, however they come.
    at_start_ = false;
    while (got > 0 && got < kBom.size() && kBom.starts_with(std::string_view(into, got))) {
      const std::size_t more = input_.ReadInto(into + got, room - got);
      if (more == 0) break;
      got += more;
    }
    if (std::string_view(into, got).starts_with(kBom)) {
      std::memmove(into, into + kBom.size(), got - kBom.size());
      got -= kBom.size();
      mode_ = Mode::kUtf8;
      if (got == 0) return Fill(into, room);
    }
  }
  if (mode_ == Mode::kUtf8 || got == 0) return got;
  const std::size_t first = FirstNonAscii(into, 0, got);
  if (first == got) return got;
  if (ReadsAsUtf8(std::string_view(into + first, got - first))) {
    mode_ = Mode::kUtf8;
    return got;
  }
  // Not UTF-8: the text from the first byte that is not ASCII on is
  // converted, and the ASCII before it handed on as it is.
  Convert(kGuessed);
  if (note_) note_("not UTF-8, so read as Windows-1252 (--encoding names another)");
  std::memcpy(raw_.data(), into + first, got - first);
  raw_end_ = got - first;
  if (first > 0) return first;
  return FillConverted(into, room);
}

std::size_t Utf8Reader::FillConverted(char* into, std::size_t room) {
  for (;;) {
    if (raw_begin_ == raw_end_ && !input_ended_) {
      raw_begin_ = raw_end_ = 0;
      raw_end_ = input_.ReadInto(raw_.data(), raw_.size());
      input_ended_ = raw_end_ == 0;
    }
    char* in = raw_.data() + raw_begin_;
    std::size_t in_left = raw_end_ - raw_begin_;
    char* out = into;
    std::size_t out_left = room;
    // At the end, the converter's own state is flushed (a shift sequence).
    const std::size_t done = in_left > 0 ? ::iconv(iconv_, &in, &in_left, &out, &out_left)
                                         : ::iconv(iconv_, nullptr, nullptr, &out, &out_left);
    const int err = done == static_cast<std::size_t>(-1) ? errno : 0;
    const auto produced = static_cast<std::size_t>(out - into);
    raw_begin_ = static_cast<std::size_t>(in - raw_.data());
    if (err == EILSEQ) {
      throw EncodingFault(produced, "byte " + Hex(static_cast<unsigned char>(*in)) +
                                        " is no character of " + encoding_ +
                                        " (--encoding names the file's encoding)");
    }
    if (err == EINVAL) {
      // A character cut off by the end of what was read: the rest is read.
      if (input_ended_) {
        throw EncodingFault(produced, "the file ends inside a character of " + encoding_);
      }
      std::memmove(raw_.data(), raw_.data() + raw_begin_, raw_end_ - raw_begin_);
      raw_end_ -= raw_begin_;
      raw_begin_ = 0;
      const std::size_t more = input_.ReadInto(raw_.data() + raw_end_, raw_.size() - raw_end_);
      input_ended_ = more == 0;
      raw_end_ += more;
    }
    if (produced > 0 || (in_left == 0 && input_ended_ && err == 0 && raw_begin_ == raw_end_))
      return produced;
  }
}

}  // namespace clientdat
