// SPDX-License-Identifier: Apache-2.0
// What the kernel allows a program's arguments.
#pragma once

#include <cstddef>

namespace cd_posix {

// The longest single argument execve(2) takes, its terminating NUL
// included (Linux's MAX_ARG_STRLEN, 32 pages of 4 KiB whatever the page
// size): a certificate passed as one option is never longer.
inline constexpr std::size_t kMaxArgumentBytes = 32 * 4096;

}  // namespace cd_posix
