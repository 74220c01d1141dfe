// SPDX-License-Identifier: Apache-2.0
#include "certificate_decoder/field_output.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tool/quote_reference.h"

namespace cd = certificate_decoder;

namespace {

std::string render_quoted(std::string_view text) {
  std::string out;
  cd::append_quoted(out, text);
  return out;
}

std::string render_portable(std::string_view text) {
  std::string out;
  cd::append_quoted_portable(out, text);
  return out;
}

// The text in a heap block of exactly its size, so that AddressSanitizer
// sees any read past its end.
class Exact {
 public:
  explicit Exact(std::string_view text) : bytes_(text.begin(), text.end()) {}
  std::string_view view() const { return {bytes_.data(), bytes_.size()}; }

 private:
  std::vector<char> bytes_;
};

// Principals long enough for every block size of the plain-run scans, the
// second with a tab past the first few blocks, the third with a space last.
const std::string kLong = [] {
  std::string s;
  while (s.size() < 200) s += "role-" + std::to_string(s.size()) + ".";
  return s;
}();
const std::string kLongWithTab = kLong.substr(0, 150) + "\t" + kLong.substr(150);
const std::string kLongWithSpace = kLong + " ";

std::string repeated(std::string_view s, int times) {
  std::string out;
  while (times-- > 0) out += s;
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
    // The widest escape for one byte: six bytes each, all of them written.
    {"DEL throughout", std::string(100, '\x7f'), repeated(R"(\u007f)", 100)},
};

TEST(QuotedText, Table) {
  for (const QuoteCase& c : kQuoteCases) {
    const std::string expected = "\"" + c.expected + "\"";
    const Exact input(c.input);
    EXPECT_EQ(render_quoted(input.view()), expected) << c.what;
    EXPECT_EQ(render_portable(input.view()), expected) << c.what;
    EXPECT_EQ(quote_reference::quote(c.input), expected) << c.what << " (reference)";
  }
}

// The block scans work on 8, 16 and 64 bytes at a time: every byte value
// at every offset of texts around those sizes, against the plain reading.
TEST(QuotedText, EveryByteAtEveryOffsetAroundBlockSizes) {
  for (std::size_t length : {7u, 8u, 9u, 15u, 16u, 17u, 31u, 63u, 64u, 65u, 79u, 80u, 129u}) {
    for (std::size_t at = 0; at < length; ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string text(length, 'p');
        text[at] = static_cast<char>(byte);
        const Exact input(text);
        const std::string expected = quote_reference::quote(text);
        std::string native, portable;
        const bool refusedNative = cd::append_quoted(native, input.view());
        const bool refusedPortable = cd::append_quoted_portable(portable, input.view());
        ASSERT_EQ(native, expected) << "length " << length << ", byte " << byte << " at " << at;
        ASSERT_EQ(portable, expected) << "length " << length << ", byte " << byte << " at " << at;
        ASSERT_EQ(refusedNative, quote_reference::refused(text)) << byte;
        ASSERT_EQ(refusedPortable, quote_reference::refused(text)) << byte;
      }
    }
  }
}

// Random texts of mostly plain runs broken by every kind of character the
// quoting treats apart, both scans against the plain reading.
TEST(QuotedText, RandomTextsMatchThePlainReading) {
  const std::string_view pieces[] = {
      "a", "plain-text_0123456789", "The quick brown fox jumps over the lazy dog.",
      "\"", "\\", " ", "~", "\x7f", std::string_view("\0", 1), "\n", "\r", "\t", "\x1b", "\x1f",
      "\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xa7", "\xc2\xa0", "\xc2\xad", "\xc3\xa9",
      "\xe4\xb8\xad", "\xef\xbf\xbd", "\xf0\x9f\x98\x80", "\xf3\xa0\x80\x81", "\xcd\xb8",
      "\x80", "\x85", "\xc2", "\xe2\x80", "\xf0\x9f\x98", "\xff", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
  };
  const std::uint32_t seed = 20240611;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> count(0, 40);
  std::uniform_int_distribution<int> plainBias(0, 3);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (int n = count(rng); n > 0; --n) {
      // Mostly the plain pieces, so that runs reach past the block sizes.
      const std::size_t p = plainBias(rng) == 0 ? pick(rng) : pick(rng) % 3;
      text += pieces[p];
    }
    const Exact input(text);
    const std::string expected = quote_reference::quote(text);
    std::string native, portable;
    const bool refusedNative = cd::append_quoted(native, input.view());
    const bool refusedPortable = cd::append_quoted_portable(portable, input.view());
    ASSERT_EQ(native, expected) << "seed " << seed << ", round " << round;
    ASSERT_EQ(portable, expected) << "seed " << seed << ", round " << round;
    ASSERT_EQ(refusedNative, quote_reference::refused(text)) << "seed " << seed << ", round " << round;
    ASSERT_EQ(refusedPortable, quote_reference::refused(text)) << "seed " << seed << ", round " << round;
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

// The writes print_field makes of a report for a single field.
Items items(const cd::FieldReport& r) {
  if (r.perLine) return {"<one line per principal>"};
  return {std::string(r.output)};
}

// Standard output as a sequenced-packet socket, which keeps the bounds of
// every write: the writes fn makes, each as one string, with standard
// error discarded.
template <class Fn>
Items capture_writes(Fn fn) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) return {"<socketpair failed>"};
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
  for (std::size_t length = 1; length <= 17; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string text(length, 'p');
        text[at] = static_cast<char>(byte);
        const Exact input(text);
        const auto cert = make_cert(std::vector<std::string_view>{"ANY", input.view()});
        const cd::FieldReport r = cd::plan_field(cert, "p", "ANY");
        const std::string refusal = quote_reference::refusal(text);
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
    EXPECT_EQ(items(r), c.items) << c.selector;
  }
}

