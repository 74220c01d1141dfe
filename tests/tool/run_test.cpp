// SPDX-License-Identifier: Apache-2.0
// The built tool end to end: command lines and what each leaves on standard
// output, standard error, in the exit status and in the log file.
#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "certificate_decoder/local_time.h"
#include "tests/tool/tool_runner.h"
#include "tests/wire_builder.h"

namespace {

using namespace tooltest;

// The exact text the tool writes to standard error on help and on any flag error, with `name`
// taken from the program's argv[0]. Each flag is shown with its registered default, and the
// comparison is byte for byte, so changing any wording or default in the tool means changing this
// string too.
std::string usage(const std::string& name) {
  return "Usage of " + name + ":\n" +
         "  -cert string\n"
         "    \tThe Base64 encoded string containing an OpenSSH Wire-Format (RFC 4251) SSH "
         "Certificate (default \"BASE64\")\n"
         "  -default_role string\n"
         "    \tThe default role that all users are assigned to (default \"ANY\")\n"
         "  -logfilename string\n"
         "    \tThe file where log output will be written (default "
         "\"tamsel-certificate_decoder.log\")\n"
         "  -logsdir string\n"
         "    \tThe folder where log output will be written (default \"/var/log/corvane\")\n"
         "  -output string\n"
         "    \tThe decoded output type to return (Principals: -output=p, KeyId: -output=k, "
         "Serial: -output=s, ValidBefore: -output=v (default \"p\")\n";
}

// Each case feeds the tool the Base64 of a wire blob, so it passes in through -cert like any other
// text.
std::string b64(const wire::Blob& blob) { return wire::base64(blob); }

// Starts from the default certificate and swaps in a raw principals field. An empty blob gives a
// certificate with no principals, which the "no principals" case shows prints nothing and logs a
// nil list.
wire::Cert with_principals(wire::Blob principals) {
  wire::Cert c;
  c.principals = std::move(principals);
  return c;
}

// Base64 cut into lines of `width`, joined by `eol`.
std::string wrapped(const std::string& text, std::size_t width, const std::string& eol) {
  // Builds the result by appending one slice of at most `width` characters at a time. `eol` goes
  // before every slice but the first, so no separator trails. For example, 140 characters at width
  // 70 give two lines and one `eol`. Empty text gives an empty string.
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += width) out += (i ? eol : "") + text.substr(i, width);
  return out;
}

const std::string kLog = "logs/run.log";
// Each refusal is logged as one of these fixed prefixes followed by the underlying error or the
// quoted principal.
const std::string kParse = "Error parsing Wire SSH Certificate into SSH Certificate: ";
const std::string kBase64 = "Error decoding Base64 encoded SSH Certificate: ";
const std::string kStarted = "Certificate Decoder Started";
const std::string kRefusing = "Refusing principal with a control character: ";
const std::string kRefusingSpace = "Refusing principal with a leading or trailing space: ";

// One run of the tool. `status` is the exact exit status, and `out` is the exact standard output.
struct Case {
  std::string name;
  std::vector<std::string> args;  // after -logsdir=logs -logfilename=run.log
  int status;
  std::string out;
  // Messages of the log file, or nothing when the run must not create it.
  std::optional<std::vector<std::string>> log;
  std::string err = "";  // exact; "<usage>" stands for the usage text
};

