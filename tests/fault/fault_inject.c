/* A library for LD_PRELOAD that makes chosen file-system calls of the
 * program fail, stops it there, or records them, as a full disk, a failing
 * device, a power cut or kill -9 would meet it. Driven by the environment:
 *
 *   FAULT_DIR=/abs/dir   only calls on files in this directory (and below)
 *                        count and are recorded; unset: every call
 *   FAULT_PATH=text      ... and only those whose path holds this text
 *   FAULT_FD=n           ... and only those on this descriptor
 *   FAULT_CALL=a,b       the calls that count: a function's own name
 *                        (pwrite, lstat) or the system call it makes
 *                        (pwrite64, newfstatat, openat), or * for every
 *                        call in scope; unset: none fail
 *   FAULT_AT=N           the Nth counted call is the first to fail (1)
 *   FAULT_TIMES=k        k calls fail from there (1; 0: every one after)
 *   FAULT_ERRNO=ENOSPC   how they fail (a name below or a number; EIO)
 *   FAULT_SHORT=b        the first failing read or write moves only b
 *                        bytes and returns that count instead; "half":
 *                        half of what was asked (a call for one byte then
 *                        goes through and does not count)
 *   FAULT_KILL=1         the process is killed (SIGKILL) at the first
 *                        failing call instead, before it is made
 *   FAULT_LOG=/abs/file  appends one line for every call in scope:
 *                          func class rc errno injected fd ino path offset
 *                          length path2 flags
 *                        (flags: of an open, or 1 for a call on an open
 *                        directory), tab-separated; a write's line is followed by the
 *                        bytes written and a newline
 *
 * Written in C against libc alone: it is loaded into programs that carry
 * their own C++ runtime, and nothing here may throw or allocate. The
 * programs under test are single-threaded. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#define MAX_FDS 1024
#define HALF (-2)
#define PATH_BYTES 1024

struct fd_info {
  char path[PATH_BYTES]; /* absolute, as opened; empty: not known */
  unsigned long ino;
  int is_dir;
};

static struct {
  int ready;
  char dir[PATH_BYTES];
  size_t dir_len;
  char path_text[PATH_BYTES];
  int only_fd;
  char calls[PATH_BYTES]; /* ",a,b," */
  long at;
  long times;
  int err;
  long short_bytes;
  int kill;
  int log_fd;
  long counted;
  long injected;
} cfg;

static struct fd_info fds[MAX_FDS];

/* --- the real functions --------------------------------------------------- */

