// SPDX-License-Identifier: Apache-2.0
#include "certificate_decoder/field_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace cd = certificate_decoder;

namespace {

std::string render_quoted(std::string_view text) {
  std::string out;
  cd::append_quoted(out, text);
  return out;
}

struct QuoteCase {
  const char* what;
  std::string input;
  std::string expected;  // the text between the enclosing double quotes
};

// Literals are split wherever a hex escape is followed by a hex digit.
const QuoteCase kQuoteCases[] = {
    {"empty", "", ""},
    {"plain ASCII", "alice@example", "alice@example"},
    {"quote and backslash", "a\"b\\c", R"(a\"b\\c)"},
    {"named controls", "\a\b\f\n\r\t\v", R"(\a\b\f\n\r\t\v)"},
    {"other controls", std::string("\x00\x1b\x1f", 3), R"(\x00\x1b\x1f)"},
    {"DEL is \\u, not \\x", "\x7f", R"(\u007f)"},
    {"C1 controls and NBSP", "\xc2\x80\xc2\x9f\xc2\xa0", R"(\u0080\u009f\u00a0)"},
    {"soft hyphen", "\xc2\xad", R"(\u00ad)"},
    {"Latin-1 printable", "\xc2\xa1\xc2\xac\xc2\xae\xc3\xbf", "\xc2\xa1\xc2\xac\xc2\xae\xc3\xbf"},
    {"first code point above Latin-1", "\xc4\x80", "\xc4\x80"},
    {"combining mark", "e\xcc\x81", "e\xcc\x81"},
    {"added in 11.0", "\xd5\xa0", "\xd5\xa0"},                        // U+0560
    {"astral added in 11.0", "\xf0\x9f\xa5\xba", "\xf0\x9f\xa5\xba"},  // U+1F97A
    {"astral added in 12.0", "\xf0\x9f\xa5\xbb", R"(\U0001f97b)"},      // U+1F97B
    {"BMP added in 12.0", "\xe0\xb1\xb7", R"(\u0c77)"},                 // U+0C77
    {"unassigned BMP", "\xcd\xb8", R"(\u0378)"},
    {"astral printable", "\xf0\x90\x80\x80\xf0\x9f\x98\x80", "\xf0\x90\x80\x80\xf0\x9f\x98\x80"},
    {"replacement character", "\xef\xbf\xbd", "\xef\xbf\xbd"},
    {"separators", "\xe2\x80\xa8\xe3\x80\x80\xc2\x85", R"(\u2028\u3000\u0085)"},
    {"format characters", "\xe2\x80\x8b\xef\xbb\xbf", R"(\u200b\ufeff)"},
    {"astral format character", "\xf3\xa0\x80\x81", R"(\U000e0001)"},
    {"astral mark", "\xf3\xa0\x84\x80", "\xf3\xa0\x84\x80"},  // U+E0100
    {"private use", "\xee\x80\x80\xf3\xb0\x80\x80", R"(\ue000\U000f0000)"},
    {"last BMP code point", "\xef\xbf\xbf", R"(\uffff)"},
    {"last code point", "\xf4\x8f\xbf\xbf", R"(\U0010ffff)"},
    {"just below surrogates", "\xed\x9f\xbf", R"(\ud7ff)"},
    {"lone bytes", "\xff\xfe\x80", R"(\xff\xfe\x80)"},
    {"overlong 2-byte", "\xc0\xaf\xc1\xbf", R"(\xc0\xaf\xc1\xbf)"},
    {"overlong 3-byte", "\xe0\x80\xaf", R"(\xe0\x80\xaf)"},
    {"overlong 4-byte", "\xf0\x80\x80\xaf", R"(\xf0\x80\x80\xaf)"},
    {"surrogates", "\xed\xa0\x80\xed\xbf\xbf", R"(\xed\xa0\x80\xed\xbf\xbf)"},
    {"above U+10FFFF", "\xf4\x90\x80\x80", R"(\xf4\x90\x80\x80)"},
    {"lead byte past F4", "\xf5\x80\x80\x80", R"(\xf5\x80\x80\x80)"},
    {"bad continuation resumes at next byte", "\xc3" "(\xe2\x82" "A", R"(\xc3(\xe2\x82A)"},
    {"truncated at the end", "ok\xf0\x9f\x98", R"(ok\xf0\x9f\x98)"},
    {"escaped quote byte after invalid lead", "\xe2\"", R"(\xe2\")"},
};

TEST(QuotedText, Table) {
  for (const QuoteCase& c : kQuoteCases) {
    EXPECT_EQ(render_quoted(c.input), "\"" + c.expected + "\"") << c.what;
  }
}

TEST(QuotedText, AppendsToWhatIsThere) {
  std::string out = "Returning Key ID: ";
  cd::append_quoted(out, "x");
  EXPECT_EQ(out, "Returning Key ID: \"x\"");
}

TEST(Printable, Boundaries) {
  struct {
    char32_t c;
    bool printable;
  } const cases[] = {
      {0x1F, false},    {0x20, true},     {0x7E, true},     {0x7F, false},
      {0xA0, false},    {0xA1, true},     {0xAC, true},     {0xAD, false},
      {0xAE, true},     {0xFF, true},     {0x100, true},    {0x377, true},
      {0x378, false},   {0xD7FB, true},   {0xD7FC, false},  {0xFFFD, true},
      {0xFFFE, false},  {0x1F97A, true},  {0x1F97B, false}, {0x1FA70, false},
      {0xE01EF, true},  {0xE01F0, false}, {0x10FFFF, false}, {0x110000, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cd::is_printable(c.c), c.printable) << std::hex << "U+" << static_cast<std::uint32_t>(c.c);
  }
}

TEST(Renderings, Hex) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0x0"},
      {1, "0x1"},
      {0xF, "0xf"},
      {0x10, "0x10"},
      {0xDEADBEEF, "0xdeadbeef"},
      {0x8000000000000000ULL, "0x8000000000000000"},
      {0xFFFFFFFFFFFFFFFFULL, "0xffffffffffffffff"},
  };
  for (const auto& [value, expected] : cases) {
    std::string out;
    cd::append_hex(out, value);
    EXPECT_EQ(out, expected);
  }
}

