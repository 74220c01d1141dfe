// SPDX-License-Identifier: Apache-2.0
// The seccomp sandbox a run enters once its log is open: from then on the
// process can write to the descriptors it has, manage its memory, mask
// signals, read the clock, wait, close and exit, and nothing else.
#pragma once

namespace certificate_decoder {

// Sets no_new_privs and installs the filter of sandbox_filter.h, unless the
// build leaves the sandbox out (CD_SANDBOX=OFF, the sanitizer build) or
// valgrind runs the process, where it stops short of the installing call.
// A kernel or emulator that refuses either step leaves the run unsandboxed:
// a login never fails for that. Returns whether the filter is in force.
bool enter_sandbox();

// The same two steps whatever the build and the caller: for tests, which
// call it in a child of their own.
bool apply_sandbox();

}  // namespace certificate_decoder
