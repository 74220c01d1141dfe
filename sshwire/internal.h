// SPDX-License-Identifier: Apache-2.0
// Not installed: the base64 decoder with its fast path chosen by the
// caller, so that tests and fuzzing hold each path against a plain reading;
// and the table of algorithm names, which the key-line reader shares.
#pragma once

#include <string_view>

#include "sshwire/sshwire.h"

namespace sshwire::internal {

enum class Base64Path {
  Portable,  // blocks of eight characters in plain C++; every machine
  Vector,    // blocks of 32 with AVX2, where the machine has it
};

// False for Vector where the machine or the build lacks it.
[[nodiscard]] bool base64_path_available(Base64Path path);

// base64_decode with `path` (Portable where Vector is not available).
[[nodiscard]] Result<ByteBuffer> base64_decode(std::string_view text, Base64Path path);

// True for the sixteen algorithm names parse_public_key reads.
[[nodiscard]] bool is_algorithm_name(std::string_view name);

}  // namespace sshwire::internal
