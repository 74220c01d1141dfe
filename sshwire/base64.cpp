// SPDX-License-Identifier: Apache-2.0
#include <array>
#include <memory>
#include <string>

#include "sshwire/internal.h"
#include "sshwire/sshwire.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define SSHWIRE_AVX2 1
#endif

namespace sshwire {
namespace {

constexpr std::uint32_t kBad = 0xff;

// kPlace[k][c]: the value of character c put into place k (0 to 3) of a
// group's 24 bits, the group kept in the top three bytes of a word so that
// it stores as one big-endian word; kBad, in the low byte, for bytes
// outside the alphabet. A group is one OR of four loads and one test.
constexpr std::array<std::array<std::uint32_t, 256>, 4> kPlace = [] {
  std::array<std::array<std::uint32_t, 256>, 4> t{};
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t k = 0; k < 4; ++k) {
    t[k].fill(kBad);
    for (std::uint32_t v = 0; v < 64; ++v)
      t[k][static_cast<unsigned char>(kAlphabet[v])] = v << (8 + 6 * (3 - k));
  }
  return t;
}();

constexpr int value_of(std::uint8_t c) {
  return (kPlace[3][c] & kBad) != 0 ? -1 : static_cast<int>(kPlace[3][c] >> 8);
}

constexpr bool is_newline(std::uint8_t c) { return c == '\r' || c == '\n'; }

void skip_newlines(Cursor& in) {
  std::uint8_t c = 0;
  while (in.peek_u8(c) && is_newline(c)) (void)in.read_u8(c);  // cannot fail: peeked
}

// Byte by byte, so that every machine stores the same bytes; compilers
// merge the four into one store.
void put_big_endian(std::uint8_t* p, std::uint32_t w) {
  p[0] = static_cast<std::uint8_t>(w >> 24);
  p[1] = static_cast<std::uint8_t>(w >> 16);
  p[2] = static_cast<std::uint8_t>(w >> 8);
  p[3] = static_cast<std::uint8_t>(w);
}

// Blocks of eight alphabet characters, two groups at a time, while there
// are any; returns the bytes written. Each group is stored as a word whose
// fourth byte the next store overwrites, or which lies past the end.
std::size_t portable_blocks(Cursor& in, std::uint8_t* out) {
  // A local cursor, which the byte stores cannot alias, stays in registers.
  Cursor at = in;
  std::size_t size = 0;
  for (Bytes b, rest; at.split(8, b, rest); at = Cursor(rest)) {
    const std::uint32_t g1 = kPlace[0][b[0]] | kPlace[1][b[1]] | kPlace[2][b[2]] | kPlace[3][b[3]];
    const std::uint32_t g2 = kPlace[0][b[4]] | kPlace[1][b[5]] | kPlace[2][b[6]] | kPlace[3][b[7]];
    if (((g1 | g2) & kBad) != 0) break;
    put_big_endian(out + size, g1);
    put_big_endian(out + size + 3, g2);
    size += 6;
  }
  in = at;
  return size;
}

#ifdef SSHWIRE_AVX2
// Blocks of 32 alphabet characters, 24 bytes each, while there are any.
// Every byte is classed by its two nibbles (a byte is outside the alphabet
// when the classes of its nibbles share a bit), translated by an offset
// chosen by its high nibble, and four values are packed into three bytes
// by two multiply-adds and a shuffle.
__attribute__((target("avx2"))) std::size_t avx2_blocks(Cursor& in, std::uint8_t* out) {
  const __m256i low_classes = _mm256_setr_epi8(
      0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1a, 0x1b, 0x1b, 0x1b, 0x1a,
      0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1a, 0x1b, 0x1b, 0x1b, 0x1a);
  const __m256i high_classes = _mm256_setr_epi8(
      0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
      0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  // By high nibble; "/" takes the place before "+", which shares its nibble.
  const __m256i offsets = _mm256_setr_epi8(
      0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,
      0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i slash = _mm256_set1_epi8('/');
  const __m256i pairs = _mm256_set1_epi32(0x01400140);  // a << 6 | b
  const __m256i quads = _mm256_set1_epi32(0x00011000);  // ab << 12 | cd
  const __m256i bytes = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                         2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);

  // Walked by pointers over the whole blocks there are, the cursor moved
  // once at the end: a cursor split per block costs a third of the work.
  const Bytes whole = in.rest();
  const std::uint8_t* const first = whole.data();
  const std::uint8_t* const last = first + whole.size() / 32 * 32;
  const std::uint8_t* at = first;
  std::size_t size = 0;
  for (; at != last; at += 32) {
    const __m256i text = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(text, 4), nibble);
    const __m256i low = _mm256_and_si256(text, nibble);
    if (!_mm256_testz_si256(_mm256_shuffle_epi8(low_classes, low),
                            _mm256_shuffle_epi8(high_classes, high)))
      break;
    const __m256i index = _mm256_add_epi8(high, _mm256_cmpeq_epi8(text, slash));
    const __m256i values = _mm256_add_epi8(text, _mm256_shuffle_epi8(offsets, index));
    const __m256i groups = _mm256_madd_epi16(_mm256_maddubs_epi16(values, pairs), quads);
    const __m256i packed =
        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, bytes), lanes);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + size + 16),
                     _mm256_extracti128_si256(packed, 1));
    size += 24;
  }
  Bytes decoded;
  (void)in.read_bytes(static_cast<std::size_t>(at - first), decoded);  // at most what there is
  return size;
}

