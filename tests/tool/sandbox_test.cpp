// SPDX-License-Identifier: Apache-2.0
// The seccomp filter in a child of the test: each row forks, applies the
// filter there, makes one call and reports how it went by its exit status,
// so that a call that should be refused, or should end the process, is seen
// from outside.
#include "certificate_decoder/sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <string>

namespace {

using certificate_decoder::apply_sandbox;

// What the child has at hand: descriptors opened before the filter.
struct Held {
  int pipeIn = -1;   // the write end of a pipe the parent reads
  int pipeOut = -1;  // its read end
  int file = -1;     // a scratch file, open for reading and writing
  pid_t parent = 0;
};

enum class Expect { Allowed, Refused, Killed };

struct Row {
  const char* name;
  long (*call)(const Held&);  // < 0 with errno on failure
  Expect expect;
  bool needsI386 = false;  // the kernel must run i386 calls at all
};

// Names the row in test listings, rather than its bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// The child's exit status when the filter could not be installed; every
// other status is 0 for a call that worked, or the errno it failed with.
constexpr int kNoFilter = 200;

long map(int protection) {
  void* p = ::mmap(nullptr, 4096, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? -1 : 0;
}

const Row kRows[] = {
    // What a compromised parser would reach for first.
    {"execve",
     [](const Held&) {
       char name[] = "/bin/true";
       char* argv[] = {name, nullptr};
       char* envp[] = {nullptr};
       return ::syscall(SYS_execve, name, argv, envp);
     },
     Expect::Refused},
    {"openat", [](const Held&) { return ::syscall(SYS_openat, AT_FDCWD, "/etc/passwd", O_RDONLY); },
     Expect::Refused},
    {"socket", [](const Held&) { return ::syscall(SYS_socket, AF_INET, SOCK_STREAM, 0); }, Expect::Refused},
    {"ptrace_traceme", [](const Held&) { return ::syscall(SYS_ptrace, PTRACE_TRACEME, 0, 0, 0); },
     Expect::Refused},
    {"kill_parent", [](const Held& h) { return ::syscall(SYS_kill, h.parent, 0); }, Expect::Refused},
    {"dup", [](const Held& h) { return ::syscall(SYS_dup, h.file); }, Expect::Refused},
    {"read",
     [](const Held& h) {
       char c;
       return ::syscall(SYS_read, h.file, &c, 1);
     },
     Expect::Refused},
    // Code cannot be made: no executable mapping, no mprotect at all.
    {"mmap_read_write", [](const Held&) { return map(PROT_READ | PROT_WRITE); }, Expect::Allowed},
#if !defined(__s390x__)  // its mmap takes the arguments in memory, out of the filter's sight
    {"mmap_executable", [](const Held&) { return map(PROT_READ | PROT_EXEC); }, Expect::Refused},
#endif
    {"mprotect_executable",
     [](const Held&) {
       static char page[4096] __attribute__((aligned(4096)));
       return static_cast<long>(::mprotect(page, sizeof page, PROT_READ | PROT_EXEC));
     },
     Expect::Refused},
    // What the log writer and the output need.
    {"write",
     [](const Held& h) {
       const long n = ::syscall(SYS_write, h.pipeIn, "sandboxed", 9);
       return n == 9 ? 0L : -1L;
     },
     Expect::Allowed},
    {"flock", [](const Held& h) { return static_cast<long>(::flock(h.file, LOCK_EX | LOCK_NB)); },
     Expect::Allowed},
    {"pread",
     [](const Held& h) {
       char c;
       return static_cast<long>(::pread(h.file, &c, 1, 0));
     },
     Expect::Allowed},
    {"fstat",
     [](const Held& h) {
       struct stat info {};
       return static_cast<long>(::fstat(h.file, &info));
     },
     Expect::Allowed},
    {"ioctl_fionread",
     [](const Held& h) {
       int queued = 0;
       return static_cast<long>(::ioctl(h.pipeOut, FIONREAD, &queued));
     },
     Expect::Allowed},
    // Pushing bytes into a terminal's input is the classic escape through
    // an inherited descriptor.
    {"ioctl_tiocsti",
     [](const Held& h) {
       char c = 'x';
       return static_cast<long>(::ioctl(h.pipeIn, TIOCSTI, &c));
     },
     Expect::Refused},
    {"fcntl_getpipe_sz", [](const Held& h) { return static_cast<long>(::fcntl(h.pipeIn, F_GETPIPE_SZ)); },
     Expect::Allowed},
    {"fcntl_dupfd", [](const Held& h) { return static_cast<long>(::fcntl(h.file, F_DUPFD, 10)); },
     Expect::Refused},
    {"clock_gettime",
     [](const Held&) {
       timespec t{};
       return ::syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &t);
     },
     Expect::Allowed},
    {"clock_nanosleep",
     [](const Held&) {
       const timespec t{0, 1000};
       errno = ::clock_nanosleep(CLOCK_MONOTONIC, 0, &t, nullptr);
       return errno == 0 ? 0L : -1L;
     },
     Expect::Allowed},
    {"close", [](const Held& h) { return static_cast<long>(::close(h.file)); }, Expect::Allowed},
#if defined(__x86_64__)
    // Calls of another ABI from the same process are not looked up in the
    // x86-64 list: the process ends.
    {"x32_call", [](const Held&) { return ::syscall(__X32_SYSCALL_BIT | SYS_getpid); }, Expect::Killed},
    {"i386_call",
     [](const Held&) {
       long result = 20;  // getpid in the i386 table
       asm volatile("int $0x80" : "+a"(result) : : "memory");
       return result;
     },
     Expect::Killed, true},
#endif
};

// Whether an i386 call from a 64-bit process reaches the kernel's i386
// table here; without the filter, a kernel without i386 emulation answers it
// with SIGSEGV, before any filter sees it.
bool kernel_runs_i386_calls() {
#if defined(__x86_64__)
  const pid_t child = ::fork();
  if (child == 0) {
    long result = 20;
    asm volatile("int $0x80" : "+a"(result) : : "memory");
    ::_exit(0);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status);
#else
  return false;
#endif
}

class SeccompFilter : public ::testing::TestWithParam<Row> {};

TEST_P(SeccompFilter, CallInAFilteredChild) {
  const Row& row = GetParam();
  if (!CD_SANDBOX)
    GTEST_SKIP() << "built with CD_SANDBOX=OFF, as the sanitizer build is: the calls of its runtime "
                    "would meet the filter";
  if (row.needsI386 && !kernel_runs_i386_calls())
    GTEST_SKIP() << "this kernel runs no i386 calls (no IA32 emulation), so none reaches the filter";
  char path[] = "/tmp/cd-sandbox-XXXXXX";
  Held held;
  held.file = ::mkstemp(path);
  ASSERT_GE(held.file, 0);
  ::unlink(path);
  ASSERT_EQ(::write(held.file, "x", 1), 1);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  held.pipeOut = ends[0];
  held.pipeIn = ends[1];
  held.parent = ::getpid();

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!apply_sandbox()) ::_exit(kNoFilter);
    const long result = row.call(held);
    ::_exit(result < 0 ? errno : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(held.pipeIn);
  char received[16] = {};
  const ssize_t n = ::read(held.pipeOut, received, sizeof received);
  ::close(held.pipeOut);
  ::close(held.file);

  if (WIFEXITED(status) && WEXITSTATUS(status) == kNoFilter)
    GTEST_SKIP() << "no seccomp filter can be installed here (qemu-user refuses guest filters; "
                    "or the kernel has no seccomp)";
  switch (row.expect) {
    case Expect::Allowed:
      ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
      EXPECT_EQ(WEXITSTATUS(status), 0) << "failed with errno " << WEXITSTATUS(status);
      break;
    case Expect::Refused:
      ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
      EXPECT_EQ(WEXITSTATUS(status), EPERM)
          << (WEXITSTATUS(status) == 0 ? "the call went through" : "failed with another errno");
      break;
    case Expect::Killed:
      ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
      EXPECT_EQ(WTERMSIG(status), SIGSYS);
      break;
  }
  // Only the write row puts anything into the pipe.
  EXPECT_EQ(std::string(received, n > 0 ? static_cast<std::size_t>(n) : 0),
            std::string(std::string(row.name) == "write" ? "sandboxed" : ""));
}

INSTANTIATE_TEST_SUITE_P(Calls, SeccompFilter, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) { return std::string(row.param.name); });

}  // namespace
