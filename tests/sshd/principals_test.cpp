// SPDX-License-Identifier: Apache-2.0
// What sshd-principals decides on bytes alone: account names, policy text
// and the lines it lets through.
#include "sshd/principals.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace sshd_principals {
namespace {

using namespace std::string_literals;

TEST(AccountName, RefusedAndTaken) {
  const struct {
    std::string name;
    std::string_view fault;  // empty: taken
  } rows[] = {
      {"", "it is empty"},
      {"a/b", "it holds a /"},
      {"../alice", "it holds a /"},
      {"/", "it holds a /"},
      {".", "it begins with a dot"},
      {"..", "it begins with a dot"},
      {".hidden", "it begins with a dot"},
      // A line feed would make "root" a second, allowed line.
      {"a\nroot", "it holds a control character"},
      {"a\rb", "it holds a control character"},
      {"ro\0ot"s, "it holds a control character"},
      {"\x1b[2J", "it holds a control character"},
      {"del\x7f", "it holds a control character"},
      {"tab\there", "it holds a control character"},
      {std::string(256, 'a'), "it is longer than 255 bytes"},
      {"alice", ""},
      {"web-admins", ""},
      {"a.b", ""},
      {"-x", ""},
      {"a b", ""},              // taken, but never printed (keep_allowed)
      {"caf\xc3\xa9", ""},      // bytes above 0x7F are not control bytes
      {std::string(255, 'a'), ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(account_name_fault(row.name), row.fault);
  }
}

std::vector<std::string_view> listed(const Roles& roles) { return {roles.begin(), roles.end()}; }

// Room for the roles of any text these tests read.
struct TestRoles : Roles {
  TestRoles() : Roles(room) {}
  std::string_view room[400];
};

TEST(PolicyText, ReadsAsSshdReadsPrincipalsFiles) {
  const struct {
    std::string text;
    std::vector<std::string_view> roles;  // sorted
  } rows[] = {
      {"", {}},
      {"\n\n", {}},
      {"alice\n", {"alice"}},
      {"# who may log in as deploy\n\n  web-admins  \nrelease # the release job\n", {"release", "web-admins"}},
      {"\t role \t\n", {"role"}},
      {"alice#x\n", {"alice"}},
      {"   # only a comment\n", {}},
      {"last", {"last"}},               // no line feed at the end
      {"a\r\n", {"a\r"}},               // not a blank: such a role never matches a printed one
      {"x y\n", {"x y"}},               // kept, and never printed
      {"b\na\nb\n", {"a", "b", "b"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    TestRoles roles;
    const PolicyText read = read_policy_text(row.text, roles);
    EXPECT_EQ(read.fault, PolicyText::Fault::none);
    EXPECT_EQ(listed(roles), row.roles);
  }
}

TEST(PolicyText, NulByteOrLongLineRefusesTheFile) {
  const std::string longest(kMaxPolicyLineBytes, 'r');
  const struct {
    std::string text;
    PolicyText::Fault fault;
    std::size_t line;
  } rows[] = {
      // A shell drops the NUL and reads "root"; sshd stops at it and reads "ro".
      {"ro\0ot\n"s, PolicyText::Fault::nul_byte, 1},
      {"alice\nbob\n\0\n"s, PolicyText::Fault::nul_byte, 3},
      {"# a comment \0 too\n"s, PolicyText::Fault::nul_byte, 1},
      {"alice\n\0"s, PolicyText::Fault::nul_byte, 2},
      {longest + "\n", PolicyText::Fault::none, 0},
      {"alice\n" + longest + "r\n", PolicyText::Fault::long_line, 2},
      {"# " + longest + "\n", PolicyText::Fault::long_line, 1},
      {longest + "r", PolicyText::Fault::long_line, 1},
      // The first faulty line is the one reported.
      {longest + "r\nro\0ot"s, PolicyText::Fault::long_line, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.text.substr(0, 40)));
    TestRoles roles;
    const PolicyText read = read_policy_text(row.text, roles);
    EXPECT_EQ(read.fault, row.fault);
    EXPECT_EQ(read.line, row.line);
    if (row.fault != PolicyText::Fault::none) {
      EXPECT_EQ(roles.size(), 0U);
    }
  }
}

TEST(PolicyText, ManyRoles) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "role" + std::to_string(i) + "\n";
  TestRoles roles;
  ASSERT_EQ(read_policy_text(text, roles).fault, PolicyText::Fault::none);
  EXPECT_EQ(roles.size(), 300U);
  EXPECT_TRUE(roles.contains("role0"));
  EXPECT_TRUE(roles.contains("role299"));
  EXPECT_FALSE(roles.contains("role300"));
  EXPECT_FALSE(roles.contains("role"));

  // One more than the room: refused, not cut short.
  std::string_view room[300];
  Roles full(room);
  const PolicyText read = read_policy_text(text + "# the last\none more\n", full);
  EXPECT_EQ(read.fault, PolicyText::Fault::too_many_roles);
  EXPECT_EQ(read.line, 302U);
  EXPECT_EQ(full.size(), 0U);
}

std::string kept(std::string lines, std::string_view account, std::string_view policy) {
  TestRoles roles;
  EXPECT_EQ(read_policy_text(policy, roles).fault, PolicyText::Fault::none);
  const std::size_t size = lines.size();
  lines.push_back('\0');  // the byte of room a last line's feed may need
  lines.resize(keep_allowed(lines.data(), size, account, roles));
  return lines;
}

TEST(KeepAllowed, OnlyTheAccountAndItsRoles) {
  const struct {
    std::string lines, account, policy, printed;
  } rows[] = {
      {"alice\nroot\nbob\n", "alice", "bob\n", "alice\nbob\n"},
      // The tool's order, not the policy's.
      {"other\nrelease\ndeploy\nweb-admins\n", "deploy", "web-admins\nrelease\n", "release\ndeploy\nweb-admins\n"},
      {"alice\n", "bob", "", ""},
      {"", "alice", "alice\n", ""},
      {"bob\nbob\n", "alice", "bob\n", "bob\nbob\n"},
      {"x\nbob", "alice", "bob\n", "bob\n"},            // a last line gets its feed
      {"\n\nalice\n\n", "alice", "", "alice\n"},
      {"bo\nbobby\n", "alice", "bob\n", ""},            // whole lines only
      // sshd would take what precedes a blank for key options, and cut
      // at "#": never printed, even when allowed.
      {"a b\n", "alice", "a b\n", ""},
      {"a b\n", "a b", "", ""},
      {"t\tz\n", "t\tz", "", ""},
      {"alice#x\nalice\n", "alice#x", "", ""},
      {"command=\"echo FORCED\" alice\nalice\n", "alice", "", "alice\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.lines);
    EXPECT_EQ(kept(row.lines, row.account, row.policy), row.printed);
  }
}

}  // namespace
}  // namespace sshd_principals
