// SPDX-License-Identifier: Apache-2.0
#include "certificate_decoder/local_time.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "certificate_decoder/path_trust.h"
#include "certificate_decoder/rare_calls.h"

namespace certificate_decoder {

namespace {

// Where the C library looks for zone files by name.
constexpr char kZoneFolder[] = "/usr/share/zoneinfo";

// Writes the digits of `value`, zero-padded to `width`, at `out`; returns
// the end. At most 21 bytes. Out of line: only a broken clock needs it.
[[gnu::noinline]] char* put_number(char* out, long long value, int width) {
  char digits[24];
  int n = 0;
  const bool negative = value < 0;
  unsigned long long magnitude =
      negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) *out++ = '-';
  for (int pad = n; pad < width; ++pad) *out++ = '0';
  while (n > 0) *out++ = digits[--n];
  return out;
}

// Two digits for the fields that always have two; anything else (a broken
// clock) the long way.
// "00" to "99" in a row: one load a field rather than a division.
constexpr auto kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (std::size_t i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

inline char* put_two(char* out, int value) {
  if (value < 0 || value > 99) [[unlikely]]
    return put_number(out, value, 2);
  std::memcpy(out, &kDigitPairs[2 * static_cast<std::size_t>(value)], 2);
  return out + 2;
}

// The header into `out`, without allocating; returns its length.
std::size_t put_header(char* out, const std::tm& local) {
  const long long year = 1900LL + local.tm_year;
  char* p = year >= 0 && year <= 9999 ? put_two(put_two(out, static_cast<int>(year / 100)), static_cast<int>(year % 100))
                                      : put_number(out, year, 4);
  *p++ = '/';
  p = put_two(p, local.tm_mon + 1);
  *p++ = '/';
  p = put_two(p, local.tm_mday);
  *p++ = ' ';
  p = put_two(p, local.tm_hour);
  *p++ = ':';
  p = put_two(p, local.tm_min);
  *p++ = ':';
  p = put_two(p, local.tm_sec);
  *p++ = ' ';
  return static_cast<std::size_t>(p - out);
}

// A zone file is a few KB at most; one that claims more is not read.
constexpr off_t kMaxZoneFile = 256 * 1024;
constexpr std::size_t kZoneHeader = 44;

std::uint64_t big_endian_32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return std::uint64_t{u[0]} << 24 | std::uint64_t{u[1]} << 16 | std::uint64_t{u[2]} << 8 | u[3];
}

}  // namespace

bool well_formed_zone(std::string_view bytes) {
  std::size_t at = 0;
  for (const std::uint64_t width : {4u, 8u}) {
    if (bytes.size() - at < kZoneHeader || bytes.compare(at, 4, "TZif") != 0) return false;
    const char* h = bytes.data() + at;
    const std::uint64_t utCount = big_endian_32(h + 20), stdCount = big_endian_32(h + 24),
                        leapCount = big_endian_32(h + 28), timeCount = big_endian_32(h + 32),
                        typeCount = big_endian_32(h + 36), charCount = big_endian_32(h + 40);
    if (typeCount == 0 || stdCount > typeCount || utCount > typeCount) return false;
    const std::uint64_t data = timeCount * (width + 1) + typeCount * 6 + charCount +
                               leapCount * (width + 4) + stdCount + utCount;
    if (data > bytes.size() - at - kZoneHeader) return false;
    at += kZoneHeader + data;
    if (h[4] == '\0') break;  // version 1: the 32-bit block is all there is
  }
  return true;
}

namespace {

// Whether a relative name, looked up under the zone folder, stays there:
// no ".." component. Only root can then put a file where it leads.
bool stays_in_zone_folder(std::string_view name) {
  while (!name.empty()) {
    const std::size_t cut = name.find('/');
    if (name.substr(0, cut) == "..") return false;
    name = cut == std::string_view::npos ? std::string_view() : name.substr(cut + 1);
  }
  return true;
}

// Reads the zone file open as `fd` into `bytes` and checks it; closes `fd`.
bool read_checked(int fd, std::string& bytes) {
  struct stat info {};
  bool good = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              info.st_size >= static_cast<off_t>(kZoneHeader) && info.st_size <= kMaxZoneFile;
  if (good) {
    // One byte more than claimed, so that a file which holds other than
    // its size says (a /proc or /sys file) shows it.
    bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = rare::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) good = false;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    good = good && got == static_cast<std::size_t>(info.st_size);
    bytes.resize(got);
  }
  ::close(fd);
  return good && well_formed_zone(bytes);
}

