#include "clientdat/fd_stream.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <ios>
#include <string>
#include <system_error>

#include "files/failures.h"
#include "files/system_calls.h"

namespace clientdat {

FdBuf::FdBuf(int fd, bool buffered, Waiting waiting)
    : fd_(fd), buffered_(buffered), waiting_(waiting) {}

// What is still gathered when the program ends goes out; a failure then
// has nobody left to tell.
FdBuf::~FdBuf() { static_cast<void>(Drain() && Release()); }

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

bool FdBuf::Failed(int error) {
  write_error_ = error;
  return false;
}

bool FdBuf::WriteWaiting(const char* bytes, std::size_t count) {
  for (std::size_t done = 0; done < count;) {
    const ssize_t w = ::write(fd_, bytes + done, count - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return Failed(w < 0 ? errno : ENOSPC);
    done += static_cast<std::size_t>(w);
  }
  return true;
}

int FdBuf::Unwaiting() {
  if (waiting_ == Waiting::kAlways) return -1;
  if (!probed_) {
    probed_ = true;
    struct stat st {};
    const bool may_wait = ::fstat(fd_, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ||
                                                     (S_ISCHR(st.st_mode) && ::isatty(fd_)));
    // Opened anew, the not waiting is this program's own: the descriptor
    // itself is shared with the shell and the reader. Where that cannot be
    // done (a socket), writes wait.
    if (may_wait) {
      const std::string path = "/proc/self/fd/" + std::to_string(fd_);
      unwaiting_.Reset(files::Retrying(
          [&] { return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }));
    }
  }
  return unwaiting_.get();
}

bool FdBuf::WriteAll(const char* bytes, std::size_t count) {
  if (write_error_ != 0) return false;
  if (held_) return HoldBack(bytes, count);
  std::size_t done = 0;
  if (const int unwaiting = Unwaiting(); unwaiting >= 0) {
    while (done < count) {
      const ssize_t w = ::write(unwaiting, bytes + done, count - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        held_ = UnnamedTemporaryFile();
        if (held_) return HoldBack(bytes + done, count - done);
        break;  // nowhere to hold it: the reader is waited for after all
      }
      if (w <= 0) return Failed(w < 0 ? errno : ENOSPC);
      done += static_cast<std::size_t>(w);
    }
  }
  return WriteWaiting(bytes + done, count - done);
}

bool FdBuf::HoldBack(const char* bytes, std::size_t count) {
  for (std::size_t done = 0; done < count;) {
    const ssize_t w = ::write(held_.get(), bytes + done, count - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // The temporary file is full: the reader is waited for after all,
      // for what is held back first.
      return Release() && WriteWaiting(bytes + done, count - done);
    }
    done += static_cast<std::size_t>(w);
  }
  return true;
}

bool FdBuf::Release() {
  if (!held_) return write_error_ == 0;
  // From here on writes go to the output again.
  const base::UniqueFd held = std::move(held_);
  const auto chunk = std::make_unique_for_overwrite<char[]>(kSize);
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(held.get(), chunk.get(), kSize, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Failed(errno);
    if (got == 0) return write_error_ == 0;
    if (!WriteWaiting(chunk.get(), static_cast<std::size_t>(got))) return false;
    at += got;
  }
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

int FdBuf::sync() { return Drain() && Release() ? 0 : -1; }

base::UniqueFd UnnamedTemporaryFile() {
  std::error_code error;
  std::filesystem::path dir = std::filesystem::temp_directory_path(error);
  if (error) dir = "/tmp";
  base::UniqueFd file(
      files::Retrying([&] { return ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); }));
  if (!file) file.Reset(::memfd_create("clientdat", MFD_CLOEXEC));
  return file;
}

}  // namespace clientdat
