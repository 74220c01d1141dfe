// SPDX-License-Identifier: Apache-2.0
#include "certificate_decoder/local_time.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <string_view>

namespace certificate_decoder {

namespace {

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
  const char* dir = ::getenv("TZDIR");
  std::string path = dir != nullptr && *dir != '\0' ? dir : "/usr/share/zoneinfo";
  path += '/';
  path += tz;
  return path;
}

}  // namespace

void load_time_zone() {
  // A TZ naming something that is not a regular file (a FIFO, a device,
  // /dev/stdin, a folder) would make the first local time hang or read what
  // the caller feeds it: such a TZ counts as unset.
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
