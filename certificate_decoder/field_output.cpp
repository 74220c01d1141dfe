// SPDX-License-Identifier: Apache-2.0
#include "certificate_decoder/field_output.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "certificate_decoder/log_file.h"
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

// Texts are written in place into buffers sized once for the most they can
// take: a quoted text at most six bytes per byte (DEL is "\u007f") and its
// quotes. Pages of the room that nothing is written to are never touched.
constexpr std::size_t quoted_bound(std::size_t size) { return 6 * size + 2; }

// The block copies below store whole blocks and keep only the plain part,
// so a buffer they write into has this much room past its bound.
constexpr std::size_t kSlack = 16;

std::unique_ptr<char[]> buffer(std::size_t size) {
  // Not zero-filled: a page is touched only where text is written.
  return std::make_unique_for_overwrite<char[]>(size);
}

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

char* put_hex(char* out, std::uint64_t value) {
  int digits = 1;
  while (digits < 16 && (value >> (4 * digits)) != 0) ++digits;
  *out++ = '0';
  *out++ = 'x';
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
// Per lane a value above 0x7E - first exactly where the byte is not plain,
// or is below `first` (which is a space, unless a test wants spaces apart
// too): taking `first` off puts first..0x7E at 0..0x7E - first (unsigned)
// and every other byte above, and a quote or backslash is forced to 0xFF.
template <char first = ' '>
__m128i badness(__m128i v) {
  const __m128i quote = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
  return _mm_or_si128(_mm_sub_epi8(v, _mm_set1_epi8(first)), _mm_or_si128(quote, backslash));
}

// One bit per lane whose badness says not plain.
template <char first = ' '>
std::uint32_t special_lanes(__m128i badness) {
  const __m128i limit = _mm_set1_epi8(0x7E - first);
  const __m128i plain = _mm_cmpeq_epi8(_mm_max_epu8(badness, limit), limit);
  return ~static_cast<std::uint32_t>(_mm_movemask_epi8(plain)) & 0xFFFF;
}

// `b` holds at least 16 bytes.
__m128i load16(Bytes b) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data())); }

void store16(char* out, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v); }

// Fewer than 16 bytes into a zeroed block of our own, so that no load
// reaches past the end of the text: two copies that may overlap, from the
// front and from the back.
__m128i load_short(Bytes rest) {
  alignas(16) unsigned char own[16] = {};
  const std::size_t n = rest.size();
  if (n >= 8) {
    std::memcpy(own, rest.first(8).data(), 8);
    std::memcpy(own + n - 8, rest.last(8).data(), 8);
  } else if (n >= 4) {
    std::memcpy(own, rest.first(4).data(), 4);
    std::memcpy(own + n - 4, rest.last(4).data(), 4);
  } else {
    unsigned char* to = own;
    for (std::uint8_t b : rest) *to++ = b;
  }
  return _mm_load_si128(reinterpret_cast<const __m128i*>(own));
}

// Sixteen bytes tested per instruction (SSE2 is part of x86-64), 64 per
// step while the text is long and plain; every block is stored whole and
// only its plain prefix kept.
void copy_plain_sse2(char*& out, Cursor& in) {
  Bytes block;
  if (in.remaining() >= 16) {
    for (Cursor probe = in; probe.read_bytes(64, block); in = probe, out += 64) {
      const __m128i v0 = load16(block.first(16));
      const __m128i v1 = load16(block.subspan(16, 16));
      const __m128i v2 = load16(block.subspan(32, 16));
      const __m128i v3 = load16(block.subspan(48, 16));
      store16(out, v0);
      store16(out + 16, v1);
      store16(out + 32, v2);
      store16(out + 48, v3);
      const __m128i b0 = badness(v0);
      const __m128i b1 = badness(v1);
      const __m128i b2 = badness(v2);
      const __m128i b3 = badness(v3);
      if (special_lanes(_mm_max_epu8(_mm_max_epu8(b0, b1), _mm_max_epu8(b2, b3))) != 0) {
        const std::uint64_t special = special_lanes(b0) | std::uint64_t{special_lanes(b1)} << 16 |
                                      std::uint64_t{special_lanes(b2)} << 32 |
                                      std::uint64_t{special_lanes(b3)} << 48;
        const auto plain = static_cast<std::size_t>(std::countr_zero(special));
        (void)in.read_bytes(plain, block);
        out += plain;
        return;
      }
    }
    for (Cursor probe = in; probe.read_bytes(16, block); in = probe, out += 16) {
      const __m128i v = load16(block);
      store16(out, v);
      if (const std::uint32_t special = special_lanes(badness(v)); special != 0) {
        const auto plain = static_cast<std::size_t>(std::countr_zero(special));
        (void)in.read_bytes(plain, block);
        out += plain;
        return;
      }
    }
  }
  // The zeros after the last few bytes are not plain, so the scan stops
  // at the end.
  const __m128i v = load_short(in.rest());
  store16(out, v);
  const auto plain = static_cast<std::size_t>(std::countr_zero(special_lanes(badness(v))));
  (void)in.read_bytes(plain, block);
  out += plain;
}
#endif

