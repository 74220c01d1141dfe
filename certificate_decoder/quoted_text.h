// SPDX-License-Identifier: Apache-2.0
// The quoted (%#v) form of a text: in double quotes, UTF-8 decoded, with
// anything not printable, and any byte that is not part of a valid
// sequence, escaped; and which principals are refused, as the quoting finds
// what they are refused for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace certificate_decoder {

// Printable: U+0020..U+007E, U+00A1..U+00FF but U+00AD, and above that the
// Unicode 11.0 categories L, M, N, P and S.
bool is_printable(char32_t c);

// Which principals are refused. Standard output is one role per line, and
// callers read it as lines: a principal holding a character they may split
// at or drop, or starting or ending with a space (0x20) that they may trim
// (sshd, Python's strip(), a shell's read take " admin" for "admin", and
// " ANY" for the default role), would hand them roles the certificate never
// named.
//
// The characters: below U+0020, U+007F, U+0085, U+2028 and U+2029 (decoded
// from valid UTF-8 only). put_quoted finds them as it quotes.
constexpr bool is_refused(char32_t c) {
  return c < 0x20 || c == 0x7F || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// The start of the fatal line for a principal to be printed, whose quoting
// found a refused character or not; empty when it may be printed. Of a
// principal with both faults, the character is named.
constexpr std::string_view principal_refusal(std::string_view principal, bool refusedCharacter) {
  if (refusedCharacter) return "Refusing principal with a control character: ";
  if (!principal.empty() && (principal.front() == ' ' || principal.back() == ' '))
    return "Refusing principal with a leading or trailing space: ";
  return {};
}

// The most a quoted text of `size` bytes takes: six bytes per byte (DEL is
// "\u007f") and its quotes. Texts are written into buffers sized once for
// this; pages of the room that nothing is written to are never touched.
constexpr std::size_t quoted_bound(std::size_t size) { return 6 * size + 2; }

// The scans store whole blocks and keep only the plain part, so a buffer
// they write into has this much room past its bound.
inline constexpr std::size_t kQuotedSlack = 16;

struct Quoted {
  char* end;     // past the closing quote
  bool refused;  // the text holds a refused character
};

// Writes the quoted text at `out`, which has room for quoted_bound(size)
// and kQuotedSlack bytes.
Quoted put_quoted(char* out, std::string_view text);

// The quoted text appended to `out`. Returns whether the text holds a
// refused character.
bool append_quoted(std::string& out, std::string_view text);

// The same, finding plain runs the way machines without SSE2 do, so that
// tests on any machine cover that path too.
bool append_quoted_portable(std::string& out, std::string_view text);

// The block helpers are here, inline, for put_quoted_entry below: a list's
// short principals are quoted without a call.
#if defined(__SSE2__)
namespace quoted_sse2 {

// Per lane a value above 0x7E - first exactly where the byte is not plain
// (stands for itself in a quoted text), or is below `first` (which is a
// space, unless a test wants spaces apart too): taking `first` off puts
// first..0x7E at 0..0x7E - first (unsigned) and every other byte above, and
// a quote or backslash is forced to 0xFF.
template <char first = ' '>
inline __m128i badness(__m128i v) {
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  return _mm_or_si128(_mm_sub_epi8(v, _mm_set1_epi8(first)), _mm_or_si128(quote, backslash));
}

// One bit per lane whose badness says not plain.
template <char first = ' '>
inline std::uint32_t special_lanes(__m128i badness) {
  const __m128i limit = _mm_set1_epi8(0x7E - first);
  const __m128i plain = _mm_cmpeq_epi8(_mm_max_epu8(badness, limit), limit);
  return ~static_cast<std::uint32_t>(_mm_movemask_epi8(plain)) & 0xFFFF;
}

// `data` holds at least 16 bytes.
inline __m128i load16(const void* data) { return _mm_loadu_si128(static_cast<const __m128i*>(data)); }

inline void store16(char* out, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v); }

inline std::uint64_t load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline std::uint64_t load4(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Fewer than 16 bytes as a block with zeros past them, no load reaching past
// the text: loads of fixed size that may overlap, from the front and from
// the back, joined in registers. (Copies into a buffer at an offset the
// compiler cannot bound would each be a checked call under FORTIFY, and the
// buffer would cost the caller a stack canary.)
inline __m128i load_short(std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  if (n >= 8) {
    // Bytes 16 - n .. 7 of the back load are the text's 8 .. n - 1; two
    // shifts, since one of 64 bits (at n = 8) is undefined.
    const std::uint64_t high = load8(p + n - 8) >> (8 * (15 - n)) >> 8;
    return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(load8(p)));
  }
  std::uint64_t low = 0;
  if (n >= 4) {
    low = load4(p) | load4(p + n - 4) << (8 * (n - 4));
  } else if (n > 0) {
    // The first, middle and last bytes: all there is of 1 to 3.
    const auto byte = [p](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i); };
    low = byte(0) | byte(n / 2) | byte(n - 1);
  }
  return _mm_set_epi64x(0, static_cast<long long>(low));
}

}  // namespace quoted_sse2
#endif

// Writes a principal of a list, quoted; returns the end, or nullptr to stop
// the list. Most are short and plain, and are then one block tested and
// written here, inline, where the call and the scan's setup would cost more
// than the quoting. Any other is written by general(out, text): put_quoted
// and what the caller checks. The block test counts a space as not plain,
// so that general() sees every principal that holds one.
template <class General>
inline char* put_quoted_entry(char* out, std::string_view text, General general) {
#if defined(__SSE2__)
  using namespace quoted_sse2;
  const std::size_t n = text.size();
  if (n < 16) {
    const __m128i v = load_short(text);
    if ((special_lanes<'!'>(badness<'!'>(v)) & ((1U << n) - 1)) == 0) {
      *out = '"';
      store16(out + 1, v);
      out[n + 1] = '"';
      return out + n + 2;
    }
  }
#endif
  return general(out, text);
}

}  // namespace certificate_decoder
