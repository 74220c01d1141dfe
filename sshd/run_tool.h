// SPDX-License-Identifier: Apache-2.0
// Runs the decoder on a certificate and collects what it says.
#pragma once

#include <cstddef>
#include <string_view>

namespace sshd_principals {

struct ToolRun {
  enum class End { exited, signalled, failed };
  End end = End::failed;
  int code = 0;              // the exit status, the signal, or failed's errno
  const char* step = "";     // failed: the call that did
  std::size_t outSize = 0;   // bytes of standard output kept
  bool outTooLong = false;   // it printed more than the room given
  static constexpr std::size_t kErrCapacity = 1024;
  char err[kErrCapacity];    // the start of its standard error
  std::size_t errSize = 0;
  bool errCut = false;       // standard error went on past err
};

// Starts `tool -cert=CERT` directly (no shell, no search), with standard
// input on /dev/null, a fixed environment (PATH and LC_ALL), no other open
// descriptor and every signal at its default, unmasked. Collects its
// standard output into `out` (at most `outCapacity` bytes) and its
// standard error, both at once so that neither pipe can fill and stall it,
// and waits for its end.
void run_tool(const char* tool, std::string_view cert, char* out, std::size_t outCapacity, ToolRun& run);

}  // namespace sshd_principals
