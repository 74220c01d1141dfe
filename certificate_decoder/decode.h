// SPDX-License-Identifier: Apache-2.0
// From the base64 text of the option cert to the certificate record.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "sshwire/sshwire.h"

namespace certificate_decoder {

// The decoded bytes and the key read from them; the key's records are views
// into `bytes`, so the two live and die together and never move.
struct DecodedCertificate {
  sshwire::ByteBuffer bytes;
  sshwire::SshPublicKey key;

  const sshwire::SshCertificate& certificate() const { return *key.certificate(); }
};

// The decoded certificate, or null and the whole fatal message. Not an
// sshwire::Result: a plain key is the tool's refusal, not the library's.
struct CertificateOutcome {
  std::unique_ptr<DecodedCertificate> decoded;
  std::string error;
};

// Without I/O.
CertificateOutcome read_certificate(std::string_view encodedCertificate);

// Returns only on success, with a record that lives until the process
// ends; any failure is a fatal line.
const sshwire::SshCertificate& decode_certificate(std::string_view encodedCertificate);

}  // namespace certificate_decoder
