// SPDX-License-Identifier: Apache-2.0
// sshd's AuthorizedPrincipalsCommand:
//   sshd-principals ACCOUNT CERT      (sshd_config: ... sshd-principals %u %k)
// Prints those of the certificate's roles that ACCOUNT may log in with: its
// own name and the roles listed in its policy file. sshd lets a certificate
// in when a printed line names one of its principals, so the certificate's
// own principals, printed unfiltered, would open every account.
//
// The decoder, its log, the policy folder and the system log's socket are
// fixed when the program is built (CD_TOOL, CD_LOG, CD_POLICY_DIR,
// CD_SYSTEM_LOG), never taken from the caller.
#include <signal.h>
#include <sys/prctl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "posix/limits.h"
#include "posix/standard_io.h"
#include "sshd/direct_calls.h"
#include "sshd/policy_file.h"
#include "sshd/principals.h"
#include "sshd/reason.h"
#include "sshd/run_tool.h"
#include "sshd/system_log.h"

using namespace sshd_principals;

namespace {

Reason why;

constexpr std::size_t kMaxArgument = cd_posix::kMaxArgumentBytes;

// sshd discards the command's standard error, so the reason goes to the
// system log first (a standard error whose reader has gone would end the
// run by SIGPIPE), sanitised; nothing ever goes to standard output. The
// system log may lose it, never delay it.
[[noreturn]] void fail(int status) {
  why.sanitise();
  const std::string_view text = why.text();
  constexpr std::string_view kName = "sshd-principals: ";
  char line[kName.size() + Reason::kCapacity + 1];
  std::memcpy(line, kName.data(), kName.size());
  std::memcpy(line + kName.size(), text.data(), text.size());
  line[kName.size() + text.size()] = '\n';
  send_to_system_log(CD_SYSTEM_LOG, LOG_AUTH | LOG_WARNING, "certificate-decoder", {line, kName.size() + text.size()});
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, line, kName.size() + text.size() + 1);
  _exit(status);
}

void tool_failed(const ToolRun& run) {
  switch (run.end) {
    case ToolRun::End::failed:
      why.add("cannot run " CD_TOOL " (").add(run.step).add(")").add(": ").add(std::strerror(run.code));
      return;
    case ToolRun::End::signalled:
      why.add("certificate_decoder ended by signal ").add_number(static_cast<unsigned>(run.code));
      return;
    case ToolRun::End::timed_out:
      why.add("certificate_decoder did not finish within ").add_number(kToolSeconds).add(" seconds: killed");
      return;
    case ToolRun::End::interrupted:
      why.add("signal ").add_number(static_cast<unsigned>(run.code)).add(" before certificate_decoder finished: killed");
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
  // Not dumpable: the package's account, which the wrapper runs as, could
  // otherwise ptrace it or read its memory and decide the login. The flag
  // belongs to this program image: exec gives the tool's image the
  // ordinary state again.
  const int dumpableError = direct::prctl(PR_SET_DUMPABLE, 0) == 0 ? 0 : errno;
  // A closed one would be handed out to a pipe or the policy file.
  if (!cd_posix::fill_standard_descriptors()) _exit(1);
  if (dumpableError != 0) {
    why.add("cannot make the process undumpable: ").add(std::strerror(dumpableError));
    fail(1);
  }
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
  if (const int code = cd_posix::write_fully(STDOUT_FILENO, out, kept); code != 0) {
    why.add("cannot print the roles: ").add(std::strerror(code));
    fail(1);
  }
  return 0;
}
