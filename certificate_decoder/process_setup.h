// SPDX-License-Identifier: Apache-2.0
// What the process needs in place before the run starts, whatever state its
// parent left it in.
#pragma once

namespace certificate_decoder {

// Opens /dev/null onto each closed standard descriptor (or ends the process
// with status 1), restores the default SIGPIPE and unblocks it, ignores
// SIGXFSZ, and makes fatal_out_of_memory the new-handler.
void set_up_process();

}  // namespace certificate_decoder
