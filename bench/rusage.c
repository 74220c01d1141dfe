// SPDX-License-Identifier: Apache-2.0
/* Runs a command as bench/run.sh measures it, with an empty environment and
 * standard input and output on /dev/null, and prints its minor page faults,
 * its peak resident set size, its peak anonymous memory and the anonymous
 * memory it holds as it exits, all in KiB. vfork starts it without copying
 * this process's pages, so the faults are the command's own. The peak
 * resident set counts this process's own in, up to the exec, and follows
 * the binary's size and load address more than the program's memory: the
 * anonymous memory is the figure to compare. It is read from
 * /proc/PID/smaps_rollup under ptrace, as the command exits and as it
 * enters every call that can give memory back (munmap, brk, mremap,
 * madvise): anonymous memory grows only between such points, so the
 * largest reading is the peak.
 *
 *   rusage PROGRAM [ARGUMENT...]   prints "FAULTS PEAK-RSS PEAK-ANON ANON-AT-EXIT" */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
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
  long peak = -1, at_exit = -1;
  /* Stopped at the exec first. */
  if (wait4(child, &status, 0, &usage) != child || !WIFSTOPPED(status)) return 1;
  const long options = PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL | PTRACE_O_TRACESYSGOOD;
  if (ptrace(PTRACE_SETOPTIONS, child, NULL, (void *)options) != 0) return 1;
  int deliver = 0;
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, child, NULL, (void *)(long)deliver) != 0) return 1;
    if (wait4(child, &status, 0, &usage) != child) return 1;
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    deliver = 0;
    if (status >> 8 == (SIGTRAP | PTRACE_EVENT_EXIT << 8)) {
      at_exit = rollup(child, "Anonymous");
      if (at_exit > peak) peak = at_exit;
    } else if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
      struct __ptrace_syscall_info info;
      if (ptrace(PTRACE_GET_SYSCALL_INFO, child, (void *)sizeof info, &info) > 0 &&
          info.op == PTRACE_SYSCALL_INFO_ENTRY &&
          (info.entry.nr == SYS_munmap || info.entry.nr == SYS_brk || info.entry.nr == SYS_mremap ||
           info.entry.nr == SYS_madvise)) {
        const long now = rollup(child, "Anonymous");
        if (now > peak) peak = now;
      }
    } else if (WSTOPSIG(status) != SIGTRAP) {
      deliver = WSTOPSIG(status);
    }
  }
  printf("%ld %ld %ld %ld\n", usage.ru_minflt, usage.ru_maxrss, peak, at_exit);
  return 0;
}
