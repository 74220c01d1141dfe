// SPDX-License-Identifier: Apache-2.0
#include "certificate_decoder/line_writer.h"

#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>

#include "certificate_decoder/rare_calls.h"

namespace certificate_decoder {

namespace {

// How long a line waits for another process's hold on the log's lock; past
// it the line is written without the lock, so no process can stop logins.
constexpr long kLockWaitNanoseconds = 1'000'000'000;

// An exclusive flock of the log, waited for up to the bound; false when the
// line goes without it (the bound passed, or the file system has no locks).
// Every run holds it while it looks at the last byte and writes its line,
// so a tail without a line feed is always a torn line, never one that
// another run is still appending.
bool lock_log(LineTarget& target) {
  if (target.lockAbandoned) return false;
  if (::flock(target.fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK) return false;
  timespec start{};
  rare::clock_gettime(CLOCK_MONOTONIC, &start);
  // Holders keep it for one write: short pauses first.
  long pause = 20'000;
  for (;;) {
    pause = pause_for(pause, 10'000'000);
    if (::flock(target.fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK) return false;
    if (nanoseconds_since(start) >= kLockWaitNanoseconds) {
      target.lockAbandoned = true;
      return false;
    }
  }
}

// The file's last byte is there and is not a line feed: an earlier line
// was cut (a full disk, the size limit, a killed run).
bool ends_torn(int fd) {
  struct stat info;  // read only where fstat filled it
  if (::fstat(fd, &info) != 0 || info.st_size == 0) return false;
  char last = '\n';
  return ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n';
}

std::size_t total_size(const iovec* pieces, int count) {
  std::size_t total = 0;
  for (int i = 0; i < count; ++i) total += pieces[i].iov_len;
  return total;
}

// Hands the pieces to `fd` in one write request, continuing a short write
// with what is left; stops at the first error, which is not reported.
void write_pieces(int fd, iovec* pieces, int count) {
  while (count > 0) {
    const ssize_t n = ::writev(fd, pieces, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    auto written = static_cast<std::size_t>(n);
    while (count > 0 && written >= pieces->iov_len) {
      written -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<char*>(pieces->iov_base) + written;
      pieces->iov_len -= written;
    }
  }
}

}  // namespace

long nanoseconds_since(const timespec& start) {
  timespec now{};
  rare::clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1'000'000'000L + (now.tv_nsec - start.tv_nsec);
}

long pause_for(long pause, long longest) {
  const timespec interval{0, pause};
  rare::nanosleep(&interval, nullptr);
  return pause * 2 < longest ? pause * 2 : longest;
}

void deliver_line(LineTarget& target, iovec* pieces, int count) {
  // Every blockable signal waits until the line is whole, so that a line
  // once started is never torn by one; the caller's mask is restored after.
  // The system call itself: the C library's sigprocmask leaves out the two
  // signals it keeps for its threads, and either would end this process.
  std::uint64_t all = ~std::uint64_t{0}, previous = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_BLOCK, &all, &previous, sizeof all);
  const int fd = target.fd;
  switch (target.kind) {
    case LogKind::Stream:
      write_pieces(fd, pieces + 1, count - 1);
      break;
    case LogKind::File: {
      const bool locked = lock_log(target);
      if (ends_torn(fd))
        write_pieces(fd, pieces, count);
      else
        write_pieces(fd, pieces + 1, count - 1);
      if (locked) ::flock(fd, LOCK_UN);
      break;
    }
    case LogKind::Fifo:
      // One non-blocking write of at most PIPE_BUF bytes goes into a pipe
      // whole, or not at all when there is no room; a longer one can be
      // cut, with another run's line glued to its piece, so it is not
      // written. Nothing is continued either.
      if (total_size(pieces + 1, count - 1) <= PIPE_BUF) {
        const ssize_t ignored = ::writev(fd, pieces + 1, count - 1);
        (void)ignored;
      }
      break;
  }
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &previous, nullptr, sizeof previous);
}

}  // namespace certificate_decoder