TEST(Run, CommandLinesAndTheirOutcomes) {
  // The default certificate, which the expectations show carries principals alice, ANY and bob,
  // serial 7 and a valid-before of all ones.
  const std::string cert = b64(wire::Cert{}.blob());
  // The log lists every principal, including the default role, even where standard output leaves
  // it out.
  const std::string allThree = "Returning Valid Principals: []string{\"alice\", \"ANY\", \"bob\"}";
  wire::Cert oddKeyId;
  // The line feed and the 0xff byte check that -output=k prints the key id raw, while the log
  // quotes it with escapes.
  oddKeyId.key_id = "id\nwith\xff";
  wire::Cert serialZero;
  serialZero.serial = 0;
  wire::Cert trailing;
  // One byte left after the signature must make parsing fail rather than be ignored.
  trailing.trailer = "x";
  wire::Cert nested;
  // The signature key is itself a whole certificate blob. The serial is still read from the outer
  // certificate.
  nested.signature_key = wire::Cert{}.blob();
  wire::Cert crKeyId;
  // The carriage return and the lone 0x85 byte must also reach standard output unchanged under
  // -output=k.
  crKeyId.key_id = "id\r\x85\n";

  const std::vector<Case> cases = {
      // Help and rejection: usage on standard error, no folder, no file.
      {"help", {"-h"}, 2, "", std::nullopt, "<usage>"},
      {"help, two hyphens and a value", {"--help=yes", "-cert=" + cert}, 2, "", std::nullopt, "<usage>"},
      {"undefined", {"--x=1"}, 2, "", std::nullopt, "flag provided but not defined: -x\n<usage>"},
      {"case-sensitive names", {"-Cert=x"}, 2, "", std::nullopt,
       "flag provided but not defined: -Cert\n<usage>"},
      {"missing value", {"-cert"}, 2, "", std::nullopt, "flag needs an argument: -cert\n<usage>"},
      {"bad syntax", {"---cert=x"}, 2, "", std::nullopt, "bad flag syntax: ---cert=x\n<usage>"},

      // The selectors on a certificate with principals alice, ANY and bob.
      {"principals less the default role", {"-cert=" + cert}, 0, "alice\nbob\n",
       std::vector<std::string>{kStarted, allThree}},
      {"any other selector lists principals", {"-output=K", "-cert", cert}, 0, "alice\nbob\n",
       std::vector<std::string>{kStarted, allThree}},
      {"another default role", {"-default_role=alice", "-cert=" + cert}, 0, "ANY\nbob\n",
       std::vector<std::string>{kStarted, allThree}},
      {"key id raw", {"-output=k", "-cert=" + b64(oddKeyId.blob())}, 0, "id\nwith\xff",
       std::vector<std::string>{kStarted, "Returning Key ID: \"id\\nwith\\xff\""}},
      {"serial zero", {"-output=s", "-cert=" + b64(serialZero.blob())}, 0, "0",
       std::vector<std::string>{kStarted, "Returning Serial ID: 0x0"}},
      {"valid before forever", {"-output=v", "-cert=" + cert}, 0, "18446744073709551615",
       std::vector<std::string>{kStarted, "Returning Valid Before: 0xffffffffffffffff"}},
      {"no principals", {"-cert=" + b64(with_principals("").blob())}, 0, "",
       std::vector<std::string>{kStarted, "Returning Valid Principals: []string(nil)"}},
      {"lines joined by LF", {"-output=s", "-cert=" + wrapped(cert, 70, "\n")}, 0, "7",
       std::vector<std::string>{kStarted, "Returning Serial ID: 0x7"}},
      {"lines joined by CR LF", {"-output=s", "-cert=" + wrapped(cert, 64, "\r\n") + "\r\n"}, 0, "7",
       std::vector<std::string>{kStarted, "Returning Serial ID: 0x7"}},
      {"certificate signed by a certificate", {"-output=s", "-cert=" + b64(nested.blob())}, 0, "7",
       std::vector<std::string>{kStarted, "Returning Serial ID: 0x7"}},
      {"last occurrence wins", {"-cert=QQ", "-output=s", "-cert", cert}, 0, "7",
       std::vector<std::string>{kStarted, "Returning Serial ID: 0x7"}},

      // Reading stops at a non-option; the value after cert is taken whole.
      {"non-option ends the reading", {"-output=k", "extra", "-cert=" + cert}, 1, "",
       std::vector<std::string>{kStarted, kBase64 + "illegal base64 data at input byte 4"}},
      {"-- ends the reading", {"--", "-cert=" + cert}, 1, "",
       std::vector<std::string>{kStarted, kBase64 + "illegal base64 data at input byte 4"}},
      {"value that looks like an option", {"-cert", "-output=k"}, 1, "",
       std::vector<std::string>{kStarted, kBase64 + "illegal base64 data at input byte 0"}},
      {"value holding =", {"-cert=a=b"}, 1, "",
       std::vector<std::string>{kStarted, kBase64 + "illegal base64 data at input byte 1"}},
      {"empty certificate", {"-cert="}, 1, "",
       std::vector<std::string>{kStarted, kParse + "ssh: short read"}},
      {"empty next argument", {"-cert", ""}, 1, "",
       std::vector<std::string>{kStarted, kParse + "ssh: short read"}},

      // Refusals after the log is open: two lines, nothing on standard output.
      {"byte after the signature", {"-cert=" + b64(trailing.blob())}, 1, "",
       std::vector<std::string>{kStarted, kParse + "ssh: parse error in message type 0"}},
      {"crafted algorithm name cannot forge a line",
       {"-cert=" + b64(wire::str("ssh-ed25519\n2025/01/01 00:00:00 Forged") + wire::ed25519_body())},
       1, "",
       std::vector<std::string>{
           kStarted, kParse + "ssh: unknown key algorithm: ssh-ed25519\\x0a2025/01/01 00:00:00 Forged"}},
      {"plain key", {"-cert=" + b64(wire::ed25519_key())}, 1, "",
       std::vector<std::string>{kStarted, "SSH key of type ssh-ed25519 is not a certificate"}},
      {"principal with a line feed equal to the default role is left out",
       {"-default_role", "ev\nil", "-cert=" + b64(with_principals(wire::strs({"alice", "ev\nil"})).blob())},
       0, "alice\n",
       std::vector<std::string>{kStarted,
                                "Returning Valid Principals: []string{\"alice\", \"ev\\nil\"}"}},

      // A principal to be printed that a line reader would split or cut
      // fails the run, naming the first such principal.
      {"principal with a carriage return", {"-cert=" + b64(with_principals(wire::strs({"alice", "ev\ril"})).blob())},
       1, "", std::vector<std::string>{kStarted, kRefusing + "\"ev\\ril\""}},
      {"principal with a NUL", {"-cert=" + b64(with_principals(wire::str(std::string("ad\0min", 6))).blob())}, 1, "",
       std::vector<std::string>{kStarted, kRefusing + "\"ad\\x00min\""}},
      {"principal with a line separator", {"-cert=" + b64(with_principals(wire::strs({"x\xe2\x80\xa8y"})).blob())},
       1, "", std::vector<std::string>{kStarted, kRefusing + "\"x\\u2028y\""}},
      {"first printed one named, the default role passed over",
       {"-default_role=ANY\x7f", "-cert=" + b64(with_principals(wire::strs({"ANY\x7f", "ok", "a\x1e", "b\n"})).blob())},
       1, "", std::vector<std::string>{kStarted, kRefusing + "\"a\\x1e\""}},
      {"inner space and a lone 0x85 byte are printed",
       {"-cert=" + b64(with_principals(wire::strs({"a b", "\x85"})).blob())}, 0, "a b\n\x85\n",
       std::vector<std::string>{kStarted, "Returning Valid Principals: []string{\"a b\", \"\\x85\"}"}},
      // Trimmed by the caller, " ANY" would be taken for the default role.
      {"principal with a leading space", {"-cert=" + b64(with_principals(wire::strs({"alice", " ANY"})).blob())},
       1, "", std::vector<std::string>{kStarted, kRefusingSpace + "\" ANY\""}},
      {"principal with a trailing space and a control character",
       {"-cert=" + b64(with_principals(wire::strs({"bob ", "ev\ril"})).blob())}, 1, "",
       std::vector<std::string>{kStarted, kRefusingSpace + "\"bob \""}},
      {"padded principal equal to the default role is left out",
       {"-default_role= ANY", "-cert=" + b64(with_principals(wire::strs({" ANY", "bob"})).blob())}, 0, "bob\n",
       std::vector<std::string>{kStarted, "Returning Valid Principals: []string{\" ANY\", \"bob\"}"}},
      {"key id with control characters printed raw", {"-output=k", "-cert=" + b64(crKeyId.blob())}, 0, "id\r\x85\n",
       std::vector<std::string>{kStarted, "Returning Key ID: \"id\\r\\x85\\n\""}},
  };

  // Each case gets a fresh sandbox, so a log or folder left by one run cannot satisfy the checks
  // of the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    // The log flags come first because reading stops at the first non-option. Placed later, they
    // could be skipped by rows such as "-- ends the reading".
    std::vector<std::string> args = {"-logsdir=logs", "-logfilename=run.log"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome o = run_tool(box, args);
    // A signal of 0 means the process exited normally. The broken-pipe test below is the only
    // place a signal is expected.
    EXPECT_EQ(o.signal, 0);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, c.out);
    std::string err = c.err;
    // This swaps the 7-character placeholder for the real usage text, as printed with the built
    // binary's path as the program name.
    if (const auto at = err.find("<usage>"); at != std::string::npos)
      err.replace(at, 7, usage(TOOL_BINARY));
    EXPECT_EQ(o.err, err);
    // Rows with no expected log must not even create the log folder. This shows that flag
    // rejection happens before any logging starts.
    if (c.log) {
      EXPECT_EQ(log_messages(read_file(box.work() / kLog)), *c.log);
    } else {
      EXPECT_FALSE(fs::exists(box.work() / "logs"));
    }
  }
}

