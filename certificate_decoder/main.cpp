// SPDX-License-Identifier: Apache-2.0
// certificate_decoder: reports one field of an OpenSSH certificate given as
// base64 text, and appends a record of the run to its log file.
#include <unistd.h>

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "certificate_decoder/decode.h"
#include "certificate_decoder/field_output.h"
#include "certificate_decoder/local_time.h"
#include "certificate_decoder/log_file.h"
#include "certificate_decoder/process_setup.h"
#include "certificate_decoder/sandbox.h"
#include "certificate_decoder/settings.h"
#include "certificate_decoder/standard_output.h"

using namespace certificate_decoder;

namespace {

// What the run holds from start to end: its log, and the argument views
// beyond what main's own array holds. Its address reaches the log's
// callers (use_as_run_log), so that a fatal line's _exit leaves the views
// reachable rather than looking leaked to a leak checker.
struct Run {
  // The run never starts a thread.
  Log log{Log::Threads::One};
  std::unique_ptr<std::string_view[]> longArguments;
};

}  // namespace

int main(int argc, char** argv) {
  Run run;
  use_as_run_log(run.log);
  set_up_process();

  // Started with no argument vector at all: a name for the usage text, and
  // otherwise a run with no arguments.
  const bool named = argc > 0 && argv[0] != nullptr;
  const std::string_view invocationName = named ? argv[0] : "certificate_decoder";
  // Views of the arguments, on the stack for any usual command line: no
  // allocation for them.
  const std::size_t count = named && argc > 1 ? static_cast<std::size_t>(argc - 1) : 0;
  std::string_view shortArguments[8];
  std::string_view* views = shortArguments;
  if (count > std::size(shortArguments)) {
    run.longArguments = std::make_unique_for_overwrite<std::string_view[]>(count);
    views = run.longArguments.get();
  }
  for (std::size_t i = 0; i < count; ++i) views[i] = argv[i + 1];
  const std::span<const std::string_view> arguments(views, count);

  const CommandLine commandLine = read_command_line(invocationName, arguments);
  if (!commandLine.run) {
    write_all(STDERR_FILENO, commandLine.diagnostics);
    return 2;
  }
  const Settings& settings = commandLine.settings;

  load_time_zone();
  run.log.open(settings.logFolderPath, settings.logFileName);
  // Everything that opens or looks up a file is done: what reads the
  // certificate runs with the least the rest of the run needs.
  enter_sandbox();
  const sshwire::SshCertificate& certificate = decode_certificate(settings.encodedCertificate);
  print_field(certificate, settings.returnOutput, settings.defaultRoleName);
  run.log.close();
  // Nothing is buffered and the system takes back the rest: exit-time
  // destructors would only cost time.
  _exit(0);
}
