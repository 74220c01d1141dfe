// SPDX-License-Identifier: Apache-2.0
// Reporting the selected certificate field: its log line and its bytes on
// standard output.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sshwire/sshwire.h"

namespace certificate_decoder {

// Logs the field that returnOutput selects ("k", "s", "v"; anything else the
// principals less defaultRoleName), then writes it to standard output: one
// write(2) for a field, one writev(2) per principal and its line feed. A
// principal to be printed that is refused (principal_refusal in
// quoted_text.h) ends the run with a fatal line instead, before anything is
// logged or printed.
void print_field(const sshwire::SshCertificate& parsedCertificate,
                 std::string_view returnOutput, std::string_view defaultRoleName);

// What print_field does, decided without any I/O. The texts view `storage`,
// `scratch` or the certificate, which must outlive the report.
struct FieldReport {
  bool fatal = false;        // message goes out as a fatal line
  std::string_view message;  // the log line, without header
  // What standard output gets: `output` in one write, or with perLine a
  // line for each principal other than the default role instead.
  std::string_view output;
  bool perLine = false;
  std::unique_ptr<char[]> storage;
};

// The texts go into `scratch` where they fit, else into the report's own
// storage.
FieldReport plan_field(const sshwire::SshCertificate& parsedCertificate,
                       std::string_view returnOutput, std::string_view defaultRoleName,
                       std::span<char> scratch = {});

// The %#v renderings of a number and of the principal list, appended to out.

// "0x" and lowercase hex digits, no leading zeros.
void append_hex(std::string& out, std::uint64_t value);

// "[]string(nil)" when absent, else "[]string{" quoted entries ", " "}".
void append_principals(std::string& out,
                       const std::optional<std::vector<std::string_view>>& principals);

}  // namespace certificate_decoder
