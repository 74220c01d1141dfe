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

// `text` and a line feed, the same way, in one writev(2) while the
// descriptor takes them whole: the line needs no buffer of its own. Inline,
// as it runs once per printed principal: its two pieces then live in the
// caller's frame, whose stack guard is set and checked once for the whole
// list instead of once a line.
inline void write_output_line(std::string_view text) {
  iovec pieces[2] = {{const_cast<char*>(text.data()), text.size()}, {&outputLineFeed, 1}};
  const ssize_t written = ::writev(STDOUT_FILENO, pieces, 2);
  if (written != static_cast<ssize_t>(text.size() + 1)) finish_output_line(text, written);
}

}  // namespace certificate_decoder
