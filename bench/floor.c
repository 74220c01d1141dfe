// SPDX-License-Identifier: Apache-2.0
/* The floor: a run of certificate_decoder as a plain C program does it, and
 * nothing more. It makes the tool's system calls in the tool's order and
 * writes the same standard output and log lines, but does nothing else: no
 * checks beyond what valid input needs, no allocation per item, formatting
 * by hand. bench/run.sh measures the tool against it.
 *
 *   floor [-logsdir=DIR] [-logfilename=NAME] [-output=X] [-default_role=R] -cert=TEXT
 *
 * Each option also takes its value as the next argument. It assumes a valid
 * certificate without line breaks in its base64, and texts of ASCII or
 * Latin-1 letters in the log line; anything else ends it with status 3. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include "certificate_decoder/sandbox_filter.h"

static _Noreturn void give_up(const char *why) {
  const size_t n = strlen(why);
  if (write(STDERR_FILENO, why, n) < 0) _exit(3);
  _exit(3);
}

/* ---- the log ----------------------------------------------------------- */

static int log_fd = STDERR_FILENO;
static int log_is_file; /* a regular file: lines go under its flock */

static char *two_digits(char *at, int value) {
  at[0] = (char)('0' + value / 10 % 10);
  at[1] = (char)('0' + value % 10);
  return at + 2;
}

static void log_line(const char *message, size_t length) {
  const time_t now = time(NULL);
  struct tm local;
  if (localtime_r(&now, &local) == NULL) memset(&local, 0, sizeof local);
  char line_feed_and_header[21], *const header = line_feed_and_header + 1;
  const int year = local.tm_year + 1900;
  char *at = two_digits(two_digits(header, year / 100), year % 100);
  *at++ = '/';
  at = two_digits(at, local.tm_mon + 1);
  *at++ = '/';
  at = two_digits(at, local.tm_mday);
  *at++ = ' ';
  at = two_digits(at, local.tm_hour);
  *at++ = ':';
  at = two_digits(at, local.tm_min);
  *at++ = ':';
  at = two_digits(at, local.tm_sec);
  *at = ' ';

  struct iovec parts[3] = {{header, 20}, {(void *)message, length}, {"\n", 1}};

  /* As the tool: every signal held off, the line under the log's flock,
     after a line feed when the last byte is not one. */
  uint64_t all = ~(uint64_t)0, old = 0;
  syscall(SYS_rt_sigprocmask, SIG_BLOCK, &all, &old, sizeof all);
  const int locked = log_is_file && flock(log_fd, LOCK_EX | LOCK_NB) == 0;
  struct stat info;
  char last = '\n';
  if (log_is_file && fstat(log_fd, &info) == 0 && info.st_size > 0 &&
      pread(log_fd, &last, 1, info.st_size - 1) == 1 && last != '\n') {
    line_feed_and_header[0] = '\n';
    parts[0] = (struct iovec){line_feed_and_header, 21};
  }
  (void)writev(log_fd, parts, 3);
  if (locked) flock(log_fd, LOCK_UN);
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &old, NULL, sizeof old);
}