TEST(Renderings, PrincipalList) {
  using List = std::optional<std::vector<std::string_view>>;
  const std::pair<List, std::string> cases[] = {
      {std::nullopt, "[]string(nil)"},
      {List{{""}}, R"([]string{""})"},
      {List{{"alice", "ANY", "bob"}}, R"([]string{"alice", "ANY", "bob"})"},
      {List{{"a\nb", "\xff", "\""}}, R"([]string{"a\nb", "\xff", "\""})"},
  };
  for (const auto& [list, expected] : cases) {
    std::string out;
    cd::append_principals(out, list);
    EXPECT_EQ(out, expected);
  }
}

sshwire::SshCertificate make_cert(std::optional<std::vector<std::string_view>> principals) {
  sshwire::SshCertificate cert;
  cert.KeyId = "id\n\xff";
  cert.Serial = 0;
  cert.ValidBefore = 0xFFFFFFFFFFFFFFFFULL;
  cert.ValidAfter = 7;
  cert.ValidPrincipals = std::move(principals);
  return cert;
}

using Items = std::vector<std::string>;

TEST(Selection, ExactSelectorsPickTheirField) {
  const auto cert = make_cert(std::vector<std::string_view>{"alice\nx"});
  struct {
    const char* selector;
    const char* message;
    Items items;
  } const cases[] = {
      {"k", R"(Returning Key ID: "id\n\xff")", {"id\n\xff"}},
      {"s", "Returning Serial ID: 0x0", {"0"}},
      {"v", "Returning Valid Before: 0xffffffffffffffff", {"18446744073709551615"}},
  };
  // A line feed in a principal concerns the principals selector only.
  for (const auto& c : cases) {
    const cd::FieldReport r = cd::plan_field(cert, c.selector, "ANY");
    EXPECT_FALSE(r.fatal) << c.selector;
    EXPECT_EQ(r.message, c.message) << c.selector;
    EXPECT_EQ(r.stdoutItems, c.items) << c.selector;
  }
}

TEST(Selection, EverythingElseListsPrincipals) {
  const auto cert = make_cert(std::vector<std::string_view>{"alice", "ANY", "bob"});
  const std::string_view selectors[] = {"p", "K", "S", "V", "kk", "", " k", "k ", std::string_view("k\0", 2)};
  for (std::string_view sel : selectors) {
    const cd::FieldReport r = cd::plan_field(cert, sel, "ANY");
    EXPECT_FALSE(r.fatal);
    EXPECT_EQ(r.message, R"(Returning Valid Principals: []string{"alice", "ANY", "bob"})") << '[' << sel << ']';
    EXPECT_EQ(r.stdoutItems, (Items{"alice\n", "bob\n"})) << '[' << sel << ']';
  }
}

TEST(Selection, SerialAndValidBeforeAreTheirOwnFields) {
  auto cert = make_cert(std::nullopt);
  cert.Serial = 0x1234;
  cert.ValidBefore = 1700000000;
  EXPECT_EQ(cd::plan_field(cert, "s", "ANY").message, "Returning Serial ID: 0x1234");
  EXPECT_EQ(cd::plan_field(cert, "s", "ANY").stdoutItems, Items{"4660"});
  EXPECT_EQ(cd::plan_field(cert, "v", "ANY").message, "Returning Valid Before: 0x6553f100");
  EXPECT_EQ(cd::plan_field(cert, "v", "ANY").stdoutItems, Items{"1700000000"});
}

TEST(Selection, EmptyKeyIdIsAnEmptyItem) {
  auto cert = make_cert(std::nullopt);
  cert.KeyId = "";
  const cd::FieldReport r = cd::plan_field(cert, "k", "ANY");
  EXPECT_EQ(r.message, R"(Returning Key ID: "")");
  EXPECT_EQ(r.stdoutItems, Items{""});
}

