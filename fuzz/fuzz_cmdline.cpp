// SPDX-License-Identifier: Apache-2.0
// The command-line reader against a second reading of its rules written
// here: the input split on NUL bytes is an argument vector (the first piece
// the invocation name). Outcome, settings and the exact diagnostics (message
// line and usage text) must agree for every vector.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "certificate_decoder/settings.h"

namespace {

struct Option {
  std::string_view name;
  std::string_view help;
  std::string_view byDefault;
};

// Sorted by name, as the usage text lists them.
constexpr std::array<Option, 5> kSorted{{
    {"cert", "The Base64 encoded string containing an OpenSSH Wire-Format (RFC 4251) SSH Certificate",
     "BASE64"},
    {"default_role", "The default role that all users are assigned to", "ANY"},
    {"logfilename", "The file where log output will be written", "tamsel-certificate_decoder.log"},
    {"logsdir", "The folder where log output will be written", "/var/log/corvane"},
    {"output",
     "The decoded output type to return (Principals: -output=p, KeyId: -output=k, Serial: "
     "-output=s, ValidBefore: -output=v",
     "p"},
}};

std::string usage(std::string_view name) {
  std::string u = "Usage of " + std::string(name) + ":\n";
  for (const auto& o : kSorted) {
    u += "  -" + std::string(o.name) + " string\n";
    // The defaults hold nothing that quoting would escape.
    u += "    \t" + std::string(o.help) + " (default \"" + std::string(o.byDefault) + "\")\n";
  }
  return u;
}

struct Expected {
  bool run = true;
  std::string diagnostics;
  std::array<std::string_view, 5> values{};  // in kSorted order
};

Expected reference(std::string_view invocation, const std::vector<std::string_view>& args) {
  Expected e;
  for (std::size_t k = 0; k < kSorted.size(); ++k) e.values[k] = kSorted[k].byDefault;
  auto reject = [&](const std::string& message) {
    e.run = false;
    e.diagnostics = message + "\n" + usage(invocation);
    return e;
  };
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string_view a = args[i];
    if (a.size() < 2 || a[0] != '-') break;
    if (a == "--") break;
    std::string_view name = a.substr(a[1] == '-' ? 2 : 1);
    if (name[0] == '-' || name[0] == '=') return reject("bad flag syntax: " + std::string(a));
    ++i;
    const std::size_t eq = name.find('=');
    const bool hasValue = eq != std::string_view::npos;
    std::string_view value = hasValue ? name.substr(eq + 1) : std::string_view();
    name = name.substr(0, eq);
    std::size_t which = kSorted.size();
    for (std::size_t k = 0; k < kSorted.size(); ++k)
      if (kSorted[k].name == name) which = k;
    if (which == kSorted.size()) {
      if (name == "h" || name == "help") {
        e.run = false;
        e.diagnostics = usage(invocation);
        return e;
      }
      return reject("flag provided but not defined: -" + std::string(name));
    }
    if (!hasValue) {
      if (i == args.size()) return reject("flag needs an argument: -" + std::string(name));
      value = args[i++];
    }
    e.values[which] = value;
  }
  return e;
}

[[noreturn]] void disagree(const char* what) {
  std::fprintf(stderr, "command-line reader and reference disagree: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t nul = input.find('\0', start);
    pieces.push_back(input.substr(start, nul == std::string_view::npos ? nul : nul - start));
    if (nul == std::string_view::npos) break;
    start = nul + 1;
  }
  const std::string_view invocation = pieces.front();
  const std::vector<std::string_view> args(pieces.begin() + 1, pieces.end());

  const auto got = certificate_decoder::read_command_line(invocation, args);
  const Expected want = reference(invocation, args);
  if (got.run != want.run) disagree("whether the run goes on");
  if (got.diagnostics != want.diagnostics) disagree("diagnostics");
  if (want.run) {
    const certificate_decoder::Settings& s = got.settings;
    const std::array<std::string_view, 5> values{s.encodedCertificate, s.defaultRoleName, s.logFileName,
                                                 s.logFolderPath, s.returnOutput};
    if (values != want.values) disagree("settings");
  }
  if (certificate_decoder::usage_text(invocation) != usage(invocation)) disagree("usage text");
  return 0;
}