static void open_log(const char *folder, const char *file) {
  struct stat info;
  const mode_t mask = umask(0);
  umask(mask & 077);

  /* The tool's way: the path on the stack where it fits, each folder of it
   * looked at by name below the root (or from the working folder), following no
   * link, then one open that follows no link in its last component, and
   * the folder made (one level) only when that open finds it missing. */
  const size_t folder_length = strlen(folder), file_length = strlen(file);
  char on_stack[1024], *path = on_stack;
  if (folder_length + file_length + 2 > sizeof on_stack) {
    path = malloc(folder_length + file_length + 2);
    if (path == NULL) give_up("floor: out of memory\n");
  }
  memcpy(path, folder, folder_length);
  path[folder_length] = '/';
  memcpy(path + folder_length + 1, file, file_length + 1);
  struct stat step;
  if (folder_length != 0 && folder[0] != '/') (void)fstatat(AT_FDCWD, ".", &step, 0);
  for (size_t at = 0; at < folder_length;) {
    while (at < folder_length && path[at] == '/') ++at;
    size_t end = at;
    while (end < folder_length && path[end] != '/') ++end;
    if (end > at && !(end - at == 1 && path[at] == '.')) {
      const char kept = path[end];
      path[end] = '\0';
      (void)fstatat(AT_FDCWD, path, &step, AT_SYMLINK_NOFOLLOW);
      path[end] = kept;
    }
    at = end;
  }
  const int flags = O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW;
  log_fd = open(path, flags, 0666);
  if (log_fd < 0 && errno == ENOENT) {
    path[folder_length] = '\0';
    (void)mkdir(path, 0755);
    path[folder_length] = '/';
    log_fd = open(path, flags, 0666);
  }
  if (mask & 0700) umask(mask);
  if (log_fd < 0) give_up("floor: cannot open the log file\n");
  if (path != on_stack) free(path);
  log_is_file = fstat(log_fd, &info) == 0 && S_ISREG(info.st_mode);
  static const char started[] = "Certificate Decoder Started";
  log_line(started, sizeof started - 1);
}

/* ---- standard output ------------------------------------------------------ */

static void print(const char *bytes, size_t length) {
  while (length > 0) {
    const ssize_t n = write(STDOUT_FILENO, bytes, length);
    if (n <= 0) give_up("floor: cannot write to standard output\n");
    bytes += n;
    length -= (size_t)n;
  }
}

/* A line: the text where it lies and a line feed, in one call. */
static void print_line(const unsigned char *bytes, size_t length) {
  struct iovec parts[2] = {{(void *)bytes, length}, {"\n", 1}};
  const ssize_t n = writev(STDOUT_FILENO, parts, 2);
  if (n < 0 || (size_t)n != length + 1) give_up("floor: cannot write a line to standard output\n");
}

/* ---- base64 -------------------------------------------------------------- */

/* Tables filled by the compiler, so that start-up costs nothing: each of
 * the 256 entries is F(its index). */
#define T4(F, i) F(i), F(i + 1), F(i + 2), F(i + 3)
#define T16(F, i) T4(F, i), T4(F, i + 4), T4(F, i + 8), T4(F, i + 12)
#define T64(F, i) T16(F, i), T16(F, i + 16), T16(F, i + 32), T16(F, i + 48)
#define T256(F) T64(F, 0), T64(F, 64), T64(F, 128), T64(F, 192)

#define SIX(c)                                          \
  ((c) >= 'A' && (c) <= 'Z'   ? (c) - 'A'               \
   : (c) >= 'a' && (c) <= 'z' ? (c) - 'a' + 26          \
   : (c) >= '0' && (c) <= '9' ? (c) - '0' + 52          \
   : (c) == '+'               ? 62                      \
   : (c) == '/'               ? 63                      \
                              : 0)
#define AT0(c) ((uint32_t)SIX(c) << 18)
#define AT1(c) ((uint32_t)SIX(c) << 12)
#define AT2(c) ((uint32_t)SIX(c) << 6)
#define AT3(c) ((uint32_t)SIX(c))

/* Each character's six bits already in place for its position in a group of
 * four, so that a group is four lookups and three ORs. */
static const uint32_t sextet[4][256] = {{T256(AT0)}, {T256(AT1)}, {T256(AT2)}, {T256(AT3)}};

#if !defined(__SSE2__)
/* Bytes that a quoted text holds as they are. */
#define PLAIN(c) ((c) >= 0x20 && (c) <= 0x7E && (c) != '"' && (c) != '\\')
static const unsigned char plain_byte[256] = {T256(PLAIN)};
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#include <sys/platform/x86.h>
#define FLOOR_AVX2 1