#define REAL(name)                      \
  static __typeof__(name)* real_##name; \
  if (!real_##name) real_##name = (__typeof__(name)*)dlsym(RTLD_NEXT, #name)

static int real_fstat_of(int fd, struct stat* st) {
  static int (*f)(int, struct stat*);
  if (!f) f = (int (*)(int, struct stat*))dlsym(RTLD_NEXT, "fstat");
  return f(fd, st);
}

static ssize_t real_write_of(int fd, const void* buf, size_t n) {
  static ssize_t (*f)(int, const void*, size_t);
  if (!f) f = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  return f(fd, buf, n);
}

/* --- settings --------------------------------------------------------------- */

static int errno_named(const char* name) {
  static const struct {
    const char* name;
    int value;
  } known[] = {{"ENOSPC", ENOSPC}, {"EIO", EIO},       {"EDQUOT", EDQUOT}, {"EINTR", EINTR},
               {"EFBIG", EFBIG},   {"EACCES", EACCES}, {"EPERM", EPERM},   {"EROFS", EROFS},
               {"EMFILE", EMFILE}, {"ENOENT", ENOENT}, {"EAGAIN", EAGAIN}, {"ENOMEM", ENOMEM},
               {"EBADF", EBADF},   {"EEXIST", EEXIST}, {"EXDEV", EXDEV}};
  for (size_t i = 0; i < sizeof known / sizeof known[0]; ++i) {
    if (strcmp(known[i].name, name) == 0) return known[i].value;
  }
  const long n = strtol(name, NULL, 10);
  return n > 0 ? (int)n : EIO;
}

static void copy_text(char* to, const char* from, size_t size) {
  if (!from) {
    to[0] = '\0';
    return;
  }
  snprintf(to, size, "%s", from);
}

static void setup(void) {
  if (cfg.ready) return;
  cfg.ready = 1;
  const int saved = errno;
  copy_text(cfg.dir, getenv("FAULT_DIR"), sizeof cfg.dir);
  cfg.dir_len = strlen(cfg.dir);
  while (cfg.dir_len > 1 && cfg.dir[cfg.dir_len - 1] == '/') cfg.dir[--cfg.dir_len] = '\0';
  copy_text(cfg.path_text, getenv("FAULT_PATH"), sizeof cfg.path_text);
  const char* only_fd = getenv("FAULT_FD");
  cfg.only_fd = only_fd && *only_fd ? atoi(only_fd) : -1;
  const char* calls = getenv("FAULT_CALL");
  if (calls && *calls) snprintf(cfg.calls, sizeof cfg.calls, ",%s,", calls);
  const char* at = getenv("FAULT_AT");
  cfg.at = at && *at ? atol(at) : 1;
  const char* times = getenv("FAULT_TIMES");
  cfg.times = times && *times ? atol(times) : 1;
  const char* err = getenv("FAULT_ERRNO");
  cfg.err = err && *err ? errno_named(err) : EIO;
  const char* short_bytes = getenv("FAULT_SHORT");
  cfg.short_bytes = !short_bytes || !*short_bytes      ? -1
                    : strcmp(short_bytes, "half") == 0 ? HALF
                                                       : atol(short_bytes);
  const char* kill_it = getenv("FAULT_KILL");
  cfg.kill = kill_it && *kill_it && strcmp(kill_it, "0") != 0;
  cfg.log_fd = -1;
  const char* log = getenv("FAULT_LOG");
  if (log && *log) {
    REAL(openat);
    cfg.log_fd = real_openat(AT_FDCWD, log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    /* Out of the way of the descriptors the program counts on. */
    if (cfg.log_fd >= 0 && cfg.log_fd < 500) {
      const int moved = fcntl(cfg.log_fd, F_DUPFD_CLOEXEC, 500);
      if (moved >= 0) {
        REAL(close);
        real_close(cfg.log_fd);
        cfg.log_fd = moved;
      }
    }
  }
  errno = saved;
}

__attribute__((constructor)) static void setup_at_load(void) { setup(); }

/* --- paths ------------------------------------------------------------------ */

/* "/a/./b/." -> "/a/b"; "//" -> "/". ".." is left alone. */
static void tidy(char* p) {
  char* out = p;
  for (const char* in = p; *in;) {
    if (in[0] == '/' && in[1] == '/') {
      ++in;
    } else if (in[0] == '/' && in[1] == '.' && (in[2] == '/' || in[2] == '\0') && out != p) {
      in += 2;
    } else if (in[0] == '/' && in[1] == '.' && (in[2] == '/' || in[2] == '\0')) {
      in += 2;
      if (*in == '\0') *out++ = '/';
    } else {
      *out++ = *in++;
    }
  }
  *out = '\0';
  size_t n = strlen(p);
  while (n > 1 && p[n - 1] == '/') p[--n] = '\0';
}

/* The absolute form of path, taken relative to dirfd (or the working
 * directory). An unknown base gives an empty result. */
static void absolute(int dirfd, const char* path, char* out) {
  out[0] = '\0';
  if (!path) return;
  if (path[0] == '/') {
    copy_text(out, path, PATH_BYTES);
  } else {
    char base[PATH_BYTES];
    if (dirfd == AT_FDCWD) {
      if (!getcwd(base, sizeof base)) return;
    } else if (dirfd >= 0 && dirfd < MAX_FDS && fds[dirfd].path[0]) {
      copy_text(base, fds[dirfd].path, sizeof base);
    } else {
      return;
    }
    if (path[0] == '\0') {
      copy_text(out, base, PATH_BYTES);
    } else {
      const size_t head = strlen(base);
      if (head + 1 + strlen(path) >= PATH_BYTES) return;
      memcpy(out, base, head);
      out[head] = '/';
      strcpy(out + head + 1, path);
    }
  }
  tidy(out);
}

static const char* fd_path(int fd) { return fd >= 0 && fd < MAX_FDS ? fds[fd].path : ""; }

static unsigned long fd_ino(int fd) { return fd >= 0 && fd < MAX_FDS ? fds[fd].ino : 0; }

static void remember(int fd, const char* path) {
  if (fd < 0 || fd >= MAX_FDS) return;
  copy_text(fds[fd].path, path, PATH_BYTES);
  struct stat st;
  if (real_fstat_of(fd, &st) == 0) {
    fds[fd].ino = (unsigned long)st.st_ino;
    fds[fd].is_dir = S_ISDIR(st.st_mode);
  } else {
    fds[fd].ino = 0;
    fds[fd].is_dir = 0;
  }
}

static void forget(int fd) {
  if (fd >= 0 && fd < MAX_FDS) fds[fd].path[0] = '\0';
}

static int in_scope(const char* path, int fd) {
  setup();
  if (cfg.only_fd >= 0 && fd != cfg.only_fd) return 0;
  if (cfg.only_fd >= 0 && !cfg.dir_len && !cfg.path_text[0]) return 1;
  if (!path || !path[0]) return 0;
  if (cfg.dir_len) {
    if (strncmp(path, cfg.dir, cfg.dir_len) != 0) return 0;
    if (path[cfg.dir_len] != '/' && path[cfg.dir_len] != '\0') return 0;
  }
  if (cfg.path_text[0] && !strstr(path, cfg.path_text)) return 0;
  return 1;
}

/* --- the record ------------------------------------------------------------- */

static void put_all(const void* bytes, size_t n) {
  const char* p = bytes;
  while (n > 0) {
    const ssize_t w = real_write_of(cfg.log_fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= (size_t)w;
  }
}

struct call {
  const char* func;
  const char* cls;
  int fd;
  const char* path;
  const char* path2;
  long long offset;
  long long length;
  int flags;
  int injected;
  long long shortened; /* what a shortened read or write moves */
};

/* One line for the call; data: the bytes it wrote (rc of them). */
static void record(const struct call* c, long long rc, int err, const struct iovec* data,
                   int parts) {
  if (cfg.log_fd < 0) return;
  const int saved = errno;
  char line[3 * PATH_BYTES];
  const int n =
      snprintf(line, sizeof line, "%s\t%s\t%lld\t%d\t%d\t%d\t%lu\t%s\t%lld\t%lld\t%s\t%d\n",
               c->func, c->cls, rc, rc < 0 ? err : 0, c->injected, c->fd, fd_ino(c->fd),
               c->path && c->path[0] ? c->path : "-", c->offset, c->length,
               c->path2 && c->path2[0] ? c->path2 : "-", c->flags);
  if (n > 0) put_all(line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
  if (data && rc >= 0) {
    size_t left = (size_t)rc;
    for (int i = 0; i < parts && left > 0; ++i) {
      const size_t take = data[i].iov_len < left ? data[i].iov_len : left;
      put_all(data[i].iov_base, take);
      left -= take;
    }
    put_all("\n", 1);
  }
  errno = saved;
}

/* --- the decision ----------------------------------------------------------- */

enum verdict { GO_ON, FAIL, SHORTEN };

static int named(const char* name) {
  char key[64];
  snprintf(key, sizeof key, ",%s,", name);
  return strstr(cfg.calls, key) != NULL;
}

/* Counts the call when it is one of the chosen ones, and says what to do. */
static enum verdict decide(struct call* c, int can_shorten) {
  setup();
  if (!cfg.calls[0] || !(named("*") || named(c->func) || named(c->cls))) return GO_ON;
  const long n = ++cfg.counted;
  if (n < cfg.at || (cfg.times > 0 && n >= cfg.at + cfg.times)) return GO_ON;
  /* Half of one byte is no short write: that call goes through. */
  if (cfg.short_bytes == HALF && can_shorten && c->length < 2 && cfg.injected == 0) return GO_ON;
  ++cfg.injected;
  c->injected = 1;
  if (cfg.kill) {
    c->func = "kill";
    record(c, 0, 0, NULL, 0);
    kill(getpid(), SIGKILL);
    for (;;) pause();
  }
  if (cfg.injected == 1 && can_shorten && cfg.short_bytes == HALF) {
    c->shortened = c->length / 2;
    return SHORTEN;
  }
  if (cfg.injected == 1 && can_shorten && cfg.short_bytes >= 0 && c->length > cfg.short_bytes) {
    c->shortened = cfg.short_bytes;
    return SHORTEN;
  }
  return FAIL;
}

#define CALL(fn, cl, descriptor, p1, p2) \
  { .func = fn, .cls = cl, .fd = descriptor, .path = p1, .path2 = p2, .offset = -1, .length = -1 }

/* --- opening and closing ---------------------------------------------------- */

static int open_at(const char* func, int dirfd, const char* path, int flags, mode_t mode) {
  char abs[PATH_BYTES];
  absolute(dirfd, path, abs);
  REAL(openat);
  if (!in_scope(abs, -1)) {
    const int fd = real_openat(dirfd, path, flags, mode);
    if (fd >= 0) remember(fd, abs);
    return fd;
  }
  struct call c = CALL(func, "openat", -1, abs, NULL);
  c.flags = flags;
  if (decide(&c, 0) != GO_ON) {
    record(&c, -1, cfg.err, NULL, 0);
    errno = cfg.err;
    return -1;
  }
  const int fd = real_openat(dirfd, path, flags, mode);
  const int err = errno;
  if (fd >= 0) remember(fd, abs);
  c.fd = fd;
  record(&c, fd, err, NULL, 0);
  errno = err;
  return fd;
}

static mode_t mode_arg(int flags, va_list ap) {
  return (flags & (O_CREAT | __O_TMPFILE)) ? (mode_t)va_arg(ap, unsigned int) : 0;
}

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return open_at("open", AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return open_at("open", AT_FDCWD, path, flags, mode);
}

int __open_2(const char* path, int flags) { return open_at("open", AT_FDCWD, path, flags, 0); }

int __open64_2(const char* path, int flags) { return open_at("open", AT_FDCWD, path, flags, 0); }

int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return open_at("openat", dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return open_at("openat", dirfd, path, flags, mode);
}

int __openat_2(int dirfd, const char* path, int flags) {
  return open_at("openat", dirfd, path, flags, 0);
}

int creat(const char* path, mode_t mode) {
  return open_at("creat", AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

static FILE* fopen_as(const char* func, const char* path, const char* how) {
  char abs[PATH_BYTES];
  absolute(AT_FDCWD, path, abs);
  REAL(fopen);
  struct call c = CALL(func, "openat", -1, abs, NULL);
  const int counted = in_scope(abs, -1);
  if (counted && decide(&c, 0) != GO_ON) {
    record(&c, -1, cfg.err, NULL, 0);
    errno = cfg.err;
    return NULL;
  }
  FILE* f = real_fopen(path, how);
  const int err = errno;
  if (f) remember(fileno(f), abs);
  if (counted) {
    c.fd = f ? fileno(f) : -1;
    record(&c, f ? c.fd : -1, err, NULL, 0);
  }
  errno = err;
  return f;
}

FILE* fopen(const char* path, const char* how) { return fopen_as("fopen", path, how); }

FILE* fopen64(const char* path, const char* how) { return fopen_as("fopen", path, how); }

static int temp_file(const char* func, char* pattern, int flags, int suffix) {
  char abs[PATH_BYTES];
  absolute(AT_FDCWD, pattern, abs);
  REAL(mkostemps);
  struct call c = CALL(func, "openat", -1, abs, NULL);
  c.flags = flags | O_CREAT | O_EXCL;
  const int counted = in_scope(abs, -1);
  if (counted && decide(&c, 0) != GO_ON) {
    record(&c, -1, cfg.err, NULL, 0);
    errno = cfg.err;
    return -1;
  }
  const int fd = real_mkostemps(pattern, suffix, flags);
  const int err = errno;
  if (fd >= 0) {
    absolute(AT_FDCWD, pattern, abs);
    remember(fd, abs);
  }
  if (counted) {
    c.fd = fd;
    record(&c, fd, err, NULL, 0);
  }
  errno = err;
  return fd;
}

int mkstemp(char* pattern) { return temp_file("mkstemp", pattern, 0, 0); }
int mkstemp64(char* pattern) { return temp_file("mkstemp", pattern, 0, 0); }
int mkostemp(char* pattern, int flags) { return temp_file("mkostemp", pattern, flags, 0); }
int mkostemp64(char* pattern, int flags) { return temp_file("mkostemp", pattern, flags, 0); }
int mkstemps(char* pattern, int suffix) { return temp_file("mkstemps", pattern, 0, suffix); }
int mkostemps(char* pattern, int suffix, int flags) {
  return temp_file("mkostemps", pattern, flags, suffix);
}

int close(int fd) {
  REAL(close);
  char path[PATH_BYTES];
  copy_text(path, fd_path(fd), sizeof path);
  if (fd == cfg.log_fd && cfg.log_fd >= 0) {
    errno = EBADF; /* the record's own descriptor stays open */
    return -1;
  }
  if (!in_scope(path, fd)) {
    forget(fd);
    return real_close(fd);
  }
  struct call c = CALL("close", "close", fd, path, NULL);
  const enum verdict v = decide(&c, 0);
  record(&c, v == GO_ON ? 0 : -1, cfg.err, NULL, 0);
  forget(fd);
  /* A failed close has still closed the descriptor on Linux. */
  const int rc = real_close(fd);
  if (v != GO_ON) {
    errno = cfg.err;
    return -1;
  }
  return rc;
}

static int duplicated(int from, int to) {
  if (to >= 0 && to < MAX_FDS && from >= 0 && from < MAX_FDS) fds[to] = fds[from];
  return to;
}

int dup(int fd) {
  REAL(dup);
  return duplicated(fd, real_dup(fd));
}

int dup2(int fd, int to) {
  REAL(dup2);
  const int rc = real_dup2(fd, to);
  return rc >= 0 && rc != fd ? duplicated(fd, rc) : rc;
}

int dup3(int fd, int to, int flags) {
  REAL(dup3);
  return duplicated(fd, real_dup3(fd, to, flags));
}

/* Descriptors that other calls close or make: what the table knew of the
 * number no longer holds. */
int fclose(FILE* f) {
  REAL(fclose);
  if (f) forget(fileno(f));
  return real_fclose(f);
}

int closedir(DIR* d) {
  REAL(closedir);
  forget(dirfd(d));
  return real_closedir(d);
}

int pipe(int ends[2]) {
  REAL(pipe);
  const int rc = real_pipe(ends);
  if (rc == 0) {
    forget(ends[0]);
    forget(ends[1]);
  }
  return rc;
}

int pipe2(int ends[2], int flags) {
  REAL(pipe2);
  const int rc = real_pipe2(ends, flags);
  if (rc == 0) {
    forget(ends[0]);
    forget(ends[1]);
  }
  return rc;
}

int memfd_create(const char* name, unsigned flags) {
  REAL(memfd_create);
  const int fd = real_memfd_create(name, flags);
  forget(fd);
  return fd;
}

/* --- reading and writing ---------------------------------------------------- */

#define FAIL_WITH(c, rcv)               \
  do {                                  \
    record(&(c), -1, cfg.err, NULL, 0); \
    errno = cfg.err;                    \
    return rcv;                         \
  } while (0)

ssize_t read(int fd, void* buf, size_t n) {
  REAL(read);
  if (!in_scope(fd_path(fd), fd)) return real_read(fd, buf, n);
  struct call c = CALL("read", "read", fd, fd_path(fd), NULL);
  c.length = (long long)n;
  const enum verdict v = decide(&c, 1);
  if (v == FAIL) FAIL_WITH(c, -1);
  const ssize_t rc = real_read(fd, buf, v == SHORTEN ? (size_t)c.shortened : n);
  record(&c, rc, errno, NULL, 0);
  return rc;
}

static ssize_t pread_as(const char* func, int fd, void* buf, size_t n, off_t at) {
  REAL(pread);
  if (!in_scope(fd_path(fd), fd)) return real_pread(fd, buf, n, at);
  struct call c = CALL(func, "pread64", fd, fd_path(fd), NULL);
  c.offset = (long long)at;
  c.length = (long long)n;
  const enum verdict v = decide(&c, 1);
  if (v == FAIL) FAIL_WITH(c, -1);
  const ssize_t rc = real_pread(fd, buf, v == SHORTEN ? (size_t)c.shortened : n, at);
  record(&c, rc, errno, NULL, 0);
  return rc;
}

ssize_t pread(int fd, void* buf, size_t n, off_t at) { return pread_as("pread", fd, buf, n, at); }
ssize_t pread64(int fd, void* buf, size_t n, off_t at) { return pread_as("pread", fd, buf, n, at); }

/* Where the next write() on fd lands. */
static long long write_position(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_APPEND)) {
    struct stat st;
    return real_fstat_of(fd, &st) == 0 ? (long long)st.st_size : -1;
  }
  return (long long)lseek(fd, 0, SEEK_CUR);
}

ssize_t write(int fd, const void* buf, size_t n) {
  REAL(write);
  if (fd == cfg.log_fd || !in_scope(fd_path(fd), fd)) return real_write(fd, buf, n);
  struct call c = CALL("write", "write", fd, fd_path(fd), NULL);
  c.offset = write_position(fd);
  c.length = (long long)n;
  const enum verdict v = decide(&c, 1);
  if (v == FAIL) FAIL_WITH(c, -1);
  const size_t asked = v == SHORTEN ? (size_t)c.shortened : n;
  const ssize_t rc = real_write(fd, buf, asked);
  const int err = errno;
  const struct iovec data = {(void*)buf, asked};
  record(&c, rc, err, &data, 1);
  errno = err;
  return rc;
}

ssize_t writev(int fd, const struct iovec* iov, int parts) {
  REAL(writev);
  if (!in_scope(fd_path(fd), fd)) return real_writev(fd, iov, parts);
  struct call c = CALL("writev", "write", fd, fd_path(fd), NULL);
  c.offset = write_position(fd);
  long long total = 0;
  for (int i = 0; i < parts; ++i) total += (long long)iov[i].iov_len;
  c.length = total;
  if (decide(&c, 0) != GO_ON) FAIL_WITH(c, -1);
  const ssize_t rc = real_writev(fd, iov, parts);
  const int err = errno;
  record(&c, rc, err, iov, parts);
  errno = err;
  return rc;
}

static ssize_t pwrite_as(const char* func, int fd, const void* buf, size_t n, off_t at) {
  REAL(pwrite);
  if (!in_scope(fd_path(fd), fd)) return real_pwrite(fd, buf, n, at);
  struct call c = CALL(func, "pwrite64", fd, fd_path(fd), NULL);
  c.offset = (long long)at;
  c.length = (long long)n;
  const enum verdict v = decide(&c, 1);
  if (v == FAIL) FAIL_WITH(c, -1);
  const size_t asked = v == SHORTEN ? (size_t)c.shortened : n;
  const ssize_t rc = real_pwrite(fd, buf, asked, at);
  const int err = errno;
  const struct iovec data = {(void*)buf, asked};
  record(&c, rc, err, &data, 1);
  errno = err;
  return rc;
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  return pwrite_as("pwrite", fd, buf, n, at);
}
ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) {
  return pwrite_as("pwrite", fd, buf, n, at);
}

/* The bytes now at [at, at + n) of the file open as fd, for the record of
 * a copy made inside the kernel. */
static void record_copied(struct call* c, int fd, long long at, ssize_t rc) {
  if (cfg.log_fd < 0 || rc <= 0) {
    record(c, rc, errno, NULL, 0);
    return;
  }
  const int err = errno;
  char proc[64];
  snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  REAL(openat);
  REAL(pread);
  REAL(close);
  static char bytes[1 << 16];
  const int reader = real_openat(AT_FDCWD, proc, O_RDONLY | O_CLOEXEC, 0);
  if (reader < 0) {
    record(c, rc, err, NULL, 0);
    errno = err;
    return;
  }
  /* Logged as one write per chunk, so that each line carries its bytes. */
  for (long long done = 0; done < rc;) {
    const size_t take = (size_t)(rc - done) < sizeof bytes ? (size_t)(rc - done) : sizeof bytes;
    const ssize_t got = real_pread(reader, bytes, take, (off_t)(at + done));
    if (got <= 0) break;
    c->offset = at + done;
    c->length = got;
    const struct iovec data = {bytes, (size_t)got};
    record(c, got, 0, &data, 1);
    done += got;
  }
  real_close(reader);
  errno = err;
}

static ssize_t sendfile_as(int out, int in, off_t* at, size_t n) {
  REAL(sendfile);
  if (!in_scope(fd_path(out), out)) return real_sendfile(out, in, at, n);
  struct call c = CALL("sendfile", "sendfile", out, fd_path(out), NULL);
  const long long start = write_position(out);
  c.offset = start;
  c.length = (long long)n;
  if (decide(&c, 0) != GO_ON) FAIL_WITH(c, -1);
  const ssize_t rc = real_sendfile(out, in, at, n);
  record_copied(&c, out, start, rc);
  return rc;
}

ssize_t sendfile(int out, int in, off_t* at, size_t n) { return sendfile_as(out, in, at, n); }
ssize_t sendfile64(int out, int in, off_t* at, size_t n) { return sendfile_as(out, in, at, n); }

ssize_t copy_file_range(int in, off_t* in_at, int out, off_t* out_at, size_t n, unsigned flags) {
  REAL(copy_file_range);
  if (!in_scope(fd_path(out), out)) return real_copy_file_range(in, in_at, out, out_at, n, flags);
  struct call c = CALL("copy_file_range", "copy_file_range", out, fd_path(out), NULL);
  const long long start = out_at ? (long long)*out_at : write_position(out);
  c.offset = start;
  c.length = (long long)n;
  if (decide(&c, 0) != GO_ON) FAIL_WITH(c, -1);
  const ssize_t rc = real_copy_file_range(in, in_at, out, out_at, n, flags);
  record_copied(&c, out, start, rc);
  return rc;
}

/* --- calls on an open file ------------------------------------------------- */

/* A call that takes a descriptor and returns 0 or -1; rest: its other
 * arguments, already bound into the call to make. */
#define ON_FD(fn, cl, fd, length_value, real_call)       \
  do {                                                   \
    if (!in_scope(fd_path(fd), fd)) return real_call;    \
    struct call c = CALL(fn, cl, fd, fd_path(fd), NULL); \
    c.length = (long long)(length_value);                \
    c.flags = fd >= 0 && fd < MAX_FDS && fds[fd].is_dir; \
    if (decide(&c, 0) != GO_ON) FAIL_WITH(c, -1);        \
    const int rc = real_call;                            \
    const int err = errno;                               \
    record(&c, rc, err, NULL, 0);                        \
    errno = err;                                         \
    return rc;                                           \
  } while (0)

int fsync(int fd) {
  REAL(fsync);
  ON_FD("fsync", "fsync", fd, -1, real_fsync(fd));
}

int fdatasync(int fd) {
  REAL(fdatasync);
  ON_FD("fdatasync", "fdatasync", fd, -1, real_fdatasync(fd));
}

int ftruncate(int fd, off_t length) {
  REAL(ftruncate);
  ON_FD("ftruncate", "ftruncate", fd, length, real_ftruncate(fd, length));
}

int ftruncate64(int fd, off_t length) {
  REAL(ftruncate);
  ON_FD("ftruncate", "ftruncate", fd, length, real_ftruncate(fd, length));
}

int fchmod(int fd, mode_t mode) {
  REAL(fchmod);
  ON_FD("fchmod", "fchmod", fd, mode, real_fchmod(fd, mode));
}

int fchown(int fd, uid_t uid, gid_t gid) {
  REAL(fchown);
  ON_FD("fchown", "fchown", fd, -1, real_fchown(fd, uid, gid));
}

int flock(int fd, int how) {
  REAL(flock);
  ON_FD("flock", "flock", fd, how, real_flock(fd, how));
}

int fallocate(int fd, int mode, off_t at, off_t length) {
  REAL(fallocate);
  ON_FD("fallocate", "fallocate", fd, length, real_fallocate(fd, mode, at, length));
}

int posix_fallocate(int fd, off_t at, off_t length) {
  REAL(posix_fallocate);
  /* Returns the error instead of setting errno. */
  if (!in_scope(fd_path(fd), fd)) return real_posix_fallocate(fd, at, length);
  struct call c = CALL("posix_fallocate", "fallocate", fd, fd_path(fd), NULL);
  c.length = (long long)length;
  if (decide(&c, 0) != GO_ON) {
    record(&c, -1, cfg.err, NULL, 0);
    return cfg.err;
  }
  const int rc = real_posix_fallocate(fd, at, length);
  record(&c, rc == 0 ? 0 : -1, rc, NULL, 0);
  return rc;
}

int fstat(int fd, struct stat* st) {
  REAL(fstat);
  ON_FD("fstat", "newfstatat", fd, -1, real_fstat(fd, st));
}

int fstat64(int fd, struct stat64* st) {
  REAL(fstat64);
  ON_FD("fstat", "newfstatat", fd, -1, real_fstat64(fd, st));
}

/* --- calls on a name ------------------------------------------------------- */

#define ON_PATH(fn, cl, dirfd, path, real_call)   \
  do {                                            \
    char abs[PATH_BYTES];                         \
    absolute(dirfd, path, abs);                   \
    if (!in_scope(abs, -1)) return real_call;     \
    struct call c = CALL(fn, cl, -1, abs, NULL);  \
    if (decide(&c, 0) != GO_ON) FAIL_WITH(c, -1); \
    const int rc = real_call;                     \
    const int err = errno;                        \
    record(&c, rc, err, NULL, 0);                 \
    errno = err;                                  \
    return rc;                                    \
  } while (0)

/* fstatat(fd, "", st, AT_EMPTY_PATH) is fstat(fd). */
static const char* stat_name(int dirfd, const char* path, int flags, char* out) {
  if ((flags & AT_EMPTY_PATH) && path && !path[0] && dirfd >= 0) {
    copy_text(out, fd_path(dirfd), PATH_BYTES);
    return out;
  }
  return path;
}

int stat(const char* path, struct stat* st) {
  REAL(stat);
  ON_PATH("stat", "newfstatat", AT_FDCWD, path, real_stat(path, st));
}

int stat64(const char* path, struct stat64* st) {
  REAL(stat64);
  ON_PATH("stat", "newfstatat", AT_FDCWD, path, real_stat64(path, st));
}

int lstat(const char* path, struct stat* st) {
  REAL(lstat);
  ON_PATH("lstat", "newfstatat", AT_FDCWD, path, real_lstat(path, st));
}

int lstat64(const char* path, struct stat64* st) {
  REAL(lstat64);
  ON_PATH("lstat", "newfstatat", AT_FDCWD, path, real_lstat64(path, st));
}

int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  REAL(fstatat);
  char named_by[PATH_BYTES];
  const char* shown = stat_name(dirfd, path, flags, named_by);
  ON_PATH(flags & AT_SYMLINK_NOFOLLOW ? "lstat" : "fstatat", "newfstatat",
          shown == path ? dirfd : AT_FDCWD, shown, real_fstatat(dirfd, path, st, flags));
}

int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
  REAL(fstatat64);
  char named_by[PATH_BYTES];
  const char* shown = stat_name(dirfd, path, flags, named_by);
  ON_PATH(flags & AT_SYMLINK_NOFOLLOW ? "lstat" : "fstatat", "newfstatat",
          shown == path ? dirfd : AT_FDCWD, shown, real_fstatat64(dirfd, path, st, flags));
}

int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* st) {
  REAL(statx);
  char named_by[PATH_BYTES];
  const char* shown = stat_name(dirfd, path, flags, named_by);
  ON_PATH("statx", "statx", shown == path ? dirfd : AT_FDCWD, shown,
          real_statx(dirfd, path, flags, mask, st));
}

