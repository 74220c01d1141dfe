// SPDX-License-Identifier: Apache-2.0
// Standard descriptors and whole writes, as a program in a login path needs
// them whatever state its caller left it in.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace cd_posix {

// Opens /dev/null onto each of descriptors 0, 1 and 2 that is closed: a
// closed one would be handed out to the next file or pipe the program
// opens, which would then take in what is meant for standard output or
// error. False when that fails; the program cannot then run safely.
bool fill_standard_descriptors();

// After a write to `fd` that took nothing (`n`, its result, 0 or below):
// 0 when the write is to be made again (it was interrupted, or `fd` is a
// full non-blocking descriptor, which poll waits on until it takes more),
// otherwise the error that ends the writing (EIO for a write that took no
// byte and gave no error).
int write_stalled(int fd, ssize_t n);

// Hands all `size` bytes at `bytes` to `fd`, continuing short writes and
// waiting as write_stalled() does. 0, or the error that stopped it.
int write_fully(int fd, const char* bytes, std::size_t size);

}  // namespace cd_posix