/* The tool's vector method (sshwire/base64.cpp): 32 characters at a time,
 * classed by their nibbles (a byte is outside the alphabet when the classes
 * of its nibbles share a bit), translated by an offset chosen by the high
 * one, packed by two multiply-adds and a shuffle into 24 bytes. The test of
 * the alphabet stays: a run must not take what is not base64, and only that
 * test stands between such text and its field. */
__attribute__((target("avx2"))) static size_t avx2_blocks(const unsigned char *in, size_t length,
                                                          unsigned char *out) {
  const __m256i low_classes = _mm256_setr_epi8(
      0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1a, 0x1b, 0x1b, 0x1b, 0x1a,
      0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1a, 0x1b, 0x1b, 0x1b, 0x1a);
  const __m256i high_classes = _mm256_setr_epi8(
      0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
      0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i offsets = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0,
                                           0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i slash = _mm256_set1_epi8('/');
  const __m256i pairs = _mm256_set1_epi32(0x01400140);
  const __m256i quads = _mm256_set1_epi32(0x00011000);
  const __m256i bytes = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                         2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  const unsigned char *at = in, *const last = in + length / 32 * 32;
  for (; at != last; at += 32, out += 24) {
    const __m256i text = _mm256_loadu_si256((const __m256i *)at);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi32(text, 4), nibble);
    const __m256i low = _mm256_and_si256(text, nibble);
    if (!_mm256_testz_si256(_mm256_shuffle_epi8(low_classes, low), _mm256_shuffle_epi8(high_classes, high)))
      give_up("floor: not base64\n");
    const __m256i index = _mm256_add_epi8(high, _mm256_cmpeq_epi8(text, slash));
    const __m256i values = _mm256_add_epi8(text, _mm256_shuffle_epi8(offsets, index));
    const __m256i groups = _mm256_madd_epi16(_mm256_maddubs_epi16(values, pairs), quads);
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, bytes), lanes);
    _mm_storeu_si128((__m128i *)out, _mm256_castsi256_si128(packed));
    _mm_storel_epi64((__m128i *)(out + 16), _mm256_extracti128_si256(packed, 1));
  }
  return (size_t)(at - in);
}
#endif

static unsigned char *decode_base64(const char *text, size_t *decoded_length) {
  const size_t length = strlen(text);
  if (length % 4 != 0 || length == 0) give_up("floor: base64 length not a multiple of 4\n");
  size_t padding = text[length - 1] == '=' ? (text[length - 2] == '=' ? 2u : 1u) : 0u;
  unsigned char *out = malloc(length / 4 * 3);
  if (out == NULL) give_up("floor: out of memory\n");
  const unsigned char *in = (const unsigned char *)text;
  const unsigned char *whole_end = in + length - (padding ? 4 : 0);
  unsigned char *at = out;
#ifdef FLOOR_AVX2
  /* As the tool asks: from what glibc learnt at start-up, no call. */
  if (CPU_FEATURE_ACTIVE(AVX2)) {
    const size_t done = avx2_blocks(in, (size_t)(whole_end - in), out);
    in += done;
    at += done / 4 * 3;
  }
#endif
  for (; in < whole_end; in += 4, at += 3) {
    const uint32_t v = sextet[0][in[0]] | sextet[1][in[1]] | sextet[2][in[2]] | sextet[3][in[3]];
    at[0] = (unsigned char)(v >> 16);
    at[1] = (unsigned char)(v >> 8);
    at[2] = (unsigned char)v;
  }
  if (padding) {
    const uint32_t v = sextet[0][in[0]] | sextet[1][in[1]] |
                       (padding == 1 ? sextet[2][in[2]] : 0u);
    *at++ = (unsigned char)(v >> 16);
    if (padding == 1) *at++ = (unsigned char)(v >> 8);
  }
  *decoded_length = (size_t)(at - out);
  return out;
}

/* ---- the certificate ------------------------------------------------------ */

struct text {
  const unsigned char *bytes;
  size_t length;
};