TEST(Run, UsageTextByteForByte) {
  Sandbox box;
  Options odd;
  // A program name containing a space and a non-UTF-8 byte must appear in the usage text exactly
  // as given.
  odd.argv0 = "./odd name/\xff decoder";
  // Defaults are shown as registered, whatever the command line set before.
  const Outcome o = run_tool(box, {"-logsdir=elsewhere", "-output=k", "-help"}, odd);
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, usage("./odd name/\xff decoder"));
  // Help opens no log, so nothing may appear in the work folder.
  EXPECT_TRUE(fs::is_empty(box.work()));
}

// What the README's first command shows a newcomer.
TEST(Run, BundledExampleCertificate) {
  const std::string line = read_file(fs::path(TEST_DATA_DIR) / "certs/example-ed25519-user-cert.pub");
  // Takes the middle field of an "algorithm base64 comment" line, from just after the first space
  // to just before the last one. For example, "a B c" has spaces at 1 and 3, giving substr(2, 1) =
  // "B". The file must hold at least two spaces.
  const std::string text = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
  Sandbox box;
  // With -logsdir=. and no -logfilename, the log lands in the work folder under its default name.
  const std::vector<std::string> common = {"-logsdir=.", "-cert=" + text};
  const Outcome p = run_tool(box, common);
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.out, "alice\nbob\n");
  EXPECT_EQ(p.err, "");
  std::vector<std::string> withKeyId = common;
  withKeyId.push_back("-output=k");
  // The second run appends to the same log file, so the check below expects two started lines, one
  // for each run.
  EXPECT_EQ(run_tool(box, withKeyId).out, "alice@example.com");
  EXPECT_EQ(log_messages(read_file(box.work() / "tamsel-certificate_decoder.log")),
            (std::vector<std::string>{
                kStarted, "Returning Valid Principals: []string{\"alice\", \"ANY\", \"bob\"}",
                kStarted, "Returning Key ID: \"alice@example.com\""}));
}

