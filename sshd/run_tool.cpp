// SPDX-License-Identifier: Apache-2.0
#include "sshd/run_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "posix/limits.h"
#include "sshd/direct_calls.h"

namespace sshd_principals {

namespace {

// The run's descriptors, closed at its end; then the signal mask from
// before it, with SIGALRM held still: a limit that struck after the wait
// would otherwise end the program. A SIGTERM held during the run acts then.
struct Descriptors {
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  int in = -1;
  int signals = -1;
  const direct::Signals* restore = nullptr;
  ~Descriptors() {
    for (const int fd : {out[0], out[1], err[0], err[1], in, signals})
      if (fd >= 0) ::close(fd);
    if (restore == nullptr) return;
    direct::Signals mask = *restore;
    mask.add(SIGALRM);
    direct::sigprocmask(SIG_SETMASK, &mask, nullptr);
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

// Whether the tool has ended, without reaping it: until it is reaped its
// process group keeps its number, so the group can still be killed
// without the number having gone to another.
bool has_ended(pid_t child) {
  siginfo_t info;
  info.si_pid = 0;
  return direct::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == child;
}

// The time limit, as a SIGALRM; none when `seconds` is 0.
void set_alarm(int seconds) {
  itimerval limit{};
  limit.it_value.tv_sec = seconds;
  direct::setitimer(ITIMER_REAL, &limit);
}

// As long as one argument can be, and not on the heap, which the program
// otherwise does not need.
char argument[cd_posix::kMaxArgumentBytes];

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

  // The tool's end, the time limit and sshd's signals arrive as reads of
  // one descriptor, beside the pipes, with no handler to run in between;
  // the spawned tool starts with nothing blocked and no timer.
  direct::Signals watched, before;
  for (const int sig : {SIGCHLD, SIGALRM, SIGTERM, SIGINT, SIGHUP}) watched.add(sig);
  direct::sigprocmask(SIG_BLOCK, &watched, &before);

  Descriptors fds;
  fds.restore = &before;
  if (::pipe2(fds.out, O_CLOEXEC) != 0 || ::pipe2(fds.err, O_CLOEXEC) != 0 ||
      (fds.in = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) < 0 ||
      (fds.signals = direct::signalfd(watched, SFD_CLOEXEC | SFD_NONBLOCK)) < 0) {
    run.code = errno;
    run.step = "set-up";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds.in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds.out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds.err[1], STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The sets by hand: every bit clear for the mask; every bit set for the
  // dispositions, as an ignored signal stays ignored across exec. Unlike
  // sigfillset(), that also takes in the C library's internal signals,
  // which its posix_spawn would otherwise leave ignored. Not only the
  // signals sigaction() reports as changed: for each signal outside the set
  // the C library's posix_spawn asks the kernel and then sets it all the
  // same, so a smaller set adds calls in the child and the asking in this
  // process besides.
  sigset_t signals;
  std::memset(&signals, 0, sizeof signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  std::memset(&signals, 0xff, sizeof signals);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  // A group of its own, so that whatever it starts can be killed with it;
  // the wrapper's group is sshd's.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t child = -1;
  const int started = ::posix_spawn(&child, tool, &actions, &attributes, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (started != 0) {
    run.code = started;
    run.step = "start";
    return;
  }
  set_alarm(kToolSeconds);
  close_end(fds.out[1]);
  close_end(fds.err[1]);

  pollfd ends[3] = {{fds.out[0], POLLIN, 0}, {fds.err[0], POLLIN, 0}, {fds.signals, POLLIN, 0}};
  int error = 0;
  bool ended = false;
  int interruption = 0;
  // Until the tool has ended and both pipes are closed; once it has ended,
  // only while the pipes have bytes, as a child it left may hold them open.
  while (!ended || ends[0].fd >= 0 || ends[1].fd >= 0) {
    const int ready = ::poll(ends, 3, ended ? 0 : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      error = errno;
      run.step = "poll";
      break;
    }
    if (ready == 0) break;
    for (int i = 0; i < 2 && error == 0; ++i) {
      if (ends[i].fd < 0 || ends[i].revents == 0) continue;
      const bool more = i == 0 ? take(ends[i].fd, out, outCapacity, run.outSize, run.outTooLong, error)
                               : take(ends[i].fd, run.err, ToolRun::kErrCapacity, run.errSize, run.errCut, error);
      if (!more) ends[i].fd = -1;  // the Descriptors close it
      if (error != 0) run.step = "read";
    }
    if (error != 0) break;
    if (ends[2].revents != 0) {
      signalfd_siginfo got[4];
      ssize_t n;
      while ((n = ::read(fds.signals, got, sizeof got)) > 0) {
        for (std::size_t k = 0; k < static_cast<std::size_t>(n) / sizeof got[0]; ++k) {
          if (got[k].ssi_signo == SIGALRM) run.end = ToolRun::End::timed_out;
          else if (got[k].ssi_signo != SIGCHLD) interruption = static_cast<int>(got[k].ssi_signo);
        }
      }
      if (interruption != 0) run.end = ToolRun::End::interrupted;
      if (run.end != ToolRun::End::failed) break;
      ended = ended || has_ended(child);
    }
  }
  // Closed pipes end a tool that goes on writing by SIGPIPE; the group's
  // SIGKILL ends what is left, stopped or not, before the tool is reaped.
  set_alarm(0);
  close_end(fds.out[0]);
  close_end(fds.err[0]);
  direct::kill(-child, SIGKILL);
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
    run.end = ToolRun::End::failed;
    run.code = error;
    return;
  }
  if (run.end == ToolRun::End::timed_out) return;
  if (run.end == ToolRun::End::interrupted) {
    run.code = interruption;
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
