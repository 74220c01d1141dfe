// SPDX-License-Identifier: Apache-2.0
#include "certificate_decoder/decode.h"

#include <new>
#include <string>
#include <utility>

#include "certificate_decoder/log_file.h"

namespace certificate_decoder {

namespace {

// The run's record, made in place at its decode and never destroyed: the
// process ends by _exit, and no destructor is registered at start.
alignas(DecodedCertificate) unsigned char parsedCertificate[sizeof(DecodedCertificate)];

std::string fail(std::string_view format, std::string_view text) {
  std::string message(format);
  message += text;
  return message;
}

// Fills `decoded`; the whole fatal message on failure, else empty.
std::string read_into(std::string_view encodedCertificate, DecodedCertificate& decoded) {
  auto decodedCertificate = sshwire::base64_decode(encodedCertificate);
  if (!decodedCertificate)
    return fail("Error decoding Base64 encoded SSH Certificate: ", decodedCertificate.error());

  // Moved from the Result's own place: the rvalue value() would hand over a
  // temporary first.
  decoded.bytes = std::move(decodedCertificate.value());
  auto key = sshwire::parse_public_key(decoded.bytes);
  if (!key)
    return fail("Error parsing Wire SSH Certificate into SSH Certificate: ", key.error());
  decoded.key = std::move(key.value());

  if (decoded.key.certificate() == nullptr) {
    // The name is one the reader accepted, so it is safe to log as it is.
    std::string message = "SSH key of type ";
    message += decoded.key.algorithm;
    message += " is not a certificate";
    return message;
  }
  return {};
}

}  // namespace

CertificateOutcome read_certificate(std::string_view encodedCertificate) {
  auto decoded = std::make_unique<DecodedCertificate>();
  std::string error = read_into(encodedCertificate, *decoded);
  if (!error.empty()) return {nullptr, std::move(error)};
  return {std::move(decoded), {}};
}

const sshwire::SshCertificate& decode_certificate(std::string_view encodedCertificate) {
  auto* decoded = new (parsedCertificate) DecodedCertificate;
  const std::string error = read_into(encodedCertificate, *decoded);
  if (!error.empty()) fatal_line(error);
  return decoded->certificate();
}

}  // namespace certificate_decoder
