// Standard input, output and error as streams over their descriptors, for
// the program's own use of them: every read and write is retried on EINTR,
// a failure to read makes the stream bad (rather than looking like its
// end), and a failure to write makes it bad and keeps the errno.
#pragma once

#include <cstddef>
#include <memory>
#include <streambuf>

#include "base/unique_fd.h"

namespace clientdat {

class FdBuf : public std::streambuf {
 public:
  // How a stream that is written waits for its reader.
  enum class Waiting {
    // Each write waits until the reader has taken it.
    kAlways,
    // Only a flush waits (standard output). A reader slower than the
    // program (a pager, a terminal, a pipe nobody reads yet) must keep no
    // darodu waiting while a command holds the data files' lock: what such
    // a reader cannot take at once is held back in a temporary file without
    // a name, and follows at the next flush, which the program makes once
    // its command is done with the files.
    kAtFlushOnly,
  };
  // buffered: output is gathered until a flush (standard error is not).
  explicit FdBuf(int fd, bool buffered = true, Waiting waiting = Waiting::kAlways);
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
  // Writes to the descriptor, as long as the reader needs.
  bool WriteWaiting(const char* bytes, std::size_t count);
  // The descriptor to write to without waiting, or -1 where every write
  // waits (a file or a device always takes what it is given at once).
  int Unwaiting();
  bool HoldBack(const char* bytes, std::size_t count);
  // Writes what is held back, waiting for the reader.
  bool Release();
  bool Failed(int error);
  int fd_;
  bool buffered_;
  Waiting waiting_;
  int write_error_ = 0;
  bool probed_ = false;       // whether Unwaiting looked at the descriptor
  base::UniqueFd unwaiting_;  // the output opened anew, not to wait
  base::UniqueFd held_;       // what is held back
  // Each made at its first use and left uncleared, so that a stream never
  // read or written costs no memory.
  static constexpr std::size_t kSize = 64 * 1024;
  std::unique_ptr<char[]> in_;
  std::unique_ptr<char[]> out_;
};

// A file for the program's own use in the temporary directory ($TMPDIR),
// open for reading and writing, that no other program can reach by a
// name and that goes when it is closed: a file without a name, else (on a
// file system without them) one in memory. Invalid (errno set) when
// neither can be made.
base::UniqueFd UnnamedTemporaryFile();

}  // namespace clientdat