TEST(Selection, EverythingElseListsPrincipals) {
  const auto cert = make_cert(std::vector<std::string_view>{"alice", "ANY", "bob"});
  const std::string_view selectors[] = {"p", "K", "S", "V", "kk", "", " k", "k ", std::string_view("k\0", 2)};
  for (std::string_view sel : selectors) {
    const cd::FieldReport r = cd::plan_field(cert, sel, "ANY");
    EXPECT_FALSE(r.fatal);
    EXPECT_EQ(r.message, R"(Returning Valid Principals: []string{"alice", "ANY", "bob"})") << '[' << sel << ']';
    EXPECT_TRUE(r.perLine) << '[' << sel << ']';
    EXPECT_EQ(printed(cert, sel, "ANY"), (Items{"alice\n", "bob\n"})) << '[' << sel << ']';
  }
}

TEST(Selection, SerialAndValidBeforeAreTheirOwnFields) {
  auto cert = make_cert(std::nullopt);
  cert.Serial = 0x1234;
  cert.ValidBefore = 1700000000;
  EXPECT_EQ(cd::plan_field(cert, "s", "ANY").message, "Returning Serial ID: 0x1234");
  EXPECT_EQ(items(cd::plan_field(cert, "s", "ANY")), Items{"4660"});
  EXPECT_EQ(cd::plan_field(cert, "v", "ANY").message, "Returning Valid Before: 0x6553f100");
  EXPECT_EQ(items(cd::plan_field(cert, "v", "ANY")), Items{"1700000000"});
}

TEST(Selection, EmptyKeyIdIsAnEmptyItem) {
  auto cert = make_cert(std::nullopt);
  cert.KeyId = "";
  const cd::FieldReport r = cd::plan_field(cert, "k", "ANY");
  EXPECT_EQ(r.message, R"(Returning Key ID: "")");
  EXPECT_EQ(items(r), Items{""});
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
    std::string expected_message = "Returning Valid Principals: ";
    cd::append_principals(expected_message, c.principals);
    EXPECT_FALSE(r.fatal) << c.what;
    EXPECT_EQ(r.message, expected_message) << c.what;
    EXPECT_EQ(printed(cert, "p", c.defaultRole), c.items) << c.what;
  }
}

std::string control(std::string_view quoted) {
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
  for (const auto& c : cases) {
    const auto cert = make_cert(c.principals);
    const cd::FieldReport r = cd::plan_field(cert, "p", c.defaultRole);
    if (c.message.empty()) {
      EXPECT_FALSE(r.fatal) << c.what;
      EXPECT_EQ(r.message.substr(0, 28), "Returning Valid Principals: ") << c.what;
      continue;
    }
    EXPECT_TRUE(r.fatal) << c.what;
    EXPECT_EQ(r.message, c.message) << c.what;
    EXPECT_EQ(r.output, "") << c.what;
  }
}

TEST(PrincipalFilter, LineFeedInLeftOutPrincipalIsLoggedOnly) {
  const auto cert = make_cert(std::vector<std::string_view>{"ops\nadmin", "bob"});
  const cd::FieldReport r = cd::plan_field(cert, "p", "ops\nadmin");
  EXPECT_FALSE(r.fatal);
  EXPECT_EQ(r.message, R"(Returning Valid Principals: []string{"ops\nadmin", "bob"})");
  EXPECT_EQ(printed(cert, "p", "ops\nadmin"), Items{"bob\n"});
}

TEST(PrintField, OneWritePerItem) {
  const auto cert = make_cert(std::vector<std::string_view>{"alice", "ANY", "", "b\xffob", kLong});
  EXPECT_EQ(capture_writes([&] { cd::print_field(cert, "p", "ANY"); }),
            (Items{"alice\n", "\n", "b\xffob\n", std::string(kLong) + "\n"}));
  EXPECT_EQ(capture_writes([&] { cd::print_field(cert, "k", "ANY"); }), Items{"id\n\xff"});
  EXPECT_EQ(capture_writes([&] { cd::print_field(cert, "v", "ANY"); }), Items{"18446744073709551615"});
  EXPECT_EQ(capture_writes([&] { cd::print_field(make_cert(std::nullopt), "p", "ANY"); }), Items{});
}

TEST(PrintFieldDeathTest, RefusalExitsWithNothingOnStandardOutput) {
  const auto cert = make_cert(std::vector<std::string_view>{"alice", "eve\troot"});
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
