// Standard input, output and error as streams over their descriptors, for
// the program's own use of them: every read and write is retried on EINTR,
// a failure to read makes the stream bad (rather than looking like its
// end), and a failure to write makes it bad and keeps the errno.
#pragma once

#include <cstddef>
#include <memory>
#include <streambuf>

namespace clientdat {

class FdBuf : public std::streambuf {
 public:
  // buffered: output is gathered until a flush (standard error is not).
  explicit FdBuf(int fd, bool buffered = true);
  ~FdBuf() override;
  FdBuf(const FdBuf&) = delete;
  FdBuf& operator=(const FdBuf&) = delete;

  // The errno of the write that failed, or 0.
  int write_error() const { return write_error_; }

 protected:
  int_type underflow() override;
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* bytes, std::streamsize count) override;
  int sync() override;

 private:
  bool Drain();
  bool WriteAll(const char* bytes, std::size_t count);
  int fd_;
  bool buffered_;
  int write_error_ = 0;
  // Each made at its first use and left uncleared, so that a stream never
  // read or written costs no memory.
  static constexpr std::size_t kSize = 64 * 1024;
  std::unique_ptr<char[]> in_;
  std::unique_ptr<char[]> out_;
};

}  // namespace clientdat
