// SPDX-License-Identifier: Apache-2.0
#include "certificate_decoder/quoted_text.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/tool/exact_text.h"
#include "tests/tool/quote_reference.h"

namespace cd = certificate_decoder;

namespace {

using tooltest::Exact;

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

// A list's principal under 16 bytes is loaded as one block, from the front
// and the back: every length up to a block, every byte value at every
// offset, through the entry path (its inline block and the general one it
// falls back to) against the plain reading.
TEST(QuotedText, ListEntriesOfEveryShortLength) {
  for (std::size_t length = 0; length <= 16; ++length) {
    for (std::size_t at = 0; at < std::max<std::size_t>(length, 1); ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string text(length, 'p');
        for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i);
        if (length > 0) text[at] = static_cast<char>(byte);
        const Exact input(text);
        std::string out(cd::quoted_bound(length) + cd::kQuotedSlack, '\0');
        char* end = cd::put_quoted_entry(out.data(), input.view(),
                                         [](char* o, std::string_view t) { return cd::put_quoted(o, t).end; });
        out.resize(static_cast<std::size_t>(end - out.data()));
        ASSERT_EQ(out, quote_reference::quote(text)) << "length " << length << ", byte " << byte << " at " << at;
        if (length == 0) break;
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

}  // namespace