bool have_avx2() { return __builtin_cpu_supports("avx2"); }
#else
bool have_avx2() { return false; }
#endif

Result<ByteBuffer> illegal(std::size_t offset) {
  return Result<ByteBuffer>::failure(ErrorCode::IllegalBase64,
                                     "illegal base64 data at input byte " + std::to_string(offset));
}

template <bool kVector>
Result<ByteBuffer> decode(std::string_view text) {
  Cursor in(as_bytes(text));
  // Offsets count every byte of the text, skipped line breaks included.
  const auto consumed = [&] { return text.size() - in.remaining(); };

  // Room for the most that the text can hold, not filled first; what it
  // held is its size. The word stores of the fast paths stay inside it.
  const std::size_t capacity = text.size() / 4 * 3 + 3;
  auto storage = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  std::uint8_t* const out = storage.get();
  std::size_t size = 0;
  const auto put = [&](std::uint32_t byte) { out[size++] = static_cast<std::uint8_t>(byte); };
  const auto done = [&] { return Result<ByteBuffer>::success(ByteBuffer(std::move(storage), size)); };

  for (;;) {
    // Blocks of alphabet characters, which is nearly all of any text, go
    // through the fast paths; a block holding anything else (a line break,
    // a pad, a bad byte, the end) is left whole to the careful group below,
    // which decides every failure.
#ifdef SSHWIRE_AVX2
    if constexpr (kVector) size += avx2_blocks(in, out + size);
#endif
    size += portable_blocks(in, out + size);

    std::uint32_t acc = 0;
    std::size_t n = 0;  // alphabet characters in this group
    while (n < 4) {
      skip_newlines(in);
      std::uint8_t c = 0;
      if (!in.read_u8(c)) {
        if (n == 0) return done();
        return illegal(text.size() - n);
      }
      if (c == '=') {
        if (n < 2) return illegal(consumed() - 1);
        if (n == 2) {
          // A third-place pad must be followed, past line breaks, by the fourth.
          skip_newlines(in);
          std::uint8_t d = 0;
          if (!in.read_u8(d)) return illegal(text.size());
          if (d != '=') return illegal(consumed() - 2);
        }
        skip_newlines(in);
        if (!in.empty()) return illegal(consumed());
        // Bits of the last character that do not complete a byte are dropped.
        if (n == 2) {
          put(acc >> 4);
        } else {
          put(acc >> 10);
          put(acc >> 2);
        }
        return done();
      }
      const int v = value_of(c);
      if (v < 0) return illegal(consumed() - 1);
      acc = acc << 6 | static_cast<std::uint32_t>(v);
      ++n;
    }
    put(acc >> 16);
    put(acc >> 8);
    put(acc);
  }
}

}  // namespace

Result<ByteBuffer> base64_decode(std::string_view text) {
  return have_avx2() ? decode<true>(text) : decode<false>(text);
}

namespace internal {

bool base64_path_available(Base64Path path) { return path == Base64Path::Portable || have_avx2(); }

Result<ByteBuffer> base64_decode(std::string_view text, Base64Path path) {
  return path == Base64Path::Vector && have_avx2() ? decode<true>(text) : decode<false>(text);
}

}  // namespace internal
}  // namespace sshwire
