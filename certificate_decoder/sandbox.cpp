// SPDX-License-Identifier: Apache-2.0
#include "certificate_decoder/sandbox.h"

#include <sys/prctl.h>

#include "certificate_decoder/sandbox_filter.h"

#ifndef CD_SANDBOX
#define CD_SANDBOX 1
#endif

namespace certificate_decoder {

namespace {

// Both steps; the filter only when `install`, so that a run under valgrind
// still pays for everything up to that call.
bool sandbox(bool install) {
#ifdef CD_SANDBOX_ARCH
  // The kernel takes a filter from an unprivileged process only under
  // no_new_privs.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1UL, 0UL, 0UL, 0UL) != 0) return false;
  sock_fprog program{cd_sandbox_length, const_cast<sock_filter*>(cd_sandbox_program)};
  if (!install) return false;
  return ::prctl(PR_SET_SECCOMP, static_cast<unsigned long>(SECCOMP_MODE_FILTER), &program, 0UL, 0UL) == 0;
#else
  (void)install;
  return false;
#endif
}

}  // namespace

bool enter_sandbox() {
  if (!CD_SANDBOX) return false;
  return sandbox(!CD_UNDER_VALGRIND());
}

bool apply_sandbox() { return sandbox(true); }

}  // namespace certificate_decoder
