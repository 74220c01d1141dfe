// SPDX-License-Identifier: Apache-2.0
/* Runs a command as bench/run.sh measures it, with an empty environment and
 * standard input and output on /dev/null, and prints its minor page faults
 * and peak resident set size in KiB. posix_spawn starts it without copying
 * this process's pages, so the faults are the command's own.
 *
 *   rusage PROGRAM [ARGUMENT...]   prints "FAULTS KIB" */
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char *no_environment[] = {NULL};
  pid_t child;
  if (posix_spawn(&child, argv[1], &actions, NULL, argv + 1, no_environment) != 0) return 1;
  int status;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) != child) return 1;
  printf("%ld %ld\n", usage.ru_minflt, usage.ru_maxrss);
  return 0;
}
