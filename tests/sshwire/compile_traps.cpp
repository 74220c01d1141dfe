// SPDX-License-Identifier: Apache-2.0
// Compiled, never run, by check_compile_traps.cmake: with CORRECT, the forms
// to use, which must compile without a warning; with one TRAP_* defined, a
// call that must not compile. The first four traps are the natural ways of
// keeping a key past its bytes.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sshwire/sshwire.h"

std::size_t use(std::string_view text);

#if defined(CORRECT)
// The helper everyone writes, on the owning type: the bytes travel with the key.
sshwire::Result<sshwire::DecodedKey> load(std::string_view text) {
  auto bytes = sshwire::base64_decode(text);
  if (!bytes) return sshwire::Result<sshwire::DecodedKey>::failure(bytes.code(), bytes.error());
  return sshwire::read_public_key(std::move(bytes).value());
}
#elif defined(TRAP_HELPER)
sshwire::Result<sshwire::SshPublicKey> load(std::string_view text) {
  auto bytes = sshwire::base64_decode(text);
  if (!bytes) return sshwire::Result<sshwire::SshPublicKey>::failure(bytes.code(), bytes.error());
  return sshwire::parse_public_key(bytes.value());
}
#endif

std::size_t use(std::string_view text) {
  std::size_t sum = 0;
#if defined(CORRECT)
  auto loaded = load(text);
  if (loaded && loaded.value().certificate() != nullptr) sum += loaded.value().certificate()->KeyId.size();
  auto decoded = sshwire::decode_public_key(text);
  if (!decoded) return 0;
  std::vector<sshwire::DecodedKey> keys;
  keys.push_back(std::move(decoded).value());
  sum += keys[0].key().algorithm.size() + keys[0].bytes().size();
  // The borrowing form, with the owner named and the view asked for.
  auto bytes = sshwire::base64_decode(text);
  if (!bytes) return 0;
  auto key = sshwire::parse_public_key(bytes.value().view());
  if (!key) return 0;
  sum += key.value().algorithm.size();
  const sshwire::Bytes seen = bytes.value();
  sshwire::Cursor cursor(bytes.value());
  std::uint32_t n = 0;
  if (cursor.read_u32(n)) sum += n + seen.size();
  const std::string owned(text);
  sum += sshwire::as_bytes(owned).size() + sshwire::as_text(bytes.value()).size();
  // A temporary Result gives its value away: nothing here views into it.
  const sshwire::ByteBuffer taken = sshwire::base64_decode(text).value();
  const sshwire::DecodedKey whole = sshwire::decode_public_key(text).value();
  sum += taken.size() + whole.bytes().size() + sshwire::base64_decode(text).error().size();
  sum += static_cast<std::size_t>(sshwire::decode_public_key(text).value().kind());
#elif defined(TRAP_NAMED_VIEW)
  sshwire::Bytes b = sshwire::base64_decode(text).value();
  auto key = sshwire::parse_public_key(b);
  sum += key.ok();
#elif defined(TRAP_VIEW_CAST)
  auto key = sshwire::parse_public_key(sshwire::Bytes(sshwire::base64_decode(text).value()));
  sum += key.ok();
#elif defined(TRAP_HELPER)
  sum += load(text).ok();
#elif defined(TRAP_CERTIFICATE_OF_TEMPORARY)
  const sshwire::SshCertificate* c = sshwire::parse_public_key(sshwire::as_bytes(text)).value().certificate();
  sum += c != nullptr;
#elif defined(TRAP_ONE_LINER)
  auto key = sshwire::parse_public_key(sshwire::base64_decode(text).value());
  sum += key.ok();
#elif defined(TRAP_DECODED_CERTIFICATE)
  const sshwire::SshCertificate* c = sshwire::decode_public_key(text).value().certificate();
  sum += c != nullptr;
#elif defined(TRAP_DECODED_KEY)
  const sshwire::SshPublicKey& k = sshwire::decode_public_key(text).value().key();
  sum += k.algorithm.size();
#elif defined(TRAP_VIEW_OF_TEMPORARY)
  const sshwire::Bytes seen = sshwire::base64_decode(text).value().view();
  sum += seen.size();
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
#elif defined(TRAP_DANGLING_DATA)
  // Not deleted, as data() of a temporary has uses within its statement;
  // clang warns through lifetimebound.
  const std::uint8_t* p = sshwire::base64_decode(text).value().data();
  sum += p != nullptr;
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
