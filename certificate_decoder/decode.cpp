// SPDX-License-Identifier: Apache-2.0
#include "certificate_decoder/decode.h"

#include <string>
#include <utility>

#include "certificate_decoder/log_file.h"

namespace certificate_decoder {

namespace {

std::unique_ptr<DecodedCertificate> parsedCertificate;

CertificateOutcome fail(std::string_view format, std::string_view text) {
  std::string message(format);
  message += text;
  return {nullptr, std::move(message)};
}

}  // namespace

CertificateOutcome read_certificate(std::string_view encodedCertificate) {
  auto decodedCertificate = sshwire::base64_decode(encodedCertificate);
  if (!decodedCertificate)
    return fail("Error decoding Base64 encoded SSH Certificate: ", decodedCertificate.error());

  auto decoded = std::make_unique<DecodedCertificate>();
  // Moved from the Result's own place: the rvalue value() would hand over a
  // temporary first.
  decoded->bytes = std::move(decodedCertificate.value());
  auto key = sshwire::parse_public_key(decoded->bytes);
  if (!key)
    return fail("Error parsing Wire SSH Certificate into SSH Certificate: ", key.error());
  decoded->key = std::move(key.value());

  if (decoded->key.certificate() == nullptr) {
    // The name is one the reader accepted, so it is safe to log as it is.
    std::string message = "SSH key of type ";
    message += decoded->key.algorithm;
    message += " is not a certificate";
    return {nullptr, std::move(message)};
  }
  return {std::move(decoded), {}};
}

const sshwire::SshCertificate& decode_certificate(std::string_view encodedCertificate) {
  CertificateOutcome outcome = read_certificate(encodedCertificate);
  if (!outcome.decoded) fatal_line(outcome.error);
  parsedCertificate = std::move(outcome.decoded);
  return parsedCertificate->certificate();
}

}  // namespace certificate_decoder
