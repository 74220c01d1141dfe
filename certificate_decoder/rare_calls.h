// SPDX-License-Identifier: Apache-2.0
// The system calls of the log's and the zone's rarer paths (a log reached
// through links or held under a lock or a lease, the walk of its path, a
// zone file that TZ names), made through the C library's syscall(), which
// the run takes anyway: the program then takes no further names from the C
// library for paths that few runs take (docs/performance.md has what that
// saves with the C library shared). openat and fstatat serve the usual open
// of the log too, where the direct call does what the wrapper does.
//
// Each is the call the C library's wrapper makes, so the sandbox's rules and
// a trace of the run are the same; a monotonic clock read becomes a real
// call where the wrapper would read it in the vDSO. Calls that take a
// time or an id go direct on 64-bit targets only, where the kernel's types
// are the C library's (32-bit ones have 64-bit times and 32-bit ids under
// other call numbers), and a file's status only where the kernel's layout
// of it is known to be the C library's; elsewhere they are the wrappers.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

namespace certificate_decoder::rare {

inline int openat(int folder, const char* name, int flags, mode_t mode = 0) {
  return static_cast<int>(::syscall(SYS_openat, static_cast<long>(folder), name,
                                    static_cast<long>(flags), static_cast<long>(mode)));
}

inline int mkdirat(int folder, const char* name, mode_t mode) {
  return static_cast<int>(::syscall(SYS_mkdirat, static_cast<long>(folder), name, static_cast<long>(mode)));
}

inline ssize_t readlinkat(int folder, const char* name, char* buffer, size_t size) {
  return static_cast<ssize_t>(::syscall(SYS_readlinkat, static_cast<long>(folder), name, buffer, size));
}

inline ssize_t read(int fd, void* buffer, size_t size) {
  return static_cast<ssize_t>(::syscall(SYS_read, static_cast<long>(fd), buffer, size));
}

inline int memfd_create(const char* name, unsigned flags) {
  return static_cast<int>(::syscall(SYS_memfd_create, name, static_cast<unsigned long>(flags)));
}

#if defined(__LP64__)
inline int clock_gettime(clockid_t clock, timespec* now) {
  return static_cast<int>(::syscall(SYS_clock_gettime, static_cast<long>(clock), now));
}

// As the C library's nanosleep: a relative sleep on the real-time clock.
inline int nanosleep(const timespec* interval, timespec* left) {
  return static_cast<int>(
      ::syscall(SYS_clock_nanosleep, static_cast<long>(CLOCK_REALTIME), 0L, interval, left));
}

inline uid_t geteuid() { return static_cast<uid_t>(::syscall(SYS_geteuid)); }
#else
using ::clock_gettime;
using ::geteuid;
using ::nanosleep;
#endif

#if defined(__x86_64__) || defined(__aarch64__) || defined(__s390x__)
inline int fstatat(int folder, const char* name, struct stat* info, int flags) {
  return static_cast<int>(
      ::syscall(SYS_newfstatat, static_cast<long>(folder), name, info, static_cast<long>(flags)));
}
#else
using ::fstatat;
#endif

}  // namespace certificate_decoder::rare
