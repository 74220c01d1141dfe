// SPDX-License-Identifier: Apache-2.0
#include "certificate_decoder/local_time.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <string_view>

namespace certificate_decoder {

namespace {

// Where the C library looks for zone files by name.
constexpr char kZoneFolder[] = "/usr/share/zoneinfo";

// Writes the digits of `value`, zero-padded to `width`, at `out`; returns
// the end. At most 21 bytes.
char* put_number(char* out, long long value, int width) {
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
char* put_two(char* out, int value) {
  if (value < 0 || value > 99) return put_number(out, value, 2);
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
  return out + 2;
}

// The header into `out`, without allocating; returns its length.
std::size_t put_header(char* out, const std::tm& local) {
  char* p = put_number(out, 1900LL + local.tm_year, 4);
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

// The zone file named by TZ, resolved as the C library resolves it, or
// empty when TZ names no file.
std::string zone_file(std::string_view tz) {
  if (!tz.empty() && tz[0] == ':') tz.remove_prefix(1);
  if (tz.empty()) return {};
  if (tz[0] == '/') return std::string(tz);
  std::string path = kZoneFolder;
  path += '/';
  path += tz;
  return path;
}

}  // namespace

void load_time_zone() {
  // Zone files other than the one TZ names come from the system's folder
  // only: a caller's TZDIR could hand the C library a FIFO or /dev/stdin
  // as the file for an empty TZ (Universal) or for a zone with daylight
  // saving and no rule (posixrules), and hang the run or read its input.
  ::unsetenv("TZDIR");
  // A TZ naming something that is not a regular file (a FIFO, a device,
  // /dev/stdin, a folder) would do the same: such a TZ counts as unset.
  if (const char* tz = ::getenv("TZ"); tz != nullptr) {
    const std::string file = zone_file(tz);
    struct stat info {};
    if (!file.empty() && ::stat(file.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
      ::unsetenv("TZ");
  }
  // Loaded now, while descriptors are free: once the log holds the last
  // one, the zone file could not be opened and lines would show UTC.
  ::tzset();
}

std::size_t put_header_at(char* out, std::time_t when) {
  std::tm local{};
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
