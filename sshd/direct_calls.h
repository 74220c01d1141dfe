// SPDX-License-Identifier: Apache-2.0
// The wrapper's system calls beyond the plainest, made through the C
// library's syscall() rather than each through a wrapper of its own, as
// each serves a call or two a run and the program then takes no further
// names from the C library for them (docs/performance.md has what that
// saves). Each is the call the C library's wrapper makes. Calls that
// take a time go direct on 64-bit targets only, where the kernel's time
// types are the C library's; elsewhere they are the wrappers.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>

namespace sshd_principals::direct {

// A set of the kernel's signals, 1 to 64, in the kernel's own layout (bit
// N-1 of an array of words), which is what its calls read.
struct Signals {
  static constexpr int kWordBits = 8 * sizeof(unsigned long);
  unsigned long words[64 / kWordBits] = {};
  void add(int signal) {
    words[(signal - 1) / kWordBits] |= 1UL << ((signal - 1) % kWordBits);
  }
};

inline int sigprocmask(int how, const Signals* set, Signals* old) {
  return static_cast<int>(::syscall(SYS_rt_sigprocmask, static_cast<long>(how), set, old, sizeof(Signals::words)));
}

inline int signalfd(const Signals& set, int flags) {
  return static_cast<int>(::syscall(SYS_signalfd4, -1L, &set, sizeof set.words, static_cast<long>(flags)));
}

inline int kill(pid_t pid, int signal) {
  return static_cast<int>(::syscall(SYS_kill, static_cast<long>(pid), static_cast<long>(signal)));
}

inline int waitid(idtype_t type, id_t id, siginfo_t* info, int options) {
  return static_cast<int>(::syscall(SYS_waitid, static_cast<long>(type), static_cast<long>(id), info,
                                    static_cast<long>(options), nullptr));
}

inline int prctl(int option, unsigned long value) {
  return static_cast<int>(::syscall(SYS_prctl, static_cast<long>(option), value, 0UL, 0UL, 0UL));
}

inline int socket(int domain, int type) {
  return static_cast<int>(::syscall(SYS_socket, static_cast<long>(domain), static_cast<long>(type), 0L));
}

inline int connect(int fd, const sockaddr* address, socklen_t size) {
  return static_cast<int>(::syscall(SYS_connect, static_cast<long>(fd), address, static_cast<long>(size)));
}

inline ssize_t send(int fd, const void* bytes, std::size_t size, int flags) {
  return static_cast<ssize_t>(
      ::syscall(SYS_sendto, static_cast<long>(fd), bytes, size, static_cast<long>(flags), nullptr, 0L));
}

#if defined(__LP64__)
inline int setitimer(int which, const itimerval* value) {
  return static_cast<int>(::syscall(SYS_setitimer, static_cast<long>(which), value, nullptr));
}

inline int clock_gettime(clockid_t clock, timespec* now) {
  return static_cast<int>(::syscall(SYS_clock_gettime, static_cast<long>(clock), now));
}
#else
inline int setitimer(int which, const itimerval* value) {
  return ::setitimer(static_cast<__itimer_which_t>(which), value, nullptr);
}
using ::clock_gettime;
#endif

}  // namespace sshd_principals::direct