static const unsigned char *cursor, *cursor_end;

static uint32_t be32(const unsigned char *p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static uint32_t read_u32(void) {
  if (cursor_end - cursor < 4) give_up("floor: certificate too short\n");
  const uint32_t v = be32(cursor);
  cursor += 4;
  return v;
}

static uint64_t read_u64(void) {
  const uint64_t high = read_u32();
  return high << 32 | read_u32();
}

static struct text read_string(void) {
  const uint32_t length = read_u32();
  if ((size_t)(cursor_end - cursor) < length) give_up("floor: certificate too short\n");
  struct text t = {cursor, length};
  cursor += length;
  return t;
}

static int starts_with(struct text t, const char *prefix) {
  const size_t n = strlen(prefix);
  return t.length >= n && memcmp(t.bytes, prefix, n) == 0;
}

/* How many strings the public key takes between the nonce and the serial. */
static int key_strings(struct text algorithm) {
  if (starts_with(algorithm, "ssh-ed25519-")) return 1;
  if (starts_with(algorithm, "sk-ssh-ed25519-")) return 2;
  if (starts_with(algorithm, "ssh-rsa-")) return 2;
  if (starts_with(algorithm, "ssh-dss-")) return 4;
  if (starts_with(algorithm, "ecdsa-sha2-")) return 2;
  if (starts_with(algorithm, "sk-ecdsa-sha2-")) return 3;
  give_up("floor: unknown certificate algorithm\n");
  return 0;
}

struct certificate {
  uint64_t serial, valid_before;
  struct text key_id, principals; /* principals: the whole field */
};

static struct certificate read_certificate(const unsigned char *blob, size_t length) {
  cursor = blob;
  cursor_end = blob + length;
  struct certificate c;
  const int strings = key_strings(read_string());
  (void)read_string(); /* nonce */
  for (int i = 0; i < strings; ++i) (void)read_string();
  c.serial = read_u64();
  (void)read_u32(); /* type */
  c.key_id = read_string();
  c.principals = read_string();
  (void)read_u64(); /* valid after */
  c.valid_before = read_u64();
  return c;
}

/* ---- quoting ------------------------------------------------------------- */

#if !defined(__SSE2__)
#define ONES (~(uint64_t)0 / 255)
#define HIGHS (ONES * 128)

/* True when no byte of the word needs more than copying: all of them in
 * 0x20..0x7E, and none a double quote or a backslash. For bytes below 0x80,
 * adding 0x60 sets the top bit from 0x20 on, adding 1 from 0x7F on, and
 * adding 0x7F to a byte XOR a value sets it unless they are equal; a byte
 * from 0x80 on is caught by its own top bit, whatever its carries do. */
__attribute__((always_inline)) static inline int plain_word(uint64_t w) {
  const uint64_t from_space = w + ONES * 0x60, from_delete = w + ONES;
  const uint64_t not_quote = (w ^ (ONES * '"')) + ONES * 0x7F;
  const uint64_t not_backslash = (w ^ (ONES * '\\')) + ONES * 0x7F;
  return ((~(from_space & not_quote & not_backslash) | from_delete | w) & HIGHS) == 0;
}

#endif

static const char hex_digits[] = "0123456789abcdef";

#if !defined(__SSE2__)
/* The bits of a word read from memory that hold its first n bytes (n < 8). */
static uint64_t first_bytes(size_t n) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return ~(~(uint64_t)0 >> (8 * n));
#else
  return ((uint64_t)1 << (8 * n)) - 1;
#endif
}

#endif

#if defined(__SSE2__)
#include <emmintrin.h>

/* The tool's block test (certificate_decoder/quoted_text.h): per lane, a
 * byte less a space is above 0x5E exactly when it is not printable ASCII,
 * and a quote or a backslash is made 0xFF. */
