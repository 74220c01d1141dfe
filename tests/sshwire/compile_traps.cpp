// SPDX-License-Identifier: Apache-2.0
// Compiled, never run, by check_compile_traps.cmake: with CORRECT, the forms
// to use, which must compile without a warning; with one TRAP_* defined, a
// call that must not compile.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sshwire/sshwire.h"

std::size_t use(std::string_view text);

std::size_t use(std::string_view text) {
  std::size_t sum = 0;
#if defined(CORRECT)
  // The owner of the bytes is named, then viewed.
  auto bytes = sshwire::base64_decode(text);
  if (!bytes) return 0;
  auto key = sshwire::parse_public_key(bytes.value());
  if (!key) return 0;
  sum += key.value().algorithm.size();
  sshwire::Cursor cursor(bytes.value());
  std::uint32_t n = 0;
  if (cursor.read_u32(n)) sum += n;
  const std::string owned(text);
  sum += sshwire::as_bytes(owned).size() + sshwire::as_text(bytes.value()).size();
  // A temporary Result gives its value away: nothing here views into it.
  const sshwire::ByteBuffer taken = sshwire::base64_decode(text).value();
  sum += taken.size() + sshwire::base64_decode(text).error().size();
#elif defined(TRAP_ONE_LINER)
  auto key = sshwire::parse_public_key(sshwire::base64_decode(text).value());
  sum += key.ok();
#elif defined(TRAP_VECTOR)
  auto key = sshwire::parse_public_key(std::vector<std::uint8_t>(text.begin(), text.end()));
  sum += key.ok();
#elif defined(TRAP_CURSOR)
  sshwire::Cursor cursor(sshwire::base64_decode(text).value());
  sum += cursor.remaining();
#elif defined(TRAP_AS_TEXT)
  const std::string_view seen = sshwire::as_text(sshwire::base64_decode(text).value());
  sum += seen.size();
#elif defined(TRAP_AS_BYTES)
  const sshwire::Bytes seen = sshwire::as_bytes(std::string(text));
  sum += seen.size();
#elif defined(TRAP_DROPPED_READ)
  sshwire::Cursor cursor(sshwire::as_bytes(text));
  std::uint32_t n = 0;
  cursor.read_u32(n);
  sum += n;
#elif defined(TRAP_DROPPED_DECODE)
  sshwire::base64_decode(text);
#elif defined(TRAP_DROPPED_POINT_CHECK)
  sshwire::is_valid_point(sshwire::Curve::P256, sshwire::as_bytes(text));
#else
#error "define CORRECT or one TRAP_*"
#endif
  return sum;
}