// With the principals selector, a principal that would be printed and holds
// a line feed fails the run rather than hand the caller a role never named.
TEST(Run, PrincipalWithALineFeedFailsTheRun) {
  Sandbox box;
  // The line feed sits in a principal that would be printed, since the default role is ANY. A line
  // reader would split it and see "ev" and "il" as two roles.
  const auto cert = b64(with_principals(wire::strs({"alice", "ev\nil", "bob"})).blob());
  const Outcome o = run_tool(box, {"-logsdir=logs", "-logfilename=run.log", "-cert=" + cert});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  // The refusal goes only to the log. Standard error stays empty, and the exit status alone tells
  // the caller.
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(log_messages(read_file(box.work() / kLog)),
            (std::vector<std::string>{kStarted, kRefusing + "\"ev\\nil\""}));

  // The other selectors still report the certificate.
  const Outcome k = run_tool(box, {"-logsdir=logs", "-logfilename=run.log", "-output=k", "-cert=" + cert});
  EXPECT_EQ(k.status, 0);
  // "key-id" is the default certificate's key id. The line feed principal does not stop a selector
  // that prints no principals.
  EXPECT_EQ(k.out, "key-id");
}

TEST(Run, BrokenPipeEndsTheRunBySignal) {
  const std::string cert = b64(wire::Cert{}.blob());
  struct PipeCase {
    std::string name;
    std::vector<std::string> args;
    Options options;
  };
  // Each option set closes one of the tool's output pipes and sets a different SIGPIPE disposition
  // in the parent, which the tool inherits.
  Options stdoutIgnored, stdoutBlocked, stderrIgnored;
  // Even though SIGPIPE is ignored in what the tool inherits, the run is still expected to end by
  // that signal, not by a failed write and an exit status.
  stdoutIgnored.closedStdout = stdoutIgnored.ignoreSigpipe = true;
  stdoutBlocked.closedStdout = stdoutBlocked.blockSigpipe = true;
  stderrIgnored.closedStderr = stderrIgnored.ignoreSigpipe = true;
  const std::vector<PipeCase> cases = {
      {"principals to a closed pipe, SIGPIPE ignored by the parent",
       {"-logsdir=logs", "-cert=" + cert}, stdoutIgnored},
      {"principals to a closed pipe, SIGPIPE blocked by the parent",
       {"-logsdir=logs", "-cert=" + cert}, stdoutBlocked},
      {"usage to a closed pipe, SIGPIPE ignored by the parent", {"-h"}, stderrIgnored},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    const Outcome o = run_tool(box, c.args, c.options);
    EXPECT_EQ(o.signal, SIGPIPE);
    // -1 is what the runner reports as the status when the process ended by a signal rather than
    // exiting.
    EXPECT_EQ(o.status, -1);
  }

  // The log line comes before the write that breaks.
  Sandbox box;
  // The log line must already be in the file even though the write to standard output that follows
  // breaks.
  run_tool(box, {"-logsdir=logs", "-logfilename=run.log", "-cert=" + cert}, stdoutIgnored);
  EXPECT_EQ(log_messages(read_file(box.work() / kLog)),
            (std::vector<std::string>{
                kStarted, "Returning Valid Principals: []string{\"alice\", \"ANY\", \"bob\"}"}));
}

