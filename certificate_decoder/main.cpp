// SPDX-License-Identifier: Apache-2.0
// certificate_decoder: reports one field of an OpenSSH certificate given as
// base64 text, and appends a record of the run to its log file.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <new>
#include <string_view>
#include <vector>

#include "certificate_decoder/decode.h"
#include "certificate_decoder/field_output.h"
#include "certificate_decoder/log_file.h"
#include "certificate_decoder/settings.h"

using namespace certificate_decoder;

namespace {

// A standard descriptor the caller closed would be handed out to the log
// file, and what is meant for standard output would land in the log: each
// closed one gets /dev/null. Opens fill the lowest free descriptor, so in
// ascending order each lands where it belongs.
void fill_standard_descriptors() {
  pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  if (::poll(standard, 3, 0) < 0) _exit(1);
  for (int fd = 0; fd < 3; ++fd) {
    if ((standard[fd].revents & POLLNVAL) == 0) continue;
    if (::open("/dev/null", O_RDWR) != fd) _exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  fill_standard_descriptors();
  std::set_new_handler(fatal_out_of_memory);

  // A closed reader must end the run by the signal, whatever disposition or
  // mask the parent left us with.
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  ::sigprocmask(SIG_UNBLOCK, &pipeOnly, nullptr);
  // A log at the file-size limit must lose its line like any failed write,
  // not kill the run.
  ::signal(SIGXFSZ, SIG_IGN);

  // Started with no argument vector at all: a name for the usage text, and
  // otherwise a run with no arguments.
  const bool named = argc > 0 && argv[0] != nullptr;
  const std::string_view invocationName = named ? argv[0] : "certificate_decoder";
  // Static, so that a fatal line's _exit leaves it reachable rather than
  // looking leaked to a leak checker.
  static std::vector<std::string_view> arguments;
  if (named) arguments.assign(argv + 1, argv + argc);

  const CommandLine commandLine = read_command_line(invocationName, arguments);
  if (!commandLine.run) {
    write_all(STDERR_FILENO, commandLine.diagnostics);
    return 2;
  }
  const Settings& settings = commandLine.settings;

  load_time_zone();
  open_log(settings.logFolderPath, settings.logFileName);
  const sshwire::SshCertificate& certificate = decode_certificate(settings.encodedCertificate);
  print_field(certificate, settings.returnOutput, settings.defaultRoleName);
  close_log();
  // Nothing is buffered and the system takes back the rest: exit-time
  // destructors would only cost time.
  _exit(0);
}