// The checked bytes in a memory file that no one else can change, or -1.
int private_copy(const std::string& bytes) {
  const int copy = rare::memfd_create("zone", MFD_CLOEXEC);
  if (copy < 0) return -1;
  std::size_t put = 0;
  while (put < bytes.size()) {
    const ssize_t n = ::write(copy, bytes.data() + put, bytes.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    put += static_cast<std::size_t>(n);
  }
  if (put == bytes.size()) return copy;
  ::close(copy);
  return -1;
}

// Points TZ at a checked copy of the file it names, or unsets it; returns
// the copy's descriptor, to be closed once the zone is loaded, or -1.
int check_zone_file(std::string_view tz) {
  if (!tz.empty() && tz[0] == ':') tz.remove_prefix(1);
  // An empty name is Universal, from the zone folder.
  if (tz.empty()) return -1;
  const bool inZoneFolder = tz[0] != '/' && stays_in_zone_folder(tz);
  std::string path;
  if (tz[0] != '/') {
    path = kZoneFolder;
    path += '/';
  }
  path += tz;
  // A file that only root can swap or change, on a path that only root can
  // redirect (the system's zone folder, where nearly every TZ points), is
  // the same file when the C library opens it again: it needs no copy, and
  // the run no second descriptor.
  Owned file{};
  const bool fixed = fixed_path(path.data(), path.size(), Writers::RootOnly, file) && S_ISREG(file.mode) &&
                     file.uid == 0 && (file.mode & (S_IWGRP | S_IWOTH)) == 0;
  // Opened once and never blocking; a FIFO, device or folder fails the
  // check on the descriptor.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // A name in the zone folder that no file has is a rule ("UTC0",
    // "XYZ-5") for the C library to read; elsewhere a file could appear
    // under the name before the C library looks again.
    if (!inZoneFolder) ::unsetenv("TZ");
    return -1;
  }
  std::string bytes;
  if (!read_checked(fd, bytes)) {
    ::unsetenv("TZ");
    return -1;
  }
  if (fixed) return -1;
  const int copy = private_copy(bytes);
  if (copy >= 0) {
    static constexpr char kPrefix[] = "/proc/self/fd/";
    char name[sizeof kPrefix + 11];  // any int
    std::memcpy(name, kPrefix, sizeof kPrefix - 1);
    *std::to_chars(name + sizeof kPrefix - 1, name + sizeof name - 1, copy).ptr = '\0';
    // The C library opens the copy through /proc, with a descriptor of its
    // own: where it could not (no /proc, no descriptor left), the zone
    // would be UTC rather than the system's.
    const int probe = ::open(name, O_RDONLY | O_CLOEXEC);
    if (probe >= 0) {
      ::close(probe);
      if (::setenv("TZ", name, 1) == 0) return copy;
    }
    ::close(copy);
  }
  ::unsetenv("TZ");
  return -1;
}

}  // namespace

void load_time_zone() {
  // Zone files other than the one TZ names come from the system's folder
  // only: a caller's TZDIR could hand the C library a FIFO or /dev/stdin
  // as the file for an empty TZ (Universal) or for a zone with daylight
  // saving and no rule (posixrules), and hang the run or read its input.
  ::unsetenv("TZDIR");
  // The file TZ names is checked on a descriptor; the C library then reads
  // the checked bytes, or the same file by a name no one but root can
  // redirect, so nothing swapped in under the name meanwhile is ever
  // opened.
  int copy = -1;
  if (const char* tz = ::getenv("TZ"); tz != nullptr) copy = check_zone_file(tz);
  // Loaded now, while descriptors are free: once the log holds the last
  // one, the zone file could not be opened and lines would show UTC.
  // localtime_r keeps what is loaded here, so the copy can go.
  ::tzset();
  if (copy >= 0) ::close(copy);
}

std::size_t put_header_at(char* out, std::time_t when) {
  // Not zero-filled first: localtime_r sets every field when it succeeds.
  std::tm local;
  if (localtime_r(&when, &local) == nullptr) std::memset(&local, 0, sizeof local);
  return put_header(out, local);
}

std::string log_header(const std::tm& local) {
  char header[kMaxHeader];
  return std::string(header, put_header(header, local));
}

std::string log_header_at(std::time_t when) {
  char header[kMaxHeader];
  return std::string(header, put_header_at(header, when));
}

}  // namespace certificate_decoder
