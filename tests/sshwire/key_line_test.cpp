// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "sshwire/key_line.h"

namespace {

using namespace std::string_literals;
using sshwire::ErrorCode;

// An Ed25519 key's base64; the reader never decodes it.
constexpr std::string_view kB64 = "AAAAC3NzaC1lZDI1NTE5AAAAIFRlaHJ99yZtLrd+sYBpK/iTPwt6LCUYJtOWipaz3URx";

std::string B() { return std::string(kB64); }

// The whole outcome in one text: each option as {name} or {name=value},
// then the fields in brackets; a failure as "FAIL: " and its text.
std::string outcome(std::string_view line) {
  const auto r = sshwire::parse_key_line(line);
  if (!r) {
    EXPECT_EQ(r.code(), ErrorCode::MalformedKeyLine) << r.error();
    return "FAIL: " + r.error();
  }
  EXPECT_EQ(r.code(), ErrorCode::None);
  std::string s;
  for (const sshwire::KeyOption& o : r.value().options)
    s += "{" + o.name + (o.value ? "=" + *o.value : "") + "}";
  const sshwire::KeyLine& k = r.value();
  return s + "[" + k.type + "][" + (k.base64 == kB64 ? "B" : k.base64) + "][" + k.comment + "]";
}

std::string at(int offset, std::string_view what) {
  return "FAIL: ssh: malformed key line at byte " + std::to_string(offset) + ": " + std::string(what);
}

// A lone first word may be a key type this library does not know, or a
// flag before a missing one.
constexpr std::string_view kNeither = "not a key type, nor is the field after it";

struct Case {
  std::string line;
  std::string expect;
};

TEST(KeyLine, SplitsTheFieldsAsSshdDoes) {
  const Case cases[] = {
      // *.pub lines: no options, the comment optional, any run of blanks.
      {"ssh-ed25519 " + B(), "[ssh-ed25519][B][]"},
      {"ssh-ed25519 " + B() + " me@host", "[ssh-ed25519][B][me@host]"},
      {"ssh-ed25519\t" + B() + "\tc d\te", "[ssh-ed25519][B][c d\te]"},
      {"  \t ssh-ed25519  \t" + B() + " \t c  d  ", "[ssh-ed25519][B][c  d  ]"},
      {"ssh-ed25519 " + B() + " \t", "[ssh-ed25519][B][]"},
      {"ssh-ed25519-cert-v01@openssh.com " + B() + " cert", "[ssh-ed25519-cert-v01@openssh.com][B][cert]"},
      // Line ends: LF, CRLF and a lone CR are not part of the line; a CR
      // anywhere else is an ordinary byte.
      {"ssh-ed25519 " + B() + " c\n", "[ssh-ed25519][B][c]"},
      {"ssh-ed25519 " + B() + " c \r\n", "[ssh-ed25519][B][c ]"},
      {"ssh-ed25519 " + B() + "\r\n", "[ssh-ed25519][B][]"},
      {"ssh-ed25519 " + B() + " c\r", "[ssh-ed25519][B][c]"},
      {"ssh-ed25519 " + B() + " c\rd\r\r\n", "[ssh-ed25519][B][c\rd\r]"},
      // The base64 is taken as written, up to a blank; decoding judges it.
      {"ssh-ed25519 " + B() + "#c", "[ssh-ed25519][" + B() + "#c][]"},
      {"ssh-ed25519 ssh-ed25519 " + B(), "[ssh-ed25519][ssh-ed25519][" + B() + "]"},
      // Bare flags, any case, before the key type; any blanks after them.
      {"restrict ssh-ed25519 " + B(), "{restrict}[ssh-ed25519][B][]"},
      {" RESTRICT,no-pty\t \tssh-ed25519 " + B() + " c", "{RESTRICT}{no-pty}[ssh-ed25519][B][c]"},
      // Quoted values: blanks, tabs, commas and '#' inside; \" is a quote,
      // no other backslash escapes anything.
      {"command=\"a b\",from=\"10.0.0.1,::1\" ssh-ed25519 " + B() + " c d",
       "{command=a b}{from=10.0.0.1,::1}[ssh-ed25519][B][c d]"},
      {"command=\"\\x \\n \\\" y\" ssh-ed25519 " + B(), "{command=\\x \\n \" y}[ssh-ed25519][B][]"},
      {"command=\"x \\\\\" y\" ssh-ed25519 " + B(), "{command=x \\\" y}[ssh-ed25519][B][]"},
      {"environment=\"A=b\tc#d\",command=\"\" ssh-ed25519 " + B(), "{environment=A=b\tc#d}{command=}[ssh-ed25519][B][]"},
      {"command=\"$(id) 'x'\" ssh-ed25519 " + B(), "{command=$(id) 'x'}[ssh-ed25519][B][]"},
      // A value's CR and a name's odd bytes are kept: the caller judges names.
      {"command=\"a\rb\",x\\y ssh-ed25519 " + B(), "{command=a\rb}{x\\y}[ssh-ed25519][B][]"},
      // A flag that sshd knows to need a value is still a flag here.
      {"restrict,command ssh-ed25519 " + B(), "{restrict}{command}[ssh-ed25519][B][]"},
      // Empty options are skipped, as sshd skips them.
      {", ssh-ed25519 " + B(), "[ssh-ed25519][B][]"},
      {",restrict,,no-pty, ssh-ed25519 " + B(), "{restrict}{no-pty}[ssh-ed25519][B][]"},
      // Any key type this library reads, after options too.
      {"cert-authority sk-ssh-ed25519-cert-v01@openssh.com " + B(),
       "{cert-authority}[sk-ssh-ed25519-cert-v01@openssh.com][B][]"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.line), c.expect) << "line: " << c.line;
}

TEST(KeyLine, RefusesAMalformedLineAtTheRightByte) {
  const Case cases[] = {
      {"", at(0, "no key in a blank line")},
      {" \t\r\n", at(2, "no key in a blank line")},
      {"  # ssh-ed25519 " + B(), at(2, "no key in a comment line")},
      // A NUL or an inner LF refuses the line wherever it stands, before
      // anything else is looked at.
      {"ssh-ed25519 " + B() + " c\0d"s, at(82, "NUL byte")},
      {"command=\"x\0 ssh-ed25519 "s + B(), at(10, "NUL byte")},
      {"ssh-ed25519 " + B() + "\nssh-ed25519 " + B(), at(80, "line feed inside the line")},
      // Quotes.
      {"command=\"a b ssh-ed25519 " + B(), at(8, "no closing quote for the option value")},
      {"command=\"a\\\" ssh-ed25519 " + B(), at(8, "no closing quote for the option value")},
      {"restrict,command=\"x\\\\\" ssh-ed25519 " + B(), at(17, "no closing quote for the option value")},
      {"command=\"x\"y ssh-ed25519 " + B(), at(11, "text after the closing quote of an option value")},
      {"command=\"x\"\" ssh-ed25519 " + B(), at(11, "text after the closing quote of an option value")},
      {"\"no-pty\" ssh-ed25519 " + B(), at(0, "quote outside an option value")},
      {"restrict,no-\"pty\" ssh-ed25519 " + B(), at(12, "quote outside an option value")},
      {"no-pty\"\" ssh-ed25519 " + B(), at(6, "quote outside an option value")},
      // Values must be quoted; names must be there.
      {"command=cat ssh-ed25519 " + B(), at(8, "option value does not start with a quote")},
      {"command= ssh-ed25519 " + B(), at(8, "option value does not start with a quote")},
      {"command=\t\"x\" ssh-ed25519 " + B(), at(8, "option value does not start with a quote")},
      {"restrict,=\"x\" ssh-ed25519 " + B(), at(9, "option without a name")},
      // Missing fields.
      {"restrict", at(8, "no key type after the options")},
      {"restrict,command=\"a b\" \t", at(24, "no key type after the options")},
      {"ssh-ed25519", at(11, "no base64 after the key type")},
      {"restrict ssh-ed25519 \r\n", at(21, "no base64 after the key type")},
      // Key types: unknown, in another case, or separated by a byte that is
      // no blank; after options of more than one word, the field after
      // them is the one to blame.
      {"ssh-foo@example.com " + B() + " c", at(0, kNeither)},
      {"SSH-ED25519 " + B(), at(0, kNeither)},
      {"ssh-ed25519\v" + B() + " c", at(0, kNeither)},
      {"\rssh-ed25519 " + B(), at(0, kNeither)},
      {"restrict ssh-foo " + B(), at(0, kNeither)},
      {"restrict\rssh-ed25519 " + B(), at(0, kNeither)},
      {"restrict,no-pty " + B(), at(16, "unknown key type after the options")},
      {"command=\"x\" ssh-foo " + B(), at(12, "unknown key type after the options")},
      {"ssh-foo", at(7, "no key type after the options")},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.line), c.expect) << "line: " << c.line;
}

