// SPDX-License-Identifier: Apache-2.0
#include "posix/standard_io.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace cd_posix {

bool fill_standard_descriptors() {
  pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  if (::poll(standard, 3, 0) < 0) return false;
  // Opens fill the lowest free descriptor, so in ascending order each lands
  // where it belongs.
  for (int fd = 0; fd < 3; ++fd) {
    if ((standard[fd].revents & POLLNVAL) == 0) continue;
    if (::open("/dev/null", O_RDWR) != fd) return false;
  }
  return true;
}

int write_stalled(int fd, ssize_t n) {
  const int code = n == 0 ? EIO : errno;
  if (code == EINTR) return 0;
  if (code != EAGAIN && code != EWOULDBLOCK) return code;
  pollfd ready{fd, POLLOUT, 0};
  if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) return 0;
  return errno;
}

int write_fully(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n > 0) {
      bytes += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (const int code = write_stalled(fd, n); code != 0) return code;
  }
  return 0;
}

}  // namespace cd_posix