int truncate(const char* path, off_t length) {
  REAL(truncate);
  ON_PATH("truncate", "ftruncate", AT_FDCWD, path, real_truncate(path, length));
}

int unlink(const char* path) {
  REAL(unlink);
  ON_PATH("unlink", "unlink", AT_FDCWD, path, real_unlink(path));
}

int unlinkat(int dirfd, const char* path, int flags) {
  REAL(unlinkat);
  ON_PATH(flags & AT_REMOVEDIR ? "rmdir" : "unlink", "unlink", dirfd, path,
          real_unlinkat(dirfd, path, flags));
}

int remove(const char* path) {
  REAL(remove);
  ON_PATH("remove", "unlink", AT_FDCWD, path, real_remove(path));
}

int rmdir(const char* path) {
  REAL(rmdir);
  ON_PATH("rmdir", "unlink", AT_FDCWD, path, real_rmdir(path));
}

int mkdir(const char* path, mode_t mode) {
  REAL(mkdir);
  ON_PATH("mkdir", "mkdir", AT_FDCWD, path, real_mkdir(path, mode));
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
  REAL(mkdirat);
  ON_PATH("mkdir", "mkdir", dirfd, path, real_mkdirat(dirfd, path, mode));
}

int chmod(const char* path, mode_t mode) {
  REAL(chmod);
  ON_PATH("chmod", "fchmod", AT_FDCWD, path, real_chmod(path, mode));
}

