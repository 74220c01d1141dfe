// SPDX-License-Identifier: Apache-2.0
/* Runs a command as bench/run.sh measures it, with an empty environment and
 * standard input and output on /dev/null, and prints its minor page faults,
 * its peak resident set size, and the anonymous memory and resident set it
 * holds as it exits (from /proc/PID/smaps_rollup, read while the kernel
 * holds it at its exit under ptrace), all in KiB. vfork starts it without
 * copying this process's pages, so the faults are the command's own. The
 * peak resident set counts this process's own in, up to the exec, and
 * follows the binary's size and load address more than the program's
 * memory: the anonymous memory is the figure to compare.
 *
 *   rusage PROGRAM [ARGUMENT...]   prints "FAULTS PEAK-KIB ANON-KIB RSS-KIB" */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

/* The value of FIELD (in kB) in /proc/PID/smaps_rollup, -1 when missing. */
static long rollup(pid_t pid, const char *field) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/smaps_rollup", (int)pid);
  FILE *f = fopen(path, "r");
  if (f == NULL) return -1;
  long value = -1;
  const size_t n = strlen(field);
  while (fgets(line, sizeof line, f) != NULL)
    if (strncmp(line, field, n) == 0 && line[n] == ':') {
      sscanf(line + n + 1, "%ld", &value);
      break;
    }
  fclose(f);
  return value;
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  char *no_environment[] = {NULL};
  const pid_t child = vfork();
  if (child < 0) return 1;
  if (child == 0) {
    const int in = open("/dev/null", O_RDONLY), out = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) _exit(127);
    close(in);
    close(out);
    if (ptrace(PTRACE_TRACEME, 0, NULL, NULL) != 0) _exit(127);
    execve(argv[1], argv + 1, no_environment);
    _exit(127);
  }
  int status;
  struct rusage usage;
  long anon = -1, rss = -1;
  /* Stopped at the exec first. */
  if (wait4(child, &status, 0, &usage) != child || !WIFSTOPPED(status)) return 1;
  if (ptrace(PTRACE_SETOPTIONS, child, NULL, (void *)(long)(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL)) != 0) return 1;
  int deliver = 0;
  for (;;) {
    if (ptrace(PTRACE_CONT, child, NULL, (void *)(long)deliver) != 0) return 1;
    if (wait4(child, &status, 0, &usage) != child) return 1;
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    deliver = 0;
    if (status >> 8 == (SIGTRAP | PTRACE_EVENT_EXIT << 8)) {
      anon = rollup(child, "Anonymous");
      rss = rollup(child, "Rss");
    } else if (WIFSTOPPED(status) && WSTOPSIG(status) != SIGTRAP) {
      deliver = WSTOPSIG(status);
    }
  }
  printf("%ld %ld %ld %ld\n", usage.ru_minflt, usage.ru_maxrss, anon, rss);
  return 0;
}
