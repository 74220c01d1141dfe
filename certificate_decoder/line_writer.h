// SPDX-License-Identifier: Apache-2.0
// One log line into its destination: the log's lock, its torn tail, a
// FIFO's room, and every blockable signal held off meanwhile.
#pragma once

#include <sys/uio.h>

namespace certificate_decoder {

// What the log is, which decides how a line goes into it.
enum class LogKind { Stream, File, Fifo };

// Where a line goes, and what the run learnt about it: whether a holder of
// the log's lock outlasted the bound once, after which the run's later
// lines do not wait again.
struct LineTarget {
  int fd;
  LogKind kind;
  bool lockAbandoned = false;
};

// Hands one line to `target` in one write request. `pieces[0]` is a line
// feed that goes first only after a torn tail; the line is `pieces[1]` on.
// Into a regular file under its flock (waited for a second at most); into a
// FIFO only when the line goes whole; short writes continued, errors
// ignored.
void deliver_line(LineTarget& target, iovec* pieces, int count);

// Sleeps `pause` nanoseconds and returns the next, longer pause, at most
// `longest`.
long pause_for(long pause, long longest);

// Nanoseconds on the monotonic clock since `start`, which it read.
long nanoseconds_since(const struct timespec& start);

}  // namespace certificate_decoder