TEST(PrincipalFilter, Table) {
  using List = std::optional<std::vector<std::string_view>>;
  struct {
    const char* what;
    List principals;
    std::string_view defaultRole;
    Items items;
  } const cases[] = {
      {"default role left out", List{{"alice", "ANY", "bob"}}, "ANY", {"alice\n", "bob\n"}},
      {"absent list", std::nullopt, "ANY", {}},
      {"only the default role", List{{"ANY", "ANY"}}, "ANY", {}},
      {"duplicates kept", List{{"bob", "ANY", "bob"}}, "ANY", {"bob\n", "bob\n"}},
      {"compared by length and bytes", List{{"AN", "ANY ", "any", std::string_view("ANY\0", 4)}}, "ANY",
       {"AN\n", "ANY \n", "any\n", std::string("ANY\0\n", 5)}},
      {"empty principal is an empty line", List{{"", "x"}}, "ANY", {"\n", "x\n"}},
      {"empty default drops only empties", List{{"", "ANY", ""}}, "", {"ANY\n"}},
      {"bytes written raw", List{{"\xff\r\t"}}, "ANY", {"\xff\r\t\n"}},
  };
  for (const auto& c : cases) {
    const auto cert = make_cert(c.principals);
    const cd::FieldReport r = cd::plan_field(cert, "p", c.defaultRole);
    std::string expected_message = "Returning Valid Principals: ";
    cd::append_principals(expected_message, c.principals);
    EXPECT_FALSE(r.fatal) << c.what;
    EXPECT_EQ(r.message, expected_message) << c.what;
    EXPECT_EQ(r.stdoutItems, c.items) << c.what;
  }
}

TEST(PrincipalFilter, LineFeedInPrintedPrincipalIsRefused) {
  using List = std::vector<std::string_view>;
  struct {
    List principals;
    const char* message;
  } const cases[] = {
      {{"alice", "ANY", "eve\nroot"}, R"(Refusing principal with a line feed: "eve\nroot")"},
      {{"bob\n"}, R"(Refusing principal with a line feed: "bob\n")"},
      {{"\n", "a\nb"}, R"(Refusing principal with a line feed: "\n")"},
  };
  for (const auto& c : cases) {
    const cd::FieldReport r = cd::plan_field(make_cert(c.principals), "p", "ANY");
    EXPECT_TRUE(r.fatal);
    EXPECT_EQ(r.message, c.message);
    EXPECT_TRUE(r.stdoutItems.empty());
  }
}

TEST(PrincipalFilter, LineFeedInLeftOutPrincipalIsLoggedOnly) {
  const auto cert = make_cert(std::vector<std::string_view>{"ops\nadmin", "bob"});
  const cd::FieldReport r = cd::plan_field(cert, "p", "ops\nadmin");
  EXPECT_FALSE(r.fatal);
  EXPECT_EQ(r.message, R"(Returning Valid Principals: []string{"ops\nadmin", "bob"})");
  EXPECT_EQ(r.stdoutItems, Items{"bob\n"});
}

// Runs fn with standard output sent into a pipe and standard error discarded;
// returns what reached standard output.
template <class Fn>
std::string capture_stdout(Fn fn) {
  int fds[2];
  if (pipe(fds) != 0) return "<pipe failed>";
  const int saved_out = dup(STDOUT_FILENO);
  const int saved_err = dup(STDERR_FILENO);
  const int null_fd = open("/dev/null", O_WRONLY);
  std::fflush(stdout);  // the test runner's own pending output is not ours
  dup2(fds[1], STDOUT_FILENO);
  dup2(null_fd, STDERR_FILENO);
  close(fds[1]);
  close(null_fd);
  fn();
  dup2(saved_out, STDOUT_FILENO);
  dup2(saved_err, STDERR_FILENO);
  close(saved_out);
  close(saved_err);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  return out;
}

TEST(PrintField, WritesItemsToStandardOutput) {
  const auto cert = make_cert(std::vector<std::string_view>{"alice", "ANY", "", "b\xffob"});
  EXPECT_EQ(capture_stdout([&] { cd::print_field(cert, "p", "ANY"); }), std::string("alice\n\nb\xffob\n"));
  EXPECT_EQ(capture_stdout([&] { cd::print_field(cert, "k", "ANY"); }), "id\n\xff");
  EXPECT_EQ(capture_stdout([&] { cd::print_field(cert, "v", "ANY"); }), "18446744073709551615");
}

TEST(PrintFieldDeathTest, LineFeedRefusalExitsWithNothingOnStandardOutput) {
  const auto cert = make_cert(std::vector<std::string_view>{"alice", "eve\nroot"});
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::fflush(stdout);
  const int saved_out = dup(STDOUT_FILENO);
  dup2(fds[1], STDOUT_FILENO);
  close(fds[1]);
  EXPECT_EXIT(cd::print_field(cert, "p", "ANY"), testing::ExitedWithCode(1), "");
  dup2(saved_out, STDOUT_FILENO);
  close(saved_out);
  char buf[64];
  EXPECT_EQ(read(fds[0], buf, sizeof buf), 0);
  close(fds[0]);
}

}  // namespace
