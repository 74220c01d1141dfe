// SPDX-License-Identifier: Apache-2.0
// Runs the decoder on a certificate and collects what it says.
#pragma once

#include <cstddef>
#include <string_view>

namespace sshd_principals {

// How long the tool may run. A run takes milliseconds and the tool's own
// waits are bounded (a second at most for another run's hold on the log's
// lock), but a log held under a lease, or a tool stopped by a signal, would
// otherwise hold one of sshd's pre-authentication slots until its
// LoginGraceTime (120 s by default) ends the whole login, and sshd runs the
// command twice a login. Five seconds leaves a loaded machine room and
// keeps a login's two runs far inside that grace time.
inline constexpr int kToolSeconds = 5;

struct ToolRun {
  enum class End {
    exited,
    signalled,
    failed,       // code: errno of the call `step` names
    timed_out,    // still running after kToolSeconds: killed
    interrupted,  // the wrapper got signal `code` (sshd ending the login)
  };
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

// Starts `tool -cert=CERT` directly (no shell, no search) as the leader of
// a process group of its own, with standard input on /dev/null, a fixed
// environment (PATH and LC_ALL), no other open descriptor, no signal
// blocked and none ignored. Collects its standard output into `out` (at
// most `outCapacity` bytes) and its standard error, both at once so that
// neither pipe can fill and stall it, until it ends; what it wrote before
// its end is read then, whoever else still holds the pipes. After
// kToolSeconds, or when SIGTERM, SIGINT or SIGHUP reaches the wrapper, it
// stops waiting. Then, in every case, the tool's group is killed with
// SIGKILL, which ends a stopped process too, and the tool is reaped.
// SIGALRM, its timer, is left blocked.
void run_tool(const char* tool, std::string_view cert, char* out, std::size_t outCapacity, ToolRun& run);

}  // namespace sshd_principals