TEST(KeyLine, KnowsEveryKeyTypeTheReaderReads) {
  for (const char* type :
       {"ssh-rsa", "ssh-dss", "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521",
        "sk-ecdsa-sha2-nistp256@openssh.com", "ssh-ed25519", "sk-ssh-ed25519@openssh.com",
        "ssh-rsa-cert-v01@openssh.com", "ssh-dss-cert-v01@openssh.com", "ecdsa-sha2-nistp256-cert-v01@openssh.com",
        "ecdsa-sha2-nistp384-cert-v01@openssh.com", "ecdsa-sha2-nistp521-cert-v01@openssh.com",
        "sk-ecdsa-sha2-nistp256-cert-v01@openssh.com", "ssh-ed25519-cert-v01@openssh.com",
        "sk-ssh-ed25519-cert-v01@openssh.com"}) {
    const std::string t = type;
    EXPECT_EQ(outcome(t + " " + B() + " c"), "[" + t + "][B][c]");
    EXPECT_EQ(outcome("no-pty " + t + " " + B()), "{no-pty}[" + t + "][B][]");
  }
  // The names without their suffix are not key types.
  EXPECT_EQ(outcome("sk-ssh-ed25519 " + B()), at(0, kNeither));
}

TEST(KeyLine, TellsBlankAndCommentLines) {
  for (std::string_view line : {"", "\n", "\r\n", " \t ", " \t\r\n", "#", "# x", " \t#restrict ssh-ed25519 B\n"})
    EXPECT_TRUE(sshwire::is_blank_or_comment_line(line)) << line;
  for (std::string_view line : {"x", " x#", "\rx", "\v", "ssh-ed25519 B # c", "\r\r\n"})
    EXPECT_FALSE(sshwire::is_blank_or_comment_line(line)) << line;
}

}  // namespace
