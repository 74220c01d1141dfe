// SPDX-License-Identifier: Apache-2.0
#include "certificate_decoder/field_output.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tool/exact_text.h"
#include "tests/tool/quote_reference.h"

namespace cd = certificate_decoder;

namespace {

using tooltest::Exact;

// Principals long enough for every block size of the plain-run scans, the
// second with a tab past the first few blocks, the third with a space last.
const std::string kLong = [] {
  // Each piece is "role-" plus the string's current length plus a dot, added until the text
  // reaches 200 bytes; the first pieces are "role-0." (7 bytes), "role-7." and "role-14.". The
  // text therefore starts and ends with a printable byte and holds no space, tab or control byte.
  std::string s;
  while (s.size() < 200) s += "role-" + std::to_string(s.size()) + ".";
  return s;
}();
// A tab at offset 150 of a string of at least 200 bytes sits far from both ends, so only a scan
// that reaches the middle can find it.
const std::string kLongWithTab = kLong.substr(0, 150) + "\t" + kLong.substr(150);
const std::string kLongWithSpace = kLong + " ";

// Expected renderings are lowercase with no leading zeros: zero is "0x0", and only the top bit or
// all bits set reach 16 digits.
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
    // A fresh string for each case makes the comparison cover everything append_hex wrote.
    std::string out;
    cd::append_hex(out, value);
    EXPECT_EQ(out, expected);
  }
}

TEST(Renderings, PrincipalList) {
  using List = std::optional<std::vector<std::string_view>>;
  // An absent list renders as nil, distinct from a list holding one empty string; a line feed,
  // byte 0xff and a quote stay escaped inside the quotes.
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

// The Key ID holds a line feed and byte 0xff, so tests can tell raw output from quoted log text;
// ValidBefore at its maximum exercises the widest decimal and hex renderings.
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

// The writes print_field makes of a report for a single field.
Items items(const cd::FieldReport& r) {
  // Per-line reports get a placeholder, because their writes come from print_field one principal
  // at a time, not from output; tests compare them through printed instead.
  if (r.perLine) return {"<one line per principal>"};
  return {std::string(r.output)};
}

// Standard output as a sequenced-packet socket, which keeps the bounds of
// every write: the writes fn makes, each as one string, with standard
// error discarded.
template <class Fn>
Items capture_writes(Fn fn) {
  int fds[2];
  // Sequenced packets keep each write as one message, where a pipe would merge adjacent writes. On
  // failure the single marker item makes every comparison fail visibly.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) return {"<socketpair failed>"};
  const int saved_out = dup(STDOUT_FILENO);
  const int saved_err = dup(STDERR_FILENO);
  const int null_fd = open("/dev/null", O_WRONLY);
  // Flushed before the redirect, so text the runner has buffered cannot reach the socket as an
  // extra item.
  std::fflush(stdout);  // the test runner's own pending output is not ours
  dup2(fds[1], STDOUT_FILENO);
  dup2(null_fd, STDERR_FILENO);
  // After this close, standard output holds the only write end; restoring it at the next dup2
  // drops that end.
  close(fds[1]);
  close(null_fd);
  fn();
  // Output and error are restored before reading, so failures inside fn never hide the runner's
  // own messages.
  dup2(saved_out, STDOUT_FILENO);
  dup2(saved_err, STDERR_FILENO);
  close(saved_out);
  close(saved_err);
  Items writes;
  char buf[8192];
  ssize_t n;
  while ((n = recv(fds[0], buf, sizeof buf, MSG_DONTWAIT)) > 0) writes.emplace_back(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  return writes;
}

// The writes print_field makes.
Items printed(const sshwire::SshCertificate& cert, std::string_view selector, std::string_view defaultRole) {
  return capture_writes([&] { cd::print_field(cert, selector, defaultRole); });
}

// A principal under 16 bytes is tested as one block before the general
// quoting: every byte at every offset of every such length, and the first
// lengths past it, in the log line and in the refusal.
TEST(PrincipalFilter, ShortPrincipalsEveryByteAtEveryOffset) {
  // Lengths 1 to 17 cover every length under 16 plus 16 and 17, the first past one block: 153 byte
  // positions times 256 values, 39168 cases.
  for (std::size_t length = 1; length <= 17; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string text(length, 'p');
        text[at] = static_cast<char>(byte);
        // The exact-size block makes any read past the principal's last byte an AddressSanitizer
        // report.
        const Exact input(text);
        // "ANY" is the default role, left out of printing but still listed in the log line, so the
        // message always begins with it.
        const auto cert = make_cert(std::vector<std::string_view>{"ANY", input.view()});
        const cd::FieldReport r = cd::plan_field(cert, "p", "ANY");
        // The reference gives an empty string for an accepted principal, and otherwise the exact
        // refusal text.
        const std::string refusal = quote_reference::refusal(text);
        // ASSERT stops at the first wrong byte rather than flooding the log with thousands of
        // failures.
        ASSERT_EQ(r.fatal, !refusal.empty()) << "length " << length << ", byte " << byte << " at " << at;
        ASSERT_EQ(r.message, !refusal.empty() ? refusal
                                              : "Returning Valid Principals: []string{\"ANY\", " +
                                                    quote_reference::quote(text) + "}")
            << "length " << length << ", byte " << byte << " at " << at;
      }
    }
  }
}

