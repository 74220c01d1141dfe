// SPDX-License-Identifier: Apache-2.0
// sshd's AuthorizedPrincipalsCommand:
//   sshd-principals ACCOUNT CERT      (sshd_config: ... sshd-principals %u %k)
// Prints those of the certificate's roles that ACCOUNT may log in with: its
// own name and the roles listed in its policy file. sshd lets a certificate
// in when a printed line names one of its principals, so the certificate's
// own principals, printed unfiltered, would open every account.
//
// The decoder, its log and the policy folder are fixed when the program is
// built (CD_TOOL, CD_LOG, CD_POLICY_DIR), never taken from the caller.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "sshd/policy_file.h"
#include "sshd/principals.h"
#include "sshd/reason.h"
#include "sshd/run_tool.h"

using namespace sshd_principals;

namespace {

Reason why;

// The longest argument Linux passes (MAX_ARG_STRLEN): the certificate text
// is at most that.
constexpr std::size_t kMaxArgument = 32 * 4096;

// sshd discards the command's standard error, so the reason goes to the
// system log first (a standard error whose reader has gone would end the
// run by SIGPIPE), sanitised; nothing ever goes to standard output.
[[noreturn]] void fail(int status) {
  why.sanitise();
  const std::string_view text = why.text();
  constexpr std::string_view kName = "sshd-principals: ";
  char line[kName.size() + Reason::kCapacity + 1];
  std::memcpy(line, kName.data(), kName.size());
  std::memcpy(line + kName.size(), text.data(), text.size());
  line[kName.size() + text.size()] = '\n';
  openlog("certificate-decoder", 0, LOG_AUTH);
  syslog(LOG_AUTH | LOG_WARNING, "%.*s", static_cast<int>(kName.size() + text.size()), line);
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, line, kName.size() + text.size() + 1);
  _exit(status);
}

// A standard descriptor the caller closed would be handed out to a pipe or
// the policy file: each closed one gets /dev/null.
void fill_standard_descriptors() {
  pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  if (::poll(standard, 3, 0) < 0) _exit(1);
  for (int fd = 0; fd < 3; ++fd) {
    if ((standard[fd].revents & POLLNVAL) == 0) continue;
    if (::open("/dev/null", O_RDWR) != fd) _exit(1);
  }
}

// All of `bytes` to standard output, waiting while a non-blocking one is
// full; false on any failure.
bool write_output(const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes, size);
    if (n > 0) {
      bytes += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return false;
    pollfd ready{STDOUT_FILENO, POLLOUT, 0};
    if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
  }
  return true;
}

void tool_failed(const ToolRun& run) {
  switch (run.end) {
    case ToolRun::End::failed:
      why.add("cannot run " CD_TOOL " (").add(run.step).add(")").add(": ").add(std::strerror(run.code));
      return;
    case ToolRun::End::signalled:
      why.add("certificate_decoder ended by signal ").add_number(static_cast<unsigned>(run.code));
      return;
    case ToolRun::End::exited:
      break;
  }
  why.add("certificate_decoder exited ").add_number(static_cast<unsigned>(run.code)).add(": ");
  // The decoder writes to standard error only when its log cannot be
  // opened; otherwise its reason is the log's last line.
  std::string_view err(run.err, run.errSize);
  while (!err.empty() && err.back() == '\n') err.remove_suffix(1);
  if (err.empty()) {
    why.add("the reason is the last line of " CD_LOG);
    return;
  }
  why.add(err);
  if (run.errCut) why.add("...");
}

}  // namespace

int main(int argc, char** argv) {
  fill_standard_descriptors();
  // With SIGCHLD ignored, the decoder's end would never be seen.
  ::signal(SIGCHLD, SIG_DFL);

  if (argc != 3) {
    why.add("usage: sshd-principals ACCOUNT CERT");
    fail(2);
  }
  const std::string_view account = argv[1];
  const std::string_view cert = argv[2];
  if (const std::string_view fault = account_name_fault(account); !fault.empty()) {
    why.add("refusing account name '").add(account).add("': ").add(fault);
    fail(2);
  }
  why.add("account '").add(account).add("': ");
  const std::size_t prefix = why.size();

  Policy policy;
  if (read_policy(CD_POLICY_DIR, account, policy, why) == PolicyRead::refused) fail(1);
  why.cut(prefix);

  // Each printed principal took its length and four bytes more in the
  // certificate, whose base64 text is longer still; one byte more for a
  // last line's feed.
  static char out[kMaxArgument + 2];
  const std::size_t room = cert.size() < kMaxArgument ? cert.size() + 1 : kMaxArgument;
  ToolRun run;
  run_tool(CD_TOOL, cert, out, room, run);
  if (run.end != ToolRun::End::exited || run.code != 0) {
    tool_failed(run);
    fail(1);
  }
  if (run.outTooLong) {
    why.add("certificate_decoder printed more than its certificate holds");
    fail(1);
  }
  const std::size_t kept = keep_allowed(out, run.outSize, account, policy.roles);
  if (!write_output(out, kept)) {
    why.add("cannot print the roles: ").add(std::strerror(errno));
    fail(1);
  }
  return 0;
}