__attribute__((always_inline)) static inline __m128i badness(__m128i v) {
  const __m128i marked = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  return _mm_or_si128(_mm_sub_epi8(v, _mm_set1_epi8(' ')), marked);
}

/* One bit per lane whose badness says not plain. */
__attribute__((always_inline)) static inline unsigned special_lanes(__m128i badness) {
  const __m128i limit = _mm_set1_epi8(0x7E - ' ');
  return ~(unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(badness, limit), limit)) & 0xFFFFu;
}

/* Copies the plain bytes at the front of in..end to out, 64 bytes a step
 * while the text is long and plain (the four blocks' badness joined by their
 * maximum, one test), then by 16; every block is stored whole and only its
 * plain part kept. Returns the bytes copied. Loads reach up to 15 bytes past
 * the end of the text: every text quoted here lies inside the certificate
 * with more than that after it. */
static size_t plain_run(char *out, const unsigned char *in, const unsigned char *end) {
  const unsigned char *const start = in;
  for (; end - in >= 64; in += 64, out += 64) {
    const __m128i v0 = _mm_loadu_si128((const __m128i *)in), v1 = _mm_loadu_si128((const __m128i *)(in + 16));
    const __m128i v2 = _mm_loadu_si128((const __m128i *)(in + 32)), v3 = _mm_loadu_si128((const __m128i *)(in + 48));
    _mm_storeu_si128((__m128i *)out, v0);
    _mm_storeu_si128((__m128i *)(out + 16), v1);
    _mm_storeu_si128((__m128i *)(out + 32), v2);
    _mm_storeu_si128((__m128i *)(out + 48), v3);
    const __m128i b0 = badness(v0), b1 = badness(v1), b2 = badness(v2), b3 = badness(v3);
    if (special_lanes(_mm_max_epu8(_mm_max_epu8(b0, b1), _mm_max_epu8(b2, b3))) != 0) {
      const uint64_t special = special_lanes(b0) | (uint64_t)special_lanes(b1) << 16 |
                               (uint64_t)special_lanes(b2) << 32 | (uint64_t)special_lanes(b3) << 48;
      return (size_t)(in - start) + (size_t)__builtin_ctzll(special);
    }
  }
  for (;; in += 16, out += 16) {
    const __m128i v = _mm_loadu_si128((const __m128i *)in);
    _mm_storeu_si128((__m128i *)out, v);
    const size_t left = (size_t)(end - in);
    /* Lanes past the end count as not plain. */
    const unsigned special = special_lanes(badness(v)) | (left < 16 ? ~0u << left : 0u);
    if (special != 0) return (size_t)(in - start) + (size_t)__builtin_ctz(special);
  }
}
#endif

/* The text after its opening quote, and the closing one. */
static char *quote_rest(char *out, const unsigned char *in, const unsigned char *end) {
  for (;;) {
#if defined(__SSE2__)
    const size_t plain = plain_run(out, in, end);
    in += plain;
    out += plain;
    if (in == end) break;
#else
    /* Reads whole words, up to 7 bytes past the end of the text. */
    uint64_t w;
    while (end - in >= 8 && (memcpy(&w, in, 8), plain_word(w))) {
      memcpy(out, &w, 8);
      in += 8;
      out += 8;
    }
    if (in == end) break;
    if (end - in < 8) {
      /* The last bytes, the word's others made plain. */
      const size_t n = (size_t)(end - in);
      const uint64_t keep = first_bytes(n);
      memcpy(&w, in, 8);
      if (plain_word((w & keep) | (ONES * 'a' & ~keep))) {
        memcpy(out, &w, 8); /* the buffer has room for the bytes past n */
        out += n;
        break;
      }
    }
    while (plain_byte[*in]) *out++ = (char)*in++; /* stops inside the word */
#endif
    const unsigned char c = *in++;
    *out++ = '\\';
    switch (c) {
      case '"': *out++ = '"'; break;
      case '\\': *out++ = '\\'; break;
      case '\a': *out++ = 'a'; break;
      case '\b': *out++ = 'b'; break;
      case '\f': *out++ = 'f'; break;
      case '\n': *out++ = 'n'; break;
      case '\r': *out++ = 'r'; break;
      case '\t': *out++ = 't'; break;
      case '\v': *out++ = 'v'; break;
      case 0x7F: memcpy(out, "u007f", 5); out += 5; break;
      default:
        if (c >= 0x80) {
          /* Latin-1 letters are all the bench and the fixtures need. */
          const unsigned char next = in < end ? *in : 0;
          if ((c != 0xC2 && c != 0xC3) || (next & 0xC0) != 0x80) give_up("floor: non-ASCII text\n");
          ++in;
          const unsigned v = (c & 3u) << 6 | (next & 0x3Fu);
          if (v >= 0xA1 && v != 0xAD) {
            out[-1] = (char)c;
            *out++ = (char)next;
          } else {
            memcpy(out, "u00", 3);
            out += 3;
            *out++ = hex_digits[v >> 4];
            *out++ = hex_digits[v & 15];
          }
          break;
        }
        *out++ = 'x';
        *out++ = hex_digits[c >> 4];
        *out++ = hex_digits[c & 15];
    }
  }
  *out++ = '"';
  return out;
}

