// SPDX-License-Identifier: Apache-2.0
#include "sshd/run_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sshd_principals {

namespace {

struct Pipes {
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  int in = -1;
  ~Pipes() {
    for (const int fd : {out[0], out[1], err[0], err[1], in})
      if (fd >= 0) ::close(fd);
  }
};

void close_end(int& fd) {
  ::close(fd);
  fd = -1;
}

// Reads what `fd` has into `room` bytes at `into`, the rest into a scratch
// buffer, lost (`cut` set). Returns false at the end of the stream or on an
// error, with `error` then set (0 at the end).
bool take(int fd, char* into, std::size_t room, std::size_t& size, bool& cut, int& error) {
  char scratch[512];
  const bool full = size == room;
  const ssize_t n = full ? ::read(fd, scratch, sizeof scratch) : ::read(fd, into + size, room - size);
  if (n > 0) {
    if (full) cut = true;
    else size += static_cast<std::size_t>(n);
    return true;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  error = n < 0 ? errno : 0;
  return false;
}

// As long as one argument can be (Linux's MAX_ARG_STRLEN), and not on the
// heap, which the program otherwise does not need.
char argument[32 * 4096];

}  // namespace

void run_tool(const char* tool, std::string_view cert, char* out, std::size_t outCapacity, ToolRun& run) {
  // "-cert=" and the text as one argument: a text that began with "-"
  // could not then be read as an option of its own.
  constexpr std::string_view kOption = "-cert=";
  if (kOption.size() + cert.size() + 1 > sizeof argument) {
    run.code = E2BIG;
    run.step = "start";
    return;
  }
  std::memcpy(argument, kOption.data(), kOption.size());
  std::memcpy(argument + kOption.size(), cert.data(), cert.size());
  argument[kOption.size() + cert.size()] = '\0';
  char* argv[] = {const_cast<char*>(tool), argument, nullptr};
  static char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  static char locale[] = "LC_ALL=C";
  char* envp[] = {path, locale, nullptr};

  Pipes pipes;
  if (::pipe2(pipes.out, O_CLOEXEC) != 0 || ::pipe2(pipes.err, O_CLOEXEC) != 0 ||
      (pipes.in = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) < 0) {
    run.code = errno;
    run.step = "set-up";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipes.in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipes.out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipes.err[1], STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The sets by hand: every bit clear for the mask; every bit set for the
  // dispositions, as an ignored signal stays ignored across exec. Unlike
  // sigfillset(), that also takes in the C library's internal signals,
  // which its posix_spawn would otherwise leave ignored.
  sigset_t signals;
  std::memset(&signals, 0, sizeof signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  std::memset(&signals, 0xff, sizeof signals);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t child = -1;
  const int started = ::posix_spawn(&child, tool, &actions, &attributes, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (started != 0) {
    run.code = started;
    run.step = "start";
    return;
  }
  close_end(pipes.out[1]);
  close_end(pipes.err[1]);

  pollfd ends[2] = {{pipes.out[0], POLLIN, 0}, {pipes.err[0], POLLIN, 0}};
  int error = 0;
  while (error == 0 && (ends[0].fd >= 0 || ends[1].fd >= 0)) {
    if (::poll(ends, 2, -1) < 0) {
      if (errno != EINTR) {
        error = errno;
        run.step = "poll";
      }
      continue;
    }
    for (int i = 0; i < 2 && error == 0; ++i) {
      if (ends[i].fd < 0 || ends[i].revents == 0) continue;
      const bool more = i == 0 ? take(ends[i].fd, out, outCapacity, run.outSize, run.outTooLong, error)
                               : take(ends[i].fd, run.err, ToolRun::kErrCapacity, run.errSize, run.errCut, error);
      if (!more) ends[i].fd = -1;  // the Pipes close it
      if (error != 0) run.step = "read";
    }
  }
  // After a failed poll or read the pipes close, and a tool that writes on
  // ends by SIGPIPE.
  for (const int fd : {pipes.out[0], pipes.err[0]}) ::close(fd);
  pipes.out[0] = pipes.err[0] = -1;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno == EINTR) continue;
    if (error == 0) {
      error = errno;
      run.step = "wait";
    }
    break;
  }
  if (error != 0) {
    run.code = error;
    return;
  }
  if (WIFEXITED(status)) {
    run.end = ToolRun::End::exited;
    run.code = WEXITSTATUS(status);
  } else {
    run.end = ToolRun::End::signalled;
    run.code = WTERMSIG(status);
  }
}

}  // namespace sshd_principals
