// SPDX-License-Identifier: Apache-2.0
// From the base64 text of the option cert to the certificate record.
#pragma once

#include <string_view>

#include "sshwire/sshwire.h"

namespace certificate_decoder {

// Returns only on success, with a record that lives until the process
// ends; any failure, a plain key included, is a fatal line.
const sshwire::SshCertificate& decode_certificate(std::string_view encodedCertificate);

}  // namespace certificate_decoder