/* Most principals are short and plain: one block (one word without SSE2)
 * tested inline, where the call would cost more than the quoting. */
__attribute__((always_inline)) static inline char *quote(char *out, struct text t) {
  *out++ = '"';
#if defined(__SSE2__)
  if (t.length < 16) {
    const __m128i v = _mm_loadu_si128((const __m128i *)t.bytes);
    if ((special_lanes(badness(v)) & ((1u << t.length) - 1)) == 0) {
      _mm_storeu_si128((__m128i *)out, v);
      out += t.length;
      *out++ = '"';
      return out;
    }
  }
#else
  if (t.length < 8) {
    const uint64_t keep = first_bytes(t.length);
    uint64_t w;
    memcpy(&w, t.bytes, 8);
    if (plain_word((w & keep) | (ONES * 'a' & ~keep))) {
      memcpy(out, &w, 8);
      out += t.length;
      *out++ = '"';
      return out;
    }
  }
#endif
  return quote_rest(out, t.bytes, t.bytes + t.length);
}

static char *append(char *out, const char *s) {
  const size_t n = strlen(s);
  memcpy(out, s, n);
  return out + n;
}

static char *append_hex(char *out, uint64_t v) {
  out = append(out, "0x");
  int digits = 1;
  while (digits < 16 && (v >> (4 * digits)) != 0) ++digits;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) *out++ = hex_digits[(v >> shift) & 15];
  return out;
}

/* ---- the run ------------------------------------------------------------- */

/* The tool's sandbox (certificate_decoder/sandbox.cpp): its filter, its two
 * calls, and the same stop short of installing it under valgrind. */
static void enter_sandbox(void) {
#ifdef CD_SANDBOX_ARCH
  if (!CD_SANDBOX) return;
  const int install = !CD_UNDER_VALGRIND();
  if (prctl(PR_SET_NO_NEW_PRIVS, 1UL, 0UL, 0UL, 0UL) != 0) return;
  struct sock_fprog program = {cd_sandbox_length, (struct sock_filter *)cd_sandbox_program};
  if (install) (void)prctl(PR_SET_SECCOMP, (unsigned long)SECCOMP_MODE_FILTER, &program, 0UL, 0UL);
#endif
}

static int same(struct text t, const char *s, size_t n) {
  return t.length == n && memcmp(t.bytes, s, n) == 0;
}