// The header is the local time of the moment the line is logged.
TEST(Run, LogHeaderFollowsTheClockInTheLocalZone) {
  Sandbox box;
  Options east;
  // In POSIX TZ syntax the offset sign is inverted, so "XYZ-5" is UTC+5. The loop below mirrors
  // this with +5 * 3600 = 18000 seconds.
  east.tz = "XYZ-5";  // five hours ahead of UTC, no zone files needed
  // `before` and `after` bracket the run, so the logged second must lie within them. A run that
  // crosses a second boundary gives two candidates.
  const std::time_t before = std::time(nullptr);
  run_tool(box, {"-logsdir=logs", "-logfilename=run.log", "-cert=QQ"}, east);
  const std::time_t after = std::time(nullptr);

  const std::string text = read_file(box.work() / kLog);
  // Asserted rather than expected, because taking kHeaderSize bytes from text without a header
  // would compare garbage.
  ASSERT_TRUE(has_header(text));
  const std::string header = text.substr(0, kHeaderSize);
  bool matched = false;
  for (std::time_t t = before; t <= after; ++t) {
    // Shifting by the zone offset and breaking the result down as UTC gives the wall-clock fields
    // in the zone without touching the test's own TZ.
    const std::time_t shifted = t + 5 * 3600;
    std::tm tm{};
    gmtime_r(&shifted, &tm);
    // The header matches if any second in the window renders to it. `matched` stays true once set.
    matched = matched || header == certificate_decoder::log_header(tm);
  }
  EXPECT_TRUE(matched) << header;
}

}  // namespace
