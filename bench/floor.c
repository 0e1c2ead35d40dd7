/* The least a full-screen program can do: the latency benchmark's floor.
 * It puts the terminal in raw mode, writes darodu's own captured start-up
 * bytes in one write(), and then, for each key it reads, darodu's captured
 * answer to that key in one write(): one read and one write a key, nothing
 * decoded, nothing drawn. Linked statically, so that start-up is only the
 * kernel's exec and these calls.
 *
 *   bench_floor START [-r K] [FRAME...]
 *
 * START: the bytes darodu wrote from exec to its complete title frame.
 * FRAME...: the bytes darodu wrote for the first, second, ... key of the
 * benchmark's script; past the last, the frames repeat from number K
 * (counting from 0; the keys go back and forth, so the frames do too).
 * Without frames, input is read and ignored (a terminal's answers to the
 * start-up queries). Ends at end of input or on a signal. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

struct bytes {
  char* data;
  size_t size;
};

static struct bytes load(const char* path) {
  struct bytes b = {NULL, 0};
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    perror(path);
    exit(2);
  }
  b.size = (size_t)st.st_size;
  b.data = malloc(b.size ? b.size : 1);
  if (b.data == NULL || read(fd, b.data, b.size) != (ssize_t)b.size) {
    fprintf(stderr, "bench_floor: cannot read %s\n", path);
    exit(2);
  }
  close(fd);
  return b;
}

static int write_all(const struct bytes* b) {
  /* One write() in practice: a pty takes a frame of a few kilobytes whole. */
  size_t done = 0;
  while (done < b->size) {
    const ssize_t n = write(1, b->data + done, b->size - done);
    if (n <= 0) return 0;
    done += (size_t)n;
  }
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs("usage: bench_floor START [-r K] [FRAME...]\n", stderr);
    return 2;
  }
  const struct bytes start = load(argv[1]);
  struct termios cooked;
  const int tty = tcgetattr(0, &cooked) == 0;
  if (tty) {
    struct termios raw = cooked;
    cfmakeraw(&raw);
    tcsetattr(0, TCSANOW, &raw);
  }
  if (!write_all(&start)) return 1;

  /* Loaded after the first frame: nothing before it that it does not need. */
  int first = 2;
  size_t repeat = 0;
  if (argc > 3 && argv[2][0] == '-' && argv[2][1] == 'r' && argv[2][2] == '\0') {
    repeat = (size_t)strtoul(argv[3], NULL, 10);
    first = 4;
  }
  const size_t count = (size_t)(argc - first);
  struct bytes* frames = calloc(count ? count : 1, sizeof *frames);
  if (frames == NULL) return 1;
  for (size_t i = 0; i < count; ++i) frames[i] = load(argv[first + (int)i]);
  if (repeat >= count) repeat = 0;

  char key[4096];
  size_t next = 0;
  for (;;) {
    const ssize_t got = read(0, key, sizeof key);
    if (got <= 0) break;
    if (count == 0) continue;
    if (!write_all(&frames[next])) break;
    if (++next == count) next = repeat;
  }
  if (tty) tcsetattr(0, TCSANOW, &cooked);
  return 0;
}