int main(int argc, char **argv) {
  /* The tool looks for closed standard descriptors and fills them. */
  struct pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  if (poll(standard, 3, 0) > 0)
    for (int i = 0; i < 3; ++i)
      if (standard[i].revents & POLLNVAL) (void)open("/dev/null", O_RDWR);

  signal(SIGPIPE, SIG_DFL);
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigprocmask(SIG_UNBLOCK, &pipe_only, NULL);
  signal(SIGXFSZ, SIG_IGN);

  const char *logs_dir = "/var/log/corvane", *log_file = "tamsel-certificate_decoder.log";
  const char *output = "p", *default_role = "ANY", *cert = "BASE64";
  for (int i = 1; i < argc; ++i) {
    const char *name = argv[i];
    if (*name++ != '-') give_up("floor: unexpected argument\n");
    if (*name == '-') ++name;
    const char *equals = strchr(name, '=');
    const size_t name_length = equals ? (size_t)(equals - name) : strlen(name);
    const char *value = equals ? equals + 1 : (i + 1 < argc ? argv[++i] : NULL);
    if (value == NULL) give_up("floor: option without a value\n");
    const char **setting = NULL;
    if (name_length == 7 && memcmp(name, "logsdir", 7) == 0) setting = &logs_dir;
    if (name_length == 11 && memcmp(name, "logfilename", 11) == 0) setting = &log_file;
    if (name_length == 6 && memcmp(name, "output", 6) == 0) setting = &output;
    if (name_length == 12 && memcmp(name, "default_role", 12) == 0) setting = &default_role;
    if (name_length == 4 && memcmp(name, "cert", 4) == 0) setting = &cert;
    if (setting == NULL) give_up("floor: unknown option\n");
    *setting = value;
  }

  unsetenv("TZDIR");
  tzset();
  open_log(logs_dir, log_file);
  enter_sandbox();

  size_t blob_length = 0;
  unsigned char *blob = decode_base64(cert, &blob_length);
  const struct certificate c = read_certificate(blob, blob_length);

  /* Room for the longest message: every byte of the certificate escaped
   (DEL as six bytes). */
  char *message = malloc(64 + 6 * blob_length);
  if (message == NULL) give_up("floor: out of memory\n");
  char *end = message;
  if (strcmp(output, "k") == 0) {
    end = quote(append(end, "Returning Key ID: "), c.key_id);
    log_line(message, (size_t)(end - message));
    print((const char *)c.key_id.bytes, c.key_id.length);
  } else if (strcmp(output, "s") == 0 || strcmp(output, "v") == 0) {
    const int serial = output[0] == 's';
    const uint64_t value = serial ? c.serial : c.valid_before;
    end = append_hex(append(end, serial ? "Returning Serial ID: " : "Returning Valid Before: "), value);
    log_line(message, (size_t)(end - message));
    char digits[20];
    char *first = digits + sizeof digits;
    uint64_t rest = value;
    do *--first = (char)('0' + rest % 10); while ((rest /= 10) != 0);
    print(first, (size_t)(digits + sizeof digits - first));
  } else {
    end = append(end, "Returning Valid Principals: []string");
    if (c.principals.length == 0) {
      end = append(end, "(nil)");
      log_line(message, (size_t)(end - message));
    } else {
      *end++ = '{';
      /* Valid input assumed: the strings inside the field go unchecked. */
      const unsigned char *const first = c.principals.bytes;
      const unsigned char *const last = first + c.principals.length;
      for (const unsigned char *at = first; at < last;) {
        const struct text p = {at + 4, be32(at)};
        at = p.bytes + p.length;
        if (p.bytes != first + 4) {
          *end++ = ',';
          *end++ = ' ';
        }
        end = quote(end, p);
      }
      *end++ = '}';
      log_line(message, (size_t)(end - message));

      const size_t role_length = strlen(default_role);
      for (const unsigned char *at = first; at < last;) {
        const struct text p = {at + 4, be32(at)};
        at = p.bytes + p.length;
        if (!same(p, default_role, role_length)) print_line(p.bytes, p.length);
      }
    }
  }

  close(log_fd);
  _exit(0); /* as the tool ends, with nothing freed */
}
