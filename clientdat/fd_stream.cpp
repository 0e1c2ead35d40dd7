#include "clientdat/fd_stream.h"

#include <unistd.h>

#include <cerrno>
#include <ios>
#include <string>

#include "files/failures.h"

namespace clientdat {

FdBuf::FdBuf(int fd, bool buffered) : fd_(fd), buffered_(buffered) {}

// What is still gathered when the program ends goes out; a failure then
// has nobody left to tell.
FdBuf::~FdBuf() { static_cast<void>(Drain()); }

FdBuf::int_type FdBuf::underflow() {
  if (!in_) in_ = std::make_unique_for_overwrite<char[]>(kSize);
  for (;;) {
    const ssize_t got = ::read(fd_, in_.get(), kSize);
    if (got < 0 && errno == EINTR) continue;
    // Thrown to the stream, which makes itself bad.
    if (got < 0) throw std::ios_base::failure("cannot read: " + files::SystemWords(errno));
    if (got == 0) return traits_type::eof();
    setg(in_.get(), in_.get(), in_.get() + got);
    return traits_type::to_int_type(in_[0]);
  }
}

bool FdBuf::WriteAll(const char* bytes, std::size_t count) {
  if (write_error_ != 0) return false;
  for (std::size_t done = 0; done < count;) {
    const ssize_t w = ::write(fd_, bytes + done, count - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      write_error_ = w < 0 ? errno : ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(w);
  }
  return true;
}

bool FdBuf::Drain() {
  if (!buffered_) return write_error_ == 0;
  const auto count = static_cast<std::size_t>(pptr() - pbase());
  const bool written = WriteAll(pbase(), count);
  if (!out_) out_ = std::make_unique_for_overwrite<char[]>(kSize);
  setp(out_.get(), out_.get() + kSize);
  return written;
}

FdBuf::int_type FdBuf::overflow(int_type c) {
  if (!Drain()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char byte = traits_type::to_char_type(c);
  if (!buffered_) return WriteAll(&byte, 1) ? c : traits_type::eof();
  *pptr() = byte;
  pbump(1);
  return c;
}

std::streamsize FdBuf::xsputn(const char* bytes, std::streamsize count) {
  const auto n = static_cast<std::size_t>(count);
  // Small pieces are gathered; a large one (a command's own buffer of text)
  // goes out as it is rather than copied first.
  if (buffered_ && n < kSize / 2) {
    if (n > static_cast<std::size_t>(epptr() - pptr()) && !Drain()) return 0;
    traits_type::copy(pptr(), bytes, n);
    pbump(static_cast<int>(n));
    return count;
  }
  if (!Drain() || !WriteAll(bytes, n)) return 0;
  return count;
}

int FdBuf::sync() { return Drain() ? 0 : -1; }

}  // namespace clientdat