int fchmodat(int dirfd, const char* path, mode_t mode, int flags) {
  REAL(fchmodat);
  ON_PATH("fchmodat", "fchmod", dirfd, path, real_fchmodat(dirfd, path, mode, flags));
}

int chown(const char* path, uid_t uid, gid_t gid) {
  REAL(chown);
  ON_PATH("chown", "fchown", AT_FDCWD, path, real_chown(path, uid, gid));
}

int lchown(const char* path, uid_t uid, gid_t gid) {
  REAL(lchown);
  ON_PATH("lchown", "fchown", AT_FDCWD, path, real_lchown(path, uid, gid));
}

int fchownat(int dirfd, const char* path, uid_t uid, gid_t gid, int flags) {
  REAL(fchownat);
  ON_PATH("fchownat", "fchown", dirfd, path, real_fchownat(dirfd, path, uid, gid, flags));
}

/* --- calls on two names ---------------------------------------------------- */

#define ON_TWO_PATHS(fn, cl, dir1, p1, dir2, p2, real_call)           \
  do {                                                                \
    char abs1[PATH_BYTES], abs2[PATH_BYTES];                          \
    absolute(dir1, p1, abs1);                                         \
    absolute(dir2, p2, abs2);                                         \
    if (!in_scope(abs1, -1) && !in_scope(abs2, -1)) return real_call; \
    struct call c = CALL(fn, cl, -1, abs1, abs2);                     \
    if (decide(&c, 0) != GO_ON) FAIL_WITH(c, -1);                     \
    const int rc = real_call;                                         \
    const int err = errno;                                            \
    record(&c, rc, err, NULL, 0);                                     \
    errno = err;                                                      \
    return rc;                                                        \
  } while (0)

