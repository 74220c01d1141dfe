// SPDX-License-Identifier: Apache-2.0
// Reporting the selected certificate field: its log line and its bytes on
// standard output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sshwire/sshwire.h"

namespace certificate_decoder {

// Logs the field that returnOutput selects ("k", "s", "v"; anything else the
// principals less defaultRoleName), then writes it to standard output, one
// write(2) per item. A principal to be printed that holds a line feed ends
// the run with a fatal line instead, before anything is logged or printed.
void print_field(const sshwire::SshCertificate& parsedCertificate,
                 std::string_view returnOutput, std::string_view defaultRoleName);

// What print_field does, decided without any I/O.
struct FieldReport {
  bool fatal = false;                 // message goes out as a fatal line
  std::string message;                // the log line, without header
  std::vector<std::string> stdoutItems;  // one write each, in order
};

FieldReport plan_field(const sshwire::SshCertificate& parsedCertificate,
                       std::string_view returnOutput, std::string_view defaultRoleName);

// The %#v renderings, appended to out.

// "0x" and lowercase hex digits, no leading zeros.
void append_hex(std::string& out, std::uint64_t value);

// The text in double quotes, UTF-8 decoded; anything not printable, and any
// byte that is not part of a valid sequence, escaped.
void append_quoted(std::string& out, std::string_view text);

// "[]string(nil)" when absent, else "[]string{" quoted entries ", " "}".
void append_principals(std::string& out,
                       const std::optional<std::vector<std::string_view>>& principals);

// Printable for append_quoted: U+0020..U+007E, U+00A1..U+00FF but U+00AD,
// and above that the Unicode 11.0 categories L, M, N, P and S.
bool is_printable(char32_t c);

}  // namespace certificate_decoder
