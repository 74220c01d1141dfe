// SPDX-License-Identifier: Apache-2.0
#include "certificate_decoder/process_setup.h"

#include <signal.h>
#include <unistd.h>

#include <new>

#include "certificate_decoder/log_file.h"
#include "posix/standard_io.h"

namespace certificate_decoder {

void set_up_process() {
  // A closed one would be handed out to the log file, and what is meant for
  // standard output would land in the log.
  if (!cd_posix::fill_standard_descriptors()) _exit(1);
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
}

}  // namespace certificate_decoder
