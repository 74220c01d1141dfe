// SPDX-License-Identifier: Apache-2.0
#include "certificate_decoder/standard_output.h"

#include <unistd.h>

#include <cerrno>

#include "certificate_decoder/log_failures.h"
#include "certificate_decoder/log_file.h"
#include "posix/standard_io.h"

namespace certificate_decoder {

namespace {

[[noreturn]] void output_failed(int code) {
  fatal_line("Error writing to standard output: " + error_description(code));
}

// After a write to standard output that took nothing: returns to retry an
// interrupted call or, once it drains, a full non-blocking descriptor;
// anything else is fatal.
void output_stalled(ssize_t n) {
  if (const int code = cd_posix::write_stalled(STDOUT_FILENO, n); code != 0) output_failed(code);
}

}  // namespace

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (n == 0) return;  // nothing taken: retrying would spin
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void write_output(std::string_view bytes) {
  // Exit status 0 promises the caller its whole field, so a write that does
  // not take every byte fails the run instead of being ignored.
  if (const int code = cd_posix::write_fully(STDOUT_FILENO, bytes.data(), bytes.size()); code != 0)
    output_failed(code);
}

void finish_output_line(std::string_view text, ssize_t written) {
  if (written <= 0) {
    output_stalled(written);
    written = 0;
  }
  // Whatever a short or stalled call left is finished by plain writes.
  const auto done = static_cast<std::size_t>(written);
  if (done > text.size()) return;
  write_output(text.substr(done));
  write_output("\n");
}

}  // namespace certificate_decoder
