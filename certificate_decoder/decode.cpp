// SPDX-License-Identifier: Apache-2.0
#include "certificate_decoder/decode.h"

#include <new>
#include <string>

#include "certificate_decoder/log_file.h"

namespace certificate_decoder {

namespace {

using Decoded = sshwire::Result<sshwire::DecodedKey>;

// The run's record, the bytes and the key read from them, made in place at
// its decode and never destroyed: the process ends by _exit, so it needs
// no destructor, nor the guard a function's local static would bring.
alignas(Decoded) unsigned char parsedCertificate[sizeof(Decoded)];

[[noreturn]] void fail(std::string_view format, std::string_view text) {
  std::string message(format);
  message += text;
  fatal_line(message);
}

}  // namespace

const sshwire::SshCertificate& decode_certificate(std::string_view encodedCertificate) {
  const auto& decoded = *new (parsedCertificate) Decoded(sshwire::decode_public_key(encodedCertificate));
  // Only the base64 stage gives IllegalBase64.
  if (!decoded) {
    if (decoded.code() == sshwire::ErrorCode::IllegalBase64)
      fail("Error decoding Base64 encoded SSH Certificate: ", decoded.error());
    fail("Error parsing Wire SSH Certificate into SSH Certificate: ", decoded.error());
  }
  const sshwire::SshCertificate* certificate = decoded.value().certificate();
  if (certificate == nullptr) {
    // The name is one the reader accepted, so it is safe to log as it is.
    std::string message = "SSH key of type ";
    message += decoded.value().key().algorithm;
    message += " is not a certificate";
    fatal_line(message);
  }
  return *certificate;
}

}  // namespace certificate_decoder
