// SPDX-License-Identifier: Apache-2.0
#include "certificate_decoder/process_setup.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <new>

#include "certificate_decoder/log_file.h"

namespace certificate_decoder {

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

void set_up_process() {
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
}

}  // namespace certificate_decoder
