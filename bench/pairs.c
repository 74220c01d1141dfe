// SPDX-License-Identifier: Apache-2.0
/* Wall time of two programs, paired: N rounds, each starting A and B once
 * (in turn first), every run from posix_spawn to its wait4, with an empty
 * environment, standard input and output /dev/null. The machine's other load
 * falls on both alike, so the ratio of each pair holds where the times
 * themselves move. Prints one line:
 *
 *   median-A-us median-B-us median-A/B p10-A/B p90-A/B
 *
 *   pairs N A [ARG...] -- B [ARG...]
 *
 * Each run is given the log file LOG (the environment variable
 * PAIRS_LOG, when set) freshly holding one line, so that every run pays the
 * same appending. */
#include <fcntl.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static const char *log_path;

static void fresh_log(void) {
  if (log_path == NULL) return;
  const int fd = open(log_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, "seed line\n", 10) != 10) {
    perror("pairs: the log");
    exit(1);
  }
  close(fd);
}

/* The nanoseconds of one run. */
static int64_t run(char **argv, posix_spawn_file_actions_t *actions) {
  static char *empty[] = {NULL};
  fresh_log();
  pid_t pid;
  const int64_t start = now_ns();
  if (posix_spawn(&pid, argv[0], actions, NULL, argv, empty) != 0) {
    fprintf(stderr, "pairs: cannot start %s\n", argv[0]);
    exit(1);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) exit(1);
  const int64_t took = now_ns() - start;
  if (!WIFEXITED(status)) {
    fprintf(stderr, "pairs: %s did not exit\n", argv[0]);
    exit(1);
  }
  return took;
}

static int by_value(const void *a, const void *b) {
  const double x = *(const double *)a, y = *(const double *)b;
  return (x > y) - (x < y);
}

int main(int argc, char **argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: pairs N A [ARG...] -- B [ARG...]\n");
    return 2;
  }
  const int n = atoi(argv[1]);
  char **a = argv + 2, **b = NULL;
  for (int i = 2; i < argc; ++i)
    if (strcmp(argv[i], "--") == 0) {
      argv[i] = NULL;
      b = argv + i + 1;
      break;
    }
  if (n < 1 || b == NULL || b[0] == NULL) return 2;
  log_path = getenv("PAIRS_LOG");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);

  double *ta = malloc(sizeof *ta * (size_t)n), *tb = malloc(sizeof *tb * (size_t)n);
  double *ratio = malloc(sizeof *ratio * (size_t)n);
  if (ta == NULL || tb == NULL || ratio == NULL) return 1;
  /* A few rounds first, to bring the binaries into the page cache. */
  for (int i = 0; i < 5; ++i) {
    run(a, &actions);
    run(b, &actions);
  }
  for (int i = 0; i < n; ++i) {
    if (i % 2 == 0) {
      ta[i] = (double)run(a, &actions);
      tb[i] = (double)run(b, &actions);
    } else {
      tb[i] = (double)run(b, &actions);
      ta[i] = (double)run(a, &actions);
    }
    ratio[i] = ta[i] / tb[i];
  }
  qsort(ta, (size_t)n, sizeof *ta, by_value);
  qsort(tb, (size_t)n, sizeof *tb, by_value);
  qsort(ratio, (size_t)n, sizeof *ratio, by_value);
  printf("%.1f %.1f %.3f %.3f %.3f\n", ta[n / 2] / 1e3, tb[n / 2] / 1e3, ratio[n / 2], ratio[n / 10],
         ratio[n * 9 / 10]);
  return 0;
}
