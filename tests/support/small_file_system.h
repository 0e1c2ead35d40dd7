// A small tmpfs mounted over a directory for as long as it lives, for tests
// of a full or write-protected disk. Root mounts it in place. Anyone else
// gets it in a user namespace of their own, where the kernel allows one: a
// helper process holds the namespace and makes the mounts, and the tests
// reach the file system through that process's root (/proc/PID/root/...),
// so that the test process itself keeps its own credentials. A test skips
// itself when mounted() is false, saying why_not().
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace testing_support {

class SmallFileSystem {
 public:
  // size as mount(8) takes it: "128k", "1m".
  SmallFileSystem(const std::filesystem::path& at, const std::string& size)
      : at_(std::filesystem::absolute(at)), path_(at_) {
    if (::mount("tmpfs", at_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0) {
      mounted_ = true;
      return;
    }
    error_ = errno;
    if (error_ == EPERM) MountInUserNamespace(size);
  }
  ~SmallFileSystem() {
    if (helper_ > 0) {
      ::close(to_helper_);
      ::close(from_helper_);
      int status = 0;
      ::waitpid(helper_, &status, 0);
    } else if (mounted_) {
      ::umount2(at_.c_str(), MNT_DETACH);
    }
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  std::string why_not() const {
    return std::string(std::strerror(error_)) +
           (namespace_error_.empty() ? "" : "; without root: " + namespace_error_);
  }
  // Where this process reaches the mounted file system.
  const std::filesystem::path& path() const { return path_; }

  bool Grow(const std::string& size) { return Remount(MS_REMOUNT, "size=" + size); }
  // Write-protects it, as a locked floppy or a read-only mount is.
  bool MakeReadOnly() { return Remount(MS_REMOUNT | MS_RDONLY, ""); }

 private:
  bool Remount(unsigned long flags, const std::string& options) {
    if (!mounted_) return false;
    if (helper_ <= 0) {
      return ::mount("tmpfs", at_.c_str(), "tmpfs", flags,
                     options.empty() ? nullptr : options.c_str()) == 0;
    }
    // One request: the flags, then the options and a zero byte.
    std::string request = std::to_string(flags) + ' ' + options;
    request.push_back('\0');
    if (::write(to_helper_, request.data(), request.size()) !=
        static_cast<ssize_t>(request.size())) {
      return false;
    }
    char answer = 0;
    return ::read(from_helper_, &answer, 1) == 1 && answer == '0';
  }

  // The helper: a child that enters a new user and mount namespace, maps
  // its user to root there, mounts the file system at at_ and then makes
  // each remount it is asked for, answering '0' for done, until the pipe
  // closes.
  void MountInUserNamespace(const std::string& size) {
    int down[2], up[2];
    if (::pipe2(down, O_CLOEXEC) != 0) return;
    if (::pipe2(up, O_CLOEXEC) != 0) {
      ::close(down[0]);
      ::close(down[1]);
      return;
    }
    // Everything the child needs is made before the fork.
    const std::string uid_map = "0 " + std::to_string(::geteuid()) + " 1";
    const std::string gid_map = "0 " + std::to_string(::getegid()) + " 1";
    const std::string options = "size=" + size;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(down[1]);
      ::close(up[0]);
      char status = '0';
      const auto put = [](const char* file, const std::string& text) {
        const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
        const bool done =
            fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) ::close(fd);
        return done;
      };
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        status = 'u';
      } else if (!put("/proc/self/uid_map", uid_map) || !put("/proc/self/setgroups", "deny") ||
                 !put("/proc/self/gid_map", gid_map)) {
        status = 'm';
      } else if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                 ::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        status = 't';
      }
      const int err = errno;
      if (::write(up[1], &status, 1) != 1 || status != '0') ::_exit(err);
      char request[256];
      for (;;) {
        std::size_t got = 0;
        while (got < sizeof request) {
          const ssize_t r = ::read(down[0], request + got, 1);
          if (r <= 0) ::_exit(0);
          if (request[got++] == '\0') break;
        }
        request[sizeof request - 1] = '\0';
        char* rest = nullptr;
        const unsigned long flags = std::strtoul(request, &rest, 10);
        const char* extra = rest && *rest == ' ' && rest[1] ? rest + 1 : nullptr;
        const char answer = ::mount("tmpfs", at_.c_str(), "tmpfs", flags, extra) == 0 ? '0' : '1';
        if (::write(up[1], &answer, 1) != 1) ::_exit(0);
      }
    }
    ::close(down[0]);
    ::close(up[1]);
    if (pid < 0) {
      ::close(down[1]);
      ::close(up[0]);
      return;
    }
    helper_ = pid;
    to_helper_ = down[1];
    from_helper_ = up[0];
    char status = 0;
    if (::read(from_helper_, &status, 1) == 1 && status == '0') {
      mounted_ = true;
      path_ = std::filesystem::path("/proc") / std::to_string(pid) / "root" / at_.relative_path();
      return;
    }
    int exit_status = 0;
    ::waitpid(helper_, &exit_status, 0);
    const int err = WIFEXITED(exit_status) ? WEXITSTATUS(exit_status) : 0;
    namespace_error_ = std::string(status == 'u'   ? "no user namespace: "
                                   : status == 'm' ? "no user mapping in a namespace: "
                                                   : "no mount in a user namespace: ") +
                       std::strerror(err);
    ::close(to_helper_);
    ::close(from_helper_);
    helper_ = -1;
  }

  std::filesystem::path at_;
  std::filesystem::path path_;
  bool mounted_ = false;
  int error_ = 0;
  std::string namespace_error_;
  pid_t helper_ = -1;
  int to_helper_ = -1;
  int from_helper_ = -1;
};

}  // namespace testing_support