TEST(Selection, ExactSelectorsPickTheirField) {
  // This principal would be refused under "p"; the cases below expect no refusal for the other
  // selectors.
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
    // Field items are written raw with no trailing newline, while the message quotes or
    // hex-formats the same value; 0xffffffffffffffff prints as 18446744073709551615.
    const cd::FieldReport r = cd::plan_field(cert, c.selector, "ANY");
    EXPECT_FALSE(r.fatal) << c.selector;
    EXPECT_EQ(r.message, c.message) << c.selector;
    EXPECT_EQ(items(r), c.items) << c.selector;
  }
}

TEST(Selection, EverythingElseListsPrincipals) {
  const auto cert = make_cert(std::vector<std::string_view>{"alice", "ANY", "bob"});
  // Only the exact one-byte lowercase selectors pick a field. Uppercase, doubled, padded and empty
  // selectors, and "k" followed by a NUL (built with an explicit length of 2), all fall through to
  // principals.
  const std::string_view selectors[] = {"p", "K", "S", "V", "kk", "", " k", "k ", std::string_view("k\0", 2)};
  for (std::string_view sel : selectors) {
    const cd::FieldReport r = cd::plan_field(cert, sel, "ANY");
    EXPECT_FALSE(r.fatal);
    EXPECT_EQ(r.message, R"(Returning Valid Principals: []string{"alice", "ANY", "bob"})") << '[' << sel << ']';
    EXPECT_TRUE(r.perLine) << '[' << sel << ']';
    // Each principal is its own write ending in a line feed, and the default role is dropped.
    EXPECT_EQ(printed(cert, sel, "ANY"), (Items{"alice\n", "bob\n"})) << '[' << sel << ']';
  }
}

TEST(Selection, SerialAndValidBeforeAreTheirOwnFields) {
  auto cert = make_cert(std::nullopt);
  cert.Serial = 0x1234;
  // 1700000000 is 0x6553f100 in the message and its decimal form in the item; serial 0x1234 prints
  // as 4660.
  cert.ValidBefore = 1700000000;
  EXPECT_EQ(cd::plan_field(cert, "s", "ANY").message, "Returning Serial ID: 0x1234");
  EXPECT_EQ(items(cd::plan_field(cert, "s", "ANY")), Items{"4660"});
  EXPECT_EQ(cd::plan_field(cert, "v", "ANY").message, "Returning Valid Before: 0x6553f100");
  EXPECT_EQ(items(cd::plan_field(cert, "v", "ANY")), Items{"1700000000"});
}

TEST(Selection, EmptyKeyIdIsAnEmptyItem) {
  // An empty Key ID is still one item, an empty string, and quotes as "" in the log.
  auto cert = make_cert(std::nullopt);
  cert.KeyId = "";
  const cd::FieldReport r = cd::plan_field(cert, "k", "ANY");
  EXPECT_EQ(r.message, R"(Returning Key ID: "")");
  EXPECT_EQ(items(r), Items{""});
}