enum class Scan { words, sse2 };

#if defined(__SSE2__)
constexpr Scan kScan = Scan::sse2;
#else
constexpr Scan kScan = Scan::words;
#endif

// What put_quoted wrote.
struct Quoted {
  char* end;
  bool refused;  // the text holds a refused character
};

// Writes the quoted text at `out`, which has room for quoted_bound(size)
// and kSlack bytes.
template <Scan scan = kScan>
Quoted put_quoted(char* out, std::string_view text) {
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

// Writes a principal of a list, quoted; returns the end, or nullptr to stop
// the list. Most are short and plain, and are then one block tested and
// written here, inline, where the call and the scan's setup would cost more
// than the quoting. Any other is written by general(out, text): put_quoted
// and what the caller checks. The block test counts a space as not plain,
// so that general() sees every principal that holds one.
template <class General>
char* put_quoted_entry(char* out, std::string_view text, General general) {
#if defined(__SSE2__)
  const std::size_t n = text.size();
  if (n < 16) {
    const __m128i v = load_short(sshwire::as_bytes(text));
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

using Principals = std::optional<std::vector<std::string_view>>;

// The bytes of all entries, one more for each: what their lines take when
// all are printed, and a sixth of the room for their list rendering (each
// entry's quoted_bound and its separator).
std::size_t entry_bytes(const Principals& principals) {
  std::size_t bytes = 0;
  if (principals) {
    for (std::string_view p : *principals) bytes += p.size() + 1;
  }
  return bytes;
}

constexpr std::size_t list_bound(std::size_t entryBytes) {
  return std::string_view("[]string(nil)").size() + 6 * entryBytes + kSlack;
}

// Writes the list rendering at `out`, with room for list_bound(), each
// entry by put_entry(out, entry), which returns the end of what it wrote,
// or nullptr to stop the rendering; the result is then nullptr too.
template <class PutEntry>
char* put_principals(char* out, const Principals& principals, PutEntry put_entry) {
  out = put(out, "[]string");
  if (!principals) return put(out, "(nil)");
  *out++ = '{';
  for (std::string_view p : *principals) {
    out = put_entry(out, p);
    if (out == nullptr) return nullptr;
    out = put(out, ", ");
  }
  if (!principals->empty()) out -= 2;  // the brace takes the last separator's place
  *out++ = '}';
  return out;
}

std::string_view text_between(const char* first, const char* last) {
  return {first, static_cast<std::size_t>(last - first)};
}

constexpr std::string_view kControlRefusal = "Refusing principal with a control character: ";
constexpr std::string_view kSpaceRefusal = "Refusing principal with a leading or trailing space: ";

// A caller that trims its lines (sshd, Python's strip(), a shell's read)
// would take " admin" for "admin", and " ANY" for the default role.
constexpr bool is_padded(std::string_view p) { return !p.empty() && (p.front() == ' ' || p.back() == ' '); }

FieldReport refusal(std::string_view prefix, std::string_view principal) {
  FieldReport report;
  report.fatal = true;
  report.storage = buffer(prefix.size() + quoted_bound(principal.size()) + kSlack);
  char* const start = report.storage.get();
  report.message = text_between(start, put_quoted(put(start, prefix), principal).end);
  return report;
}

template <Scan scan>
bool append_quoted_with(std::string& out, std::string_view text) {
  const auto room = buffer(quoted_bound(text.size()) + kSlack);
  const Quoted q = put_quoted<scan>(room.get(), text);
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

void append_hex(std::string& out, std::uint64_t value) {
  char digits[18];
  out.append(digits, put_hex(digits, value));
}

bool append_quoted(std::string& out, std::string_view text) {
  return append_quoted_with<kScan>(out, text);
}

bool append_quoted_portable(std::string& out, std::string_view text) {
  return append_quoted_with<Scan::words>(out, text);
}

void append_principals(std::string& out, const Principals& principals) {
  const auto room = buffer(list_bound(entry_bytes(principals)));
  const auto quote = [](char* entry, std::string_view p) { return put_quoted(entry, p).end; };
  out.append(room.get(), put_principals(room.get(), principals, [&](char* entry, std::string_view p) {
               return put_quoted_entry(entry, p, quote);
             }));
}

FieldReport plan_field(const sshwire::SshCertificate& parsedCertificate,
                       std::string_view returnOutput, std::string_view defaultRoleName) {
  FieldReport report;
  if (returnOutput == "k") {
    constexpr std::string_view prefix = "Returning Key ID: ";
    const std::string_view keyId = parsedCertificate.KeyId;
    report.storage = buffer(prefix.size() + quoted_bound(keyId.size()) + kSlack);
    char* const start = report.storage.get();
    // The key id is printed whatever it holds.
    report.message = text_between(start, put_quoted(put(start, prefix), keyId).end);
    report.output = keyId;
    return report;
  }
  if (returnOutput == "s" || returnOutput == "v") {
    const bool serial = returnOutput == "s";
    const std::uint64_t value = serial ? parsedCertificate.Serial : parsedCertificate.ValidBefore;
    report.storage = buffer(64);
    char* const digits = report.storage.get();
    char* const digitsEnd = std::to_chars(digits, digits + 20, value).ptr;  // 20 always suffice
    char* const message = digits + 20;
    char* end = put(message, serial ? "Returning Serial ID: " : "Returning Valid Before: ");
    report.message = text_between(message, put_hex(end, value));
    report.output = text_between(digits, digitsEnd);
    return report;
  }

  // Only the log line is written here: each printed line is the
  // certificate's own bytes and a line feed, handed over as they lie.
  const Principals& principals = parsedCertificate.ValidPrincipals;
  constexpr std::string_view prefix = "Returning Valid Principals: ";
  report.storage = buffer(prefix.size() + list_bound(entry_bytes(principals)));
  char* const message = report.storage.get();
  // Standard output is one role per line, and callers read it as lines:
  // a principal holding a line break or a byte they drop, or with a space
  // they trim, would hand them roles the certificate never named. Such a
  // certificate is refused, for its first such principal; of one with both
  // faults, the control character is named.
  std::string_view refusedPrincipal;
  std::string_view refusedFor;
  // Every principal that can be refused takes the general quoting.
  const auto quote_or_refuse = [&](char* entry, std::string_view p) -> char* {
    const Quoted q = put_quoted(entry, p);
    if ((q.refused || is_padded(p)) && p != defaultRoleName) {
      refusedPrincipal = p;
      refusedFor = q.refused ? kControlRefusal : kSpaceRefusal;
      return nullptr;
    }
    return q.end;
  };
  const char* const end = put_principals(put(message, prefix), principals, [&](char* entry, std::string_view p) {
    return put_quoted_entry(entry, p, quote_or_refuse);
  });
  if (end == nullptr) return refusal(refusedFor, refusedPrincipal);
  report.message = text_between(message, end);
  report.perLine = true;
  return report;
}

void print_field(const sshwire::SshCertificate& parsedCertificate,
                 std::string_view returnOutput, std::string_view defaultRoleName) {
  const FieldReport report = plan_field(parsedCertificate, returnOutput, defaultRoleName);
  if (report.fatal) fatal_line(report.message);
  log_line(report.message);
  if (!report.perLine) {
    write_output(report.output);
    return;
  }
  if (!parsedCertificate.ValidPrincipals) return;
  for (std::string_view p : *parsedCertificate.ValidPrincipals) {
    if (p != defaultRoleName) write_output_line(p);
  }
}

}  // namespace certificate_decoder
