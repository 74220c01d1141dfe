// SPDX-License-Identifier: Apache-2.0
// The five settings and the command line that fills them.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "certificate_decoder/row_text.h"

namespace certificate_decoder {

// Views into the argument vector (or into the defaults), which outlive the
// run; nothing is copied, trimmed or converted.
struct Settings {
  std::string_view logFolderPath = "/var/log/corvane";
  std::string_view logFileName = "tamsel-certificate_decoder.log";
  std::string_view returnOutput = "p";
  std::string_view defaultRoleName = "ANY";
  std::string_view encodedCertificate = "BASE64";

  bool operator==(const Settings&) const = default;
};

struct Option {
  RowText<16> name;
  std::string_view Settings::*setting;
  RowText<128> help;
};

// In registration order; the usage text lists them sorted by name.
inline constexpr std::array<Option, 5> kOptions{{
    {"logsdir", &Settings::logFolderPath, "The folder where log output will be written"},
    {"logfilename", &Settings::logFileName, "The file where log output will be written"},
    {"output", &Settings::returnOutput,
     "The decoded output type to return (Principals: -output=p, KeyId: -output=k, Serial: "
     "-output=s, ValidBefore: -output=v"},
    {"default_role", &Settings::defaultRoleName,
     "The default role that all users are assigned to"},
    {"cert", &Settings::encodedCertificate,
     "The Base64 encoded string containing an OpenSSH Wire-Format (RFC 4251) SSH Certificate"},
}};

struct CommandLine {
  // False when the run ends here: a rejected command line or a help
  // request, both exit status 2 with `diagnostics` on standard error.
  bool run = true;
  Settings settings;
  std::string diagnostics;
};

// Reads the arguments after the invocation name. No I/O: the caller writes
// the diagnostics and exits.
CommandLine read_command_line(std::string_view invocationName,
                              std::span<const std::string_view> arguments);

std::string usage_text(std::string_view invocationName);

}  // namespace certificate_decoder
