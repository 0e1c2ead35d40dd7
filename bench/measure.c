/* Runs a command and reports its wall time, processor time and peak memory:
 *
 *   bench_measure CMD [ARG...]
 *
 * writes "STATUS WALL_NS USER_US SYSTEM_US PEAK_KIB\n" to descriptor 3 once
 * CMD has ended (STATUS -1: ended by a signal). CMD inherits the other
 * descriptors.
 *
 * Why a program of its own: a child started by posix_spawn or fork begins
 * in its parent's memory, and the kernel counts that memory, as it was
 * when the child called exec, into the child's peak. Started from this
 * small static program, a child's peak is its own but for a few hundred
 * KiB; started from a benchmark linked to the C++ library, it would never
 * show less than that benchmark's 3.5 MiB. */
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static long long ns(const struct timespec* t) {
  return (long long)t->tv_sec * 1000000000LL + t->tv_nsec;
}

static long long us(const struct timeval* t) {
  return (long long)t->tv_sec * 1000000LL + t->tv_usec;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs("usage: bench_measure CMD [ARG...]\n", stderr);
    return 2;
  }
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid;
  if (posix_spawnp(&pid, argv[1], NULL, NULL, argv + 1, environ) != 0) {
    perror(argv[1]);
    return 2;
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) return 2;
  clock_gettime(CLOCK_MONOTONIC, &end);
  char line[160];
  const int size = snprintf(line, sizeof line, "%d %lld %lld %lld %ld\n",
                            WIFEXITED(status) ? WEXITSTATUS(status) : -1, ns(&end) - ns(&start),
                            us(&usage.ru_utime), us(&usage.ru_stime), usage.ru_maxrss);
  return size > 0 && write(3, line, (size_t)size) == size ? 0 : 2;
}