TEST(PrincipalFilter, Table) {
  using List = std::optional<std::vector<std::string_view>>;
  // Principals match the default role only by equal length and bytes, so case variants, prefixes
  // and extensions print. Duplicates print twice, and an empty default role removes only empty
  // principals.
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
      {"compared by length and bytes", List{{"AN", "ANY_", "any", "ANY\xff"}}, "ANY",
       {"AN\n", "ANY_\n", "any\n", "ANY\xff\n"}},
      {"empty principal is an empty line", List{{"", "x"}}, "ANY", {"\n", "x\n"}},
      {"empty default drops only empties", List{{"", "ANY", ""}}, "", {"ANY\n"}},
      {"bytes written raw", List{{"\xff\x85 \xc2", "\xe2\x80\xa7\xc2\xa0"}}, "ANY",
       {"\xff\x85 \xc2\n", "\xe2\x80\xa7\xc2\xa0\n"}},
      {"long principals", List{{std::string_view(kLong), "ANY", std::string_view(kLong).substr(1)}}, "ANY",
       {std::string(kLong) + "\n", std::string(kLong).substr(1) + "\n"}},
  };
  for (const auto& c : cases) {
    const auto cert = make_cert(c.principals);
    const cd::FieldReport r = cd::plan_field(cert, "p", c.defaultRole);
    // The expected log line lists every principal, including those dropped as the default role.
    std::string expected_message = "Returning Valid Principals: ";
    cd::append_principals(expected_message, c.principals);
    EXPECT_FALSE(r.fatal) << c.what;
    EXPECT_EQ(r.message, expected_message) << c.what;
    // An absent list or a list of only default roles yields no writes at all.
    EXPECT_EQ(printed(cert, "p", c.defaultRole), c.items) << c.what;
  }
}

std::string control(std::string_view quoted) {
  // Both helpers take the principal already quoted, to build the exact text of a fatal message.
  return "Refusing principal with a control character: " + std::string(quoted);
}
std::string space(std::string_view quoted) {
  return "Refusing principal with a leading or trailing space: " + std::string(quoted);
}

