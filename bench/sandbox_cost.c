// SPDX-License-Identifier: Apache-2.0
/* What installing the sandbox's filter costs, natively: in each of N fresh
 * child processes, the time of the one prctl that installs the tool's filter,
 * and for comparison that of a filter of one instruction that allows
 * everything (what any filter costs the kernel to take in). Prints the median
 * and the 10th and 90th percentiles of each, in microseconds.
 *
 *   sandbox_cost [N]
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "certificate_decoder/sandbox_filter.h"

#ifdef CD_SANDBOX_ARCH
static const struct sock_filter allow_all[] = {BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};

static int64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

/* The nanoseconds one child took to install the filter, -1 on failure. */
static int64_t one(const struct sock_filter *filter, unsigned short length) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    struct sock_fprog program = {length, (struct sock_filter *)filter};
    int64_t took = -1;
    if (prctl(PR_SET_NO_NEW_PRIVS, 1UL, 0UL, 0UL, 0UL) == 0) {
      const int64_t start = now_ns();
      if (prctl(PR_SET_SECCOMP, (unsigned long)SECCOMP_MODE_FILTER, &program, 0UL, 0UL) == 0)
        took = now_ns() - start;
    }
    _exit(write(pipe_fds[1], &took, sizeof took) == sizeof took ? 0 : 1);
  }
  close(pipe_fds[1]);
  int64_t took = -1;
  if (read(pipe_fds[0], &took, sizeof took) != sizeof took) took = -1;
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return took;
}

static int by_value(const void *a, const void *b) {
  const int64_t x = *(const int64_t *)a, y = *(const int64_t *)b;
  return (x > y) - (x < y);
}

int main(int argc, char **argv) {
  const int n = argc > 1 ? atoi(argv[1]) : 200;
  if (n < 1) return 2;
  int64_t *tool = calloc((size_t)n, sizeof *tool), *empty = calloc((size_t)n, sizeof *empty);
  if (tool == NULL || empty == NULL) return 1;
  /* Interleaved, so that the machine's other load falls on both alike. */
  for (int i = 0; i < n; ++i) {
    tool[i] = one(cd_sandbox_program, cd_sandbox_length);
    empty[i] = one(allow_all, 1);
    if (tool[i] < 0 || empty[i] < 0) {
      fprintf(stderr, "sandbox_cost: the filter was not installed\n");
      return 1;
    }
  }
  qsort(tool, (size_t)n, sizeof *tool, by_value);
  qsort(empty, (size_t)n, sizeof *empty, by_value);
  printf("filter %u instructions: median %.1f us (p10 %.1f, p90 %.1f); one-instruction filter: median %.1f us (p10 %.1f, p90 %.1f)\n",
         (unsigned)cd_sandbox_length, tool[n / 2] / 1e3, tool[n / 10] / 1e3,
         tool[n * 9 / 10] / 1e3, empty[n / 2] / 1e3, empty[n / 10] / 1e3, empty[n * 9 / 10] / 1e3);
  return 0;
}
#else
int main(void) {
  fprintf(stderr, "sandbox_cost: no sandbox on this target\n");
  return 1;
}
#endif
