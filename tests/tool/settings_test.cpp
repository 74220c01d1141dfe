// SPDX-License-Identifier: Apache-2.0
// The command-line reader, as a pure function: what each argument list sets,
// and which lists end the run with which message.
#include "certificate_decoder/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace certificate_decoder {

// gtest finds this overload by argument-dependent lookup in the namespace of Settings, so failing
// comparisons of Settings print all five fields instead of raw bytes.
void PrintTo(const Settings& s, std::ostream* os) {
  *os << "{logsdir=" << s.logFolderPath << " logfilename=" << s.logFileName
      << " output=" << s.returnOutput << " default_role=" << s.defaultRoleName
      << " cert=" << s.encodedCertificate << "}";
}

namespace {

// The invocation name is fixed at "prog", so the expected diagnostics below can be built with
// usage_text("prog").
CommandLine read(const std::vector<std::string_view>& args) {
  return read_command_line("prog", args);
}

TEST(CommandLine, DefaultsAreTheRegisteredOnes) {
  // An empty argument list runs with no diagnostics and every field at its default.
  const CommandLine c = read({});
  ASSERT_TRUE(c.run);
  EXPECT_EQ(c.settings.logFolderPath, "/var/log/corvane");
  EXPECT_EQ(c.settings.logFileName, "tamsel-certificate_decoder.log");
  EXPECT_EQ(c.settings.returnOutput, "p");
  EXPECT_EQ(c.settings.defaultRoleName, "ANY");
  EXPECT_EQ(c.settings.encodedCertificate, "BASE64");
  EXPECT_EQ(c.diagnostics, "");
}

TEST(CommandLine, AcceptedArgumentsSetTheseValues) {
  struct Case {
    std::vector<std::string_view> args;
    Settings expected;
  };
  // Designated initializers leave unnamed fields at their defaults. A later flag overrides an
  // earlier one. A value taken from the next argument is kept verbatim, even when it looks like a
  // flag, "--" or is empty. Only the first '=' splits name from value. The first non-flag argument
  // ("extra", "-", "") or "--" stops parsing, so any later "-cert=Z" or "-h" is ignored.
  const std::vector<Case> cases = {
      {{"-cert=A", "-cert", "B"}, {.encodedCertificate = "B"}},
      {{"--cert=A"}, {.encodedCertificate = "A"}},
      {{"-cert", "-output=k"}, {.encodedCertificate = "-output=k"}},
      {{"-cert", "--"}, {.encodedCertificate = "--"}},
      {{"-cert="}, {.encodedCertificate = ""}},
      {{"-cert", ""}, {.encodedCertificate = ""}},
      {{"-cert=a=b"}, {.encodedCertificate = "a=b"}},
      {{"-output=k", "extra", "-cert=Z"}, {.returnOutput = "k"}},
      {{"-output=k", "-", "-cert=Z"}, {.returnOutput = "k"}},
      {{"-output=k", "", "-cert=Z"}, {.returnOutput = "k"}},
      {{"-output=k", "--", "-cert=Z"}, {.returnOutput = "k"}},
      {{"extra", "-h"}, {}},
      {{"--", "-bogus"}, {}},
      {{"-logsdir", "d", "--logfilename", "f", "-output", "s", "--default_role=", "-cert", "c"},
       {.logFolderPath = "d", .logFileName = "f", .returnOutput = "s", .defaultRoleName = "",
        .encodedCertificate = "c"}},
      {{std::string_view("-cert=\xff\n\0x", 10)},
       {.encodedCertificate = std::string_view("\xff\n\0x", 4)}},
  };
  for (const auto& c : cases) {
    const CommandLine got = read(c.args);
    // Each failure in this iteration then shows the argument list that caused it.
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_TRUE(got.run);
    EXPECT_EQ(got.settings, c.expected);
    EXPECT_EQ(got.diagnostics, "");
  }
}

TEST(CommandLine, HelpAndRejectionEndTheRunWithUsage) {
  struct Case {
    std::vector<std::string_view> args;
    std::string message;  // empty: help, usage text alone
  };
  // Help ends parsing at once, so a later bad flag goes unreported. In "-cert -h -h" the first
  // "-h" is the certificate and the second is help. Unknown names are reported with one dash and
  // are matched by case. An empty name or three dashes gives a syntax error that quotes the whole
  // argument.
  const std::vector<Case> cases = {
      {{"-h"}, ""},
      {{"--h"}, ""},
      {{"-help"}, ""},
      {{"--help"}, ""},
      {{"-help=yes"}, ""},
      {{"-output=k", "-h", "-bogus"}, ""},
      {{"-cert", "-h", "-h"}, ""},
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--x=1"}, "flag provided but not defined: -x"},
      {{"-Cert=x"}, "flag provided but not defined: -Cert"},
      {{"-cert=ok", "-help2"}, "flag provided but not defined: -help2"},
      {{"-cert"}, "flag needs an argument: -cert"},
      {{"--output"}, "flag needs an argument: -output"},
      {{"---cert=x"}, "bad flag syntax: ---cert=x"},
      {{"-="}, "bad flag syntax: -="},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-=cert"}, "bad flag syntax: -=cert"},
  };
  for (const auto& c : cases) {
    const CommandLine got = read(c.args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_FALSE(got.run);
    // A rejection puts its message and a line feed before the usage text.
    EXPECT_EQ(got.diagnostics, c.message.empty() ? usage_text("prog")
                                                 : c.message + "\n" + usage_text("prog"));
  }
}

TEST(CommandLine, UsageShowsTheInvocationNameAsGiven) {
  // The name is shown as given, even when empty or containing spaces. "Usage of :\n" is 11
  // characters, and 21 with the 10-character name.
  EXPECT_EQ(usage_text("").substr(0, 11), "Usage of :\n");
  EXPECT_EQ(usage_text("../bin/x y").substr(0, 21), "Usage of ../bin/x y:\n");
}

}  // namespace
}  // namespace certificate_decoder
