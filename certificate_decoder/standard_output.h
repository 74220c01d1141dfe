// SPDX-License-Identifier: Apache-2.0
// Writes to standard output and standard error.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <string_view>

namespace certificate_decoder {

// Hands all of `bytes` to `fd`, continuing short writes; stops at the first
// error, which is not reported.
void write_all(int fd, std::string_view bytes);

// Hands all of `bytes` to standard output in one write request, continuing
// short writes and waiting (poll) while a non-blocking descriptor is full.
// A broken pipe ends the process by SIGPIPE; any other failure is the fatal
// line "Error writing to standard output: <description>".
void write_output(std::string_view bytes);

// What ends a printed line, as a writev piece (which wants a non-const
// address).
inline char outputLineFeed = '\n';

// The rest of a line that one writev(2) did not take whole: `written` bytes
// of it went (none when 0 or below, a failed call).
void finish_output_line(std::string_view text, ssize_t written);

// Lines of text, each with a line feed, the same way, in one writev(2)
// while the descriptor takes them whole: a line needs no buffer of its own.
// Inline, as it runs once per printed principal: its two pieces then live in
// the caller's frame, whose stack guard is set and checked once for the
// whole list instead of once a line, and the line feed's piece is set once,
// as writev leaves its pieces as they are.
class OutputLines {
 public:
  void write(std::string_view text) {
    pieces_[0] = {const_cast<char*>(text.data()), text.size()};
    const ssize_t written = ::writev(STDOUT_FILENO, pieces_, 2);
    if (written != static_cast<ssize_t>(text.size() + 1)) finish_output_line(text, written);
  }

 private:
  iovec pieces_[2] = {{nullptr, 0}, {&outputLineFeed, 1}};
};

}  // namespace certificate_decoder