// With the principals selector, a principal to be printed that holds a byte
// a line reader splits at or drops, or that it would trim, fails the run,
// naming the first such principal; nothing is printed.
TEST(PrincipalFilter, RefusedPrincipals) {
  using List = std::vector<std::string_view>;
  struct {
    const char* what;
    List principals;
    std::string_view defaultRole;
    std::string message;  // the fatal line's message; empty: not refused
  } const cases[] = {
      {"line feed", {"alice", "ANY", "eve\nroot"}, "ANY", control(R"("eve\nroot")")},
      {"NUL, which a shell drops", {std::string_view("ad\0min", 6)}, "ANY", control(R"("ad\x00min")")},
      {"carriage return", {"ad\rmin"}, "ANY", control(R"("ad\rmin")")},
      {"tab, vertical tab, form feed", {"a\tb", "c\vd", "e\ff"}, "ANY", control(R"("a\tb")")},
      {"file, group and record separators", {"\x1c", "\x1d", "\x1e"}, "ANY", control(R"("\x1c")")},
      {"escape and unit separator", {"\x1b[0m\x1f"}, "ANY", control(R"("\x1b[0m\x1f")")},
      {"DEL", {"ro\x7fot"}, "ANY", control(R"("ro\u007fot")")},
      {"NEL", {"a\xc2\x85" "b"}, "ANY", control(R"("a\u0085b")")},
      {"line separator", {"a\xe2\x80\xa8"}, "ANY", control(R"("a\u2028")")},
      {"paragraph separator", {"\xe2\x80\xa9" "b"}, "ANY", control(R"("\u2029b")")},
      {"after an invalid lead byte", {"\xe2\n"}, "ANY", control(R"("\xe2\n")")},
      {"NEL after a stray lead byte", {"\xc2\xc2\x85"}, "ANY", control(R"("\xc2\u0085")")},
      {"in a long principal", {kLong, kLongWithTab}, "ANY", control(quote_reference::quote(kLongWithTab))},
      {"at the end", {"bob\n"}, "ANY", control(R"("bob\n")")},
      {"alone", {"\n", "a\nb"}, "ANY", control(R"("\n")")},
      {"the first printed one is named", {"ok", "a\nb", "c\rd"}, "ANY", control(R"("a\nb")")},
      {"a left-out one is passed over", {"ANY\r", "ok", "c\x7f"}, "ANY\r", control(R"("c\u007f")")},
      {"lone 0x85 byte", {"a\x85", "\x85\xc2"}, "ANY", ""},
      {"NEL bytes split by another", {"\xc2" "a\x85"}, "ANY", ""},
      {"neighbours of the separators", {"\xe2\x80\xa7\xe2\x80\xaa\xc2\x84\xc2\x86"}, "ANY", ""},
      {"inner space, tilde, quote, backslash", {"a ~\"\\"}, "ANY", ""},
      {"empty principal", {""}, "ANY", ""},

      // A trimmed " ANY" would pass for the default role.
      {"leading space", {"alice", " admin"}, "ANY", space(R"(" admin")")},
      {"trailing space", {"admin "}, "ANY", space(R"("admin ")")},
      {"the default role behind a space", {" ANY", "ANY "}, "ANY", space(R"(" ANY")")},
      {"only spaces", {" ", "  "}, "ANY", space(R"(" ")")},
      {"long, with a trailing space", {kLongWithSpace}, "ANY", space(quote_reference::quote(kLongWithSpace))},
      {"inner spaces are a real role's", {"Domain Users", "a  b"}, "ANY", ""},
      {"a left-out padded one is passed over", {" ANY", "ok"}, " ANY", ""},
      {"only byte 0x20: no-break space, ideographic space", {"\xc2\xa0" "a\xc2\xa0", "\xe3\x80\x80" "b"}, "ANY",
       ""},
      {"a tab at the end is a control character", {"admin\t"}, "ANY", control(R"("admin\t")")},
      // Both faults in one principal: the control character, the older rule.
      {"both in one principal", {" a\nb "}, "ANY", control(R"(" a\nb ")")},
      {"space before a later control character", {"ok", " x", "a\nb"}, "ANY", space(R"(" x")")},
      {"control character before a later space", {"a\nb", " x"}, "ANY", control(R"("a\nb")")},
  };
  // Refusal is judged only on principals to be printed, in list order, and the first faulty one is
  // named.
  for (const auto& c : cases) {
    const auto cert = make_cert(c.principals);
    const cd::FieldReport r = cd::plan_field(cert, "p", c.defaultRole);
    // Accepted cases check just the 28-byte prefix "Returning Valid Principals: ", since the table
    // checks full messages elsewhere.
    if (c.message.empty()) {
      EXPECT_FALSE(r.fatal) << c.what;
      EXPECT_EQ(r.message.substr(0, 28), "Returning Valid Principals: ") << c.what;
      continue;
    }
    EXPECT_TRUE(r.fatal) << c.what;
    EXPECT_EQ(r.message, c.message) << c.what;
    // A refused run leaves its output empty.
    EXPECT_EQ(r.output, "") << c.what;
  }
}

TEST(PrincipalFilter, LineFeedInLeftOutPrincipalIsLoggedOnly) {
  // The default role itself carries a line feed: it is dropped from printing, so it is not
  // refused, yet it appears quoted in the log.
  const auto cert = make_cert(std::vector<std::string_view>{"ops\nadmin", "bob"});
  const cd::FieldReport r = cd::plan_field(cert, "p", "ops\nadmin");
  EXPECT_FALSE(r.fatal);
  EXPECT_EQ(r.message, R"(Returning Valid Principals: []string{"ops\nadmin", "bob"})");
  EXPECT_EQ(printed(cert, "p", "ops\nadmin"), Items{"bob\n"});
}

TEST(PrintField, OneWritePerItem) {
  // One write per printed principal, an empty principal as a lone line feed, and invalid bytes and
  // long principals written unchanged.
  const auto cert = make_cert(std::vector<std::string_view>{"alice", "ANY", "", "b\xffob", kLong});
  EXPECT_EQ(capture_writes([&] { cd::print_field(cert, "p", "ANY"); }),
            (Items{"alice\n", "\n", "b\xffob\n", std::string(kLong) + "\n"}));
  EXPECT_EQ(capture_writes([&] { cd::print_field(cert, "k", "ANY"); }), Items{"id\n\xff"});
  EXPECT_EQ(capture_writes([&] { cd::print_field(cert, "v", "ANY"); }), Items{"18446744073709551615"});
  // The temporary certificate lives until the end of the full expression, so it outlives the
  // capture.
  EXPECT_EQ(capture_writes([&] { cd::print_field(make_cert(std::nullopt), "p", "ANY"); }), Items{});
}

TEST(PrintFieldDeathTest, RefusalExitsWithNothingOnStandardOutput) {
  const auto cert = make_cert(std::vector<std::string_view>{"alice", "eve\troot"});
  int fds[2];
  // Standard output is pointed at a pipe before EXPECT_EXIT, so the child process inherits it as
  // its output.
  ASSERT_EQ(pipe(fds), 0);
  // Flushing first keeps the runner's buffered text out of the pipe.
  std::fflush(stdout);
  const int saved_out = dup(STDOUT_FILENO);
  dup2(fds[1], STDOUT_FILENO);
  close(fds[1]);
  // The empty matcher accepts any text on standard error; only the exit code 1 is checked.
  EXPECT_EXIT(cd::print_field(cert, "p", "ANY"), testing::ExitedWithCode(1), "");
  // This dup2 closes the parent's last write end, so once the child has exited the read below
  // cannot block.
  dup2(saved_out, STDOUT_FILENO);
  close(saved_out);
  char buf[64];
  // A read of 0 is end of file with nothing written: any byte the child wrote would make it return
  // more.
  EXPECT_EQ(read(fds[0], buf, sizeof buf), 0);
  close(fds[0]);
}

}  // namespace
