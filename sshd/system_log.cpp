// SPDX-License-Identifier: Apache-2.0
#include "sshd/system_log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "sshd/direct_calls.h"
#include "sshd/reason.h"

namespace sshd_principals {

namespace {

class Line {
 public:
  void add(std::string_view text) {
    const std::size_t n = text.size() < sizeof text_ - size_ ? text.size() : sizeof text_ - size_;
    std::memcpy(text_ + size_, text.data(), n);
    size_ += n;
  }
  // `value` in at least `width` digits, padded with `pad`.
  void add_number(unsigned value, int width, char pad) {
    char digits[12];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0 && n < 12);
    while (n < width && n < 12) digits[n++] = pad;
    while (n > 0) add({&digits[--n], 1});
  }
  const char* data() const { return text_; }
  std::size_t size() const { return size_; }

 private:
  // The header, the tag and the longest reason, with room for the NUL a
  // stream socket's reader takes as the end of the line.
  char text_[64 + Reason::kCapacity + 64];
  std::size_t size_ = 0;
};

// The local time as syslog(3) writes it, "Dec  8 01:35:00": the system log
// adds no time of its own to a line that carries one.
void add_time(Line& line) {
  static constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  timespec now;
  tm local;
  if (direct::clock_gettime(CLOCK_REALTIME, &now) != 0 || ::localtime_r(&now.tv_sec, &local) == nullptr) return;
  const auto month = static_cast<std::size_t>(local.tm_mon) % 12;
  line.add({kMonths + 3 * month, 3});
  line.add(" ");
  line.add_number(static_cast<unsigned>(local.tm_mday), 2, ' ');
  line.add(" ");
  line.add_number(static_cast<unsigned>(local.tm_hour), 2, '0');
  line.add(":");
  line.add_number(static_cast<unsigned>(local.tm_min), 2, '0');
  line.add(":");
  line.add_number(static_cast<unsigned>(local.tm_sec), 2, '0');
  line.add(" ");
}

// A socket of `type` connected to `address`, or -1. Non-blocking, so that
// neither the connect of a stream socket nor a send can wait.
int connect_to(const sockaddr_un& address, int type) {
  const int fd = direct::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return -1;
  if (direct::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  ::close(fd);
  return -1;
}

}  // namespace

void send_to_system_log(const char* socket_path, int priority, std::string_view tag, std::string_view message) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(socket_path) >= sizeof address.sun_path) return;
  std::strcpy(address.sun_path, socket_path);

  Line line;
  line.add("<");
  line.add_number(static_cast<unsigned>(priority), 1, '0');
  line.add(">");
  add_time(line);
  line.add(tag);
  line.add(": ");
  line.add(message);

  // Most loggers listen on a datagram socket; one that listens on a stream
  // socket takes a NUL as the end of each line.
  std::size_t size = line.size();
  int fd = connect_to(address, SOCK_DGRAM);
  if (fd < 0 && errno == EPROTOTYPE) {
    fd = connect_to(address, SOCK_STREAM);
    line.add({"", 1});
    size = line.size();
  }
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t sent = direct::send(fd, line.data(), size, MSG_DONTWAIT | MSG_NOSIGNAL);
  ::close(fd);
}

}  // namespace sshd_principals
