// SPDX-License-Identifier: Apache-2.0
#include "sshwire/result.h"

#include <sys/uio.h>

#include <cstdlib>

namespace sshwire::detail {

// One writev, as the texts may hold any byte and the message must not
// depend on stdio's buffers; best effort, as the process ends next.
void misuse(std::string_view what, std::string_view text) noexcept {
  char line_feed = '\n';
  iovec parts[] = {{const_cast<char*>(what.data()), what.size()},
                   {const_cast<char*>(text.data()), text.size()},
                   {&line_feed, 1}};
  (void)!writev(2, parts, 3);
  std::abort();
}

}  // namespace sshwire::detail
