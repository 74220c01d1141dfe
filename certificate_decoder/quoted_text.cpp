// SPDX-License-Identifier: Apache-2.0
#include "certificate_decoder/quoted_text.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <memory>

#include "sshwire/cursor.h"

namespace certificate_decoder {
namespace {

using sshwire::Bytes;
using sshwire::Cursor;

struct CodeRange {
  std::uint32_t first;
  std::uint32_t last;
};

constexpr CodeRange kPrintableAbove0xFF[] = {
#include "certificate_decoder/printable_table.inc"
};

// The binary search needs sorted, disjoint ranges; merged ones keep it short.
static_assert([] {
  std::uint32_t next_allowed = 0x100;
  for (const CodeRange& r : kPrintableAbove0xFF) {
    if (r.first < next_allowed || r.last < r.first) return false;
    next_allowed = r.last + 2;
  }
  return next_allowed <= 0x10FFFF + 2;
}());

constexpr char kHexDigits[] = "0123456789abcdef";

char* put(char* out, std::string_view s) {
  std::memcpy(out, s.data(), s.size());
  return out + s.size();
}

char* put_escape(char* out, char kind, std::uint32_t value, int digits) {
  *out++ = '\\';
  *out++ = kind;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) *out++ = kHexDigits[(value >> shift) & 0xF];
  return out;
}

// One UTF-8 sequence at the front of `in`, by the strict rules: no overlong
// forms, no surrogates, nothing above U+10FFFF. Returns its length, 0 when
// the first byte does not start a valid sequence.
std::size_t decode_utf8(Cursor in, char32_t& c) {
  std::uint8_t b0 = 0;
  if (!in.read_u8(b0)) return 0;
  if (b0 < 0x80) {
    c = b0;
    return 1;
  }
  std::size_t len = 0;
  std::uint8_t lo = 0x80;  // allowed range of the second byte
  std::uint8_t hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  std::uint8_t b = 0;
  if (!in.read_u8(b) || b < lo || b > hi) return 0;
  char32_t value = static_cast<char32_t>(b0 & (0x7F >> len)) << 6 | static_cast<char32_t>(b & 0x3F);
  for (std::size_t i = 2; i < len; ++i) {
    if (!in.read_u8(b) || (b & 0xC0) != 0x80) return 0;
    value = value << 6 | static_cast<char32_t>(b & 0x3F);
  }
  c = value;
  return len;
}

// What put_character wrote and took.
struct Written {
  char* end;
  std::size_t taken;  // input bytes
  bool refused;       // a refused character
};

// Writes the character at the front of `in` (or the one byte there, when
// it starts none) as a quoted text holds it.
Written put_character(char* out, Cursor in) {
  char32_t c = 0;
  const std::size_t len = decode_utf8(in, c);
  Bytes sequence;
  (void)in.read_bytes(len == 0 ? 1 : len, sequence);  // decode_utf8 saw them all
  Written w{out, sequence.size(), false};
  char*& q = w.end;
  if (len == 0) {
    q = put_escape(q, 'x', sequence.front(), 2);
  } else if (c == '"' || c == '\\') {
    *q++ = '\\';
    *q++ = static_cast<char>(c);
  } else if (is_printable(c)) {
    q = put(q, sshwire::as_text(sequence));
  } else {
    w.refused = is_refused(c);
    switch (c) {
      case '\a': q = put(q, "\\a"); break;
      case '\b': q = put(q, "\\b"); break;
      case '\f': q = put(q, "\\f"); break;
      case '\n': q = put(q, "\\n"); break;
      case '\r': q = put(q, "\\r"); break;
      case '\t': q = put(q, "\\t"); break;
      case '\v': q = put(q, "\\v"); break;
      default:
        q = c < 0x20 ? put_escape(q, 'x', c, 2) : c <= 0xFFFF ? put_escape(q, 'u', c, 4) : put_escape(q, 'U', c, 8);
    }
  }
  return w;
}

// Printable ASCII that stands for itself in a quoted text.
constexpr bool is_plain(std::uint8_t b) { return b >= 0x20 && b <= 0x7E && b != '"' && b != '\\'; }

// Each plain-run copy moves the plain bytes at the front of `in` to `out`
// and stops before the first other byte, or at the end. Stopping early is
// harmless: put_character copies a plain byte just the same.

void copy_plain_bytes(char*& out, Cursor& in) {
  std::uint8_t b = 0;
  for (Cursor probe = in; probe.read_u8(b) && is_plain(b); in = probe) *out++ = static_cast<char>(b);
}

// The top bit of each byte of `w` that is not plain. Each test keeps within
// its byte (the values are below 0x80 and the sums below 0x100), so no
// carry marks a neighbour.
constexpr std::uint64_t special_bytes(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101;
  constexpr std::uint64_t tops = ones * 0x80;
  const std::uint64_t low = w & ~tops;
  const std::uint64_t control = ~(low + ones * (0x80 - 0x20));  // top clear from 0x20 up
  const std::uint64_t del = low + ones;                        // top set at 0x7F only
  const std::uint64_t quote = ~((low ^ (ones * '"')) + ones * 0x7F);
  const std::uint64_t backslash = ~((low ^ (ones * '\\')) + ones * 0x7F);
  return (w | control | del | quote | backslash) & tops;
}

// Eight bytes tested at once rather than one by one. read_u64 puts the
// first byte on top whatever the machine's byte order, so the result is the
// same on all of them.
void copy_plain_words(char*& out, Cursor& in) {
  Bytes block;
  for (Cursor probe = in; probe.read_bytes(8, block); in = probe) {
    std::uint64_t word = 0;
    (void)Cursor(block).read_u64(word);
    const std::uint64_t special = special_bytes(word);
    const auto plain = static_cast<std::size_t>(std::countl_zero(special) / 8);
    // Stored whole and only the plain part kept: the rest is written over.
    std::memcpy(out, block.data(), 8);
    out += plain;
    if (special != 0) {
      (void)in.read_bytes(plain, block);
      return;
    }
  }
  copy_plain_bytes(out, in);
}

#if defined(__SSE2__)
// Sixteen bytes tested per instruction (SSE2 is part of x86-64), 64 per
// step while the text is long and plain; every block is stored whole and
// only its plain prefix kept.
void copy_plain_sse2(char*& out, Cursor& in) {
  using namespace quoted_sse2;
  // Walked by pointer, and the cursor moved once at the stop: the loops
  // keep nothing but the position and what is left.
  const Bytes rest = in.rest();
  const std::uint8_t* const start = rest.data();
  const std::uint8_t* p = start;
  std::size_t left = rest.size();
  char* o = out;
  const auto stop = [&](std::size_t plain) {
    Bytes taken;
    (void)in.read_bytes(static_cast<std::size_t>(p - start) + plain, taken);
    out = o + plain;
  };
  if (left >= 16) {
    for (; left >= 64; p += 64, o += 64, left -= 64) {
      const __m128i v0 = load16(p);
      const __m128i v1 = load16(p + 16);
      const __m128i v2 = load16(p + 32);
      const __m128i v3 = load16(p + 48);
      store16(o, v0);
      store16(o + 16, v1);
      store16(o + 32, v2);
      store16(o + 48, v3);
      const __m128i b0 = badness(v0);
      const __m128i b1 = badness(v1);
      const __m128i b2 = badness(v2);
      const __m128i b3 = badness(v3);
      if (special_lanes(_mm_max_epu8(_mm_max_epu8(b0, b1), _mm_max_epu8(b2, b3))) != 0) {
        const std::uint64_t special = special_lanes(b0) | std::uint64_t{special_lanes(b1)} << 16 |
                                      std::uint64_t{special_lanes(b2)} << 32 |
                                      std::uint64_t{special_lanes(b3)} << 48;
        stop(static_cast<std::size_t>(std::countr_zero(special)));
        return;
      }
    }
    for (; left >= 16; p += 16, o += 16, left -= 16) {
      const __m128i v = load16(p);
      store16(o, v);
      if (const std::uint32_t special = special_lanes(badness(v)); special != 0) {
        stop(static_cast<std::size_t>(std::countr_zero(special)));
        return;
      }
    }
  }
  // The zeros after the last few bytes are not plain, so the scan stops
  // at the end.
  const __m128i v = load_short(std::string_view(reinterpret_cast<const char*>(p), left));
  store16(o, v);
  stop(static_cast<std::size_t>(std::countr_zero(special_lanes(badness(v)))));
}
#endif

enum class Scan { words, sse2 };

#if defined(__SSE2__)
constexpr Scan kScan = Scan::sse2;
#else
constexpr Scan kScan = Scan::words;
#endif

template <Scan scan>
Quoted put_quoted_with(char* out, std::string_view text) {
  Cursor in(sshwire::as_bytes(text));
  bool refused = false;
  *out++ = '"';
  for (;;) {
#if defined(__SSE2__)
    if constexpr (scan == Scan::sse2) copy_plain_sse2(out, in);
#endif
    if constexpr (scan == Scan::words) copy_plain_words(out, in);
    if (in.empty()) break;
    const Written w = put_character(out, in);
    out = w.end;
    Bytes taken;
    (void)in.read_bytes(w.taken, taken);
    refused = refused || w.refused;
  }
  *out++ = '"';
  return {out, refused};
}

template <Scan scan>
bool append_quoted_with(std::string& out, std::string_view text) {
  // Not zero-filled: a page is touched only where text is written.
  const auto room = std::make_unique_for_overwrite<char[]>(quoted_bound(text.size()) + kQuotedSlack);
  const Quoted q = put_quoted_with<scan>(room.get(), text);
  out.append(room.get(), q.end);
  return q.refused;
}

}  // namespace

bool is_printable(char32_t c) {
  if (c <= 0xFF) {
    return (c >= 0x20 && c <= 0x7E) || (c >= 0xA1 && c != 0xAD);
  }
  const auto it = std::upper_bound(
      std::begin(kPrintableAbove0xFF), std::end(kPrintableAbove0xFF), c,
      [](char32_t v, const CodeRange& r) { return v < r.first; });
  return it != std::begin(kPrintableAbove0xFF) && c <= std::prev(it)->last;
}

Quoted put_quoted(char* out, std::string_view text) { return put_quoted_with<kScan>(out, text); }

bool append_quoted(std::string& out, std::string_view text) {
  return append_quoted_with<kScan>(out, text);
}

bool append_quoted_portable(std::string& out, std::string_view text) {
  return append_quoted_with<Scan::words>(out, text);
}

}  // namespace certificate_decoder