int rename(const char* from, const char* to) {
  REAL(rename);
  ON_TWO_PATHS("rename", "rename", AT_FDCWD, from, AT_FDCWD, to, real_rename(from, to));
}

int renameat(int dir1, const char* from, int dir2, const char* to) {
  REAL(renameat);
  ON_TWO_PATHS("rename", "rename", dir1, from, dir2, to, real_renameat(dir1, from, dir2, to));
}

int renameat2(int dir1, const char* from, int dir2, const char* to, unsigned flags) {
  REAL(renameat2);
  ON_TWO_PATHS("rename", "rename", dir1, from, dir2, to,
               real_renameat2(dir1, from, dir2, to, flags));
}

/* A link that gives an open file a name: linkat(fd, "", ..., AT_EMPTY_PATH)
 * or a link from /proc/self/fd/N, as for a file made with O_TMPFILE. The
 * record names the file by its descriptor (and so by its inode). */
static int linked_fd(int dirfd, const char* from, int flags) {
  if ((flags & AT_EMPTY_PATH) && from && !from[0]) return dirfd;
  static const char proc[] = "/proc/self/fd/";
  if (from && strncmp(from, proc, sizeof proc - 1) == 0) return atoi(from + sizeof proc - 1);
  return -1;
}

static int link_as(int dir1, const char* from, int dir2, const char* to, int flags) {
  REAL(linkat);
  char abs1[PATH_BYTES], abs2[PATH_BYTES];
  absolute(dir1, from, abs1);
  absolute(dir2, to, abs2);
  if (!in_scope(abs1, -1) && !in_scope(abs2, -1)) return real_linkat(dir1, from, dir2, to, flags);
  struct call c = CALL("link", "link", linked_fd(dir1, from, flags), abs1, abs2);
  if (decide(&c, 0) != GO_ON) FAIL_WITH(c, -1);
  const int rc = real_linkat(dir1, from, dir2, to, flags);
  const int err = errno;
  record(&c, rc, err, NULL, 0);
  errno = err;
  return rc;
}

int link(const char* from, const char* to) { return link_as(AT_FDCWD, from, AT_FDCWD, to, 0); }

int linkat(int dir1, const char* from, int dir2, const char* to, int flags) {
  return link_as(dir1, from, dir2, to, flags);
}

int symlink(const char* target, const char* path) {
  REAL(symlink);
  ON_TWO_PATHS("symlink", "symlink", AT_FDCWD, path, AT_FDCWD, target, real_symlink(target, path));
}
