// SPDX-License-Identifier: Apache-2.0
// The sandbox's program as data: run by a small interpreter of the classic
// BPF the kernel takes, for every call number, it decides as the list of
// allowed calls says; every call it allows whatever the arguments is decided
// on the number alone (so that the kernel's cache skips the program for it);
// and no decision takes more than a few steps, since the kernel runs the
// program for every call number as it installs it.
#include "certificate_decoder/sandbox_filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#ifdef CD_SANDBOX_ARCH

namespace {

struct Outcome {
  std::uint32_t action = 0;
  int steps = 0;            // instructions run
  bool readArgs = false;    // loaded anything but the number and architecture
  std::string fault;        // what the interpreter could not run, if anything
};

Outcome run(const seccomp_data& data) {
  Outcome o;
  std::uint32_t a = 0;
  unsigned char bytes[sizeof data];
  std::memcpy(bytes, &data, sizeof data);
  for (std::size_t pc = 0; pc < cd_sandbox_length; ++pc) {
    const sock_filter& f = cd_sandbox_program[pc];
    ++o.steps;
    switch (f.code) {
      case BPF_LD | BPF_W | BPF_ABS:
        if (f.k + 4 > sizeof data || f.k % 4 != 0) {
          o.fault = "load outside seccomp_data";
          return o;
        }
        if (f.k != offsetof(seccomp_data, nr) && f.k != offsetof(seccomp_data, arch)) o.readArgs = true;
        std::memcpy(&a, bytes + f.k, 4);
        break;
      case BPF_RET | BPF_K:
        o.action = f.k;
        return o;
      case BPF_JMP | BPF_JA:
        pc += f.k;
        break;
      case BPF_JMP | BPF_JEQ | BPF_K:
        pc += a == f.k ? f.jt : f.jf;
        break;
      case BPF_JMP | BPF_JGE | BPF_K:
        pc += a >= f.k ? f.jt : f.jf;
        break;
      case BPF_JMP | BPF_JGT | BPF_K:
        pc += a > f.k ? f.jt : f.jf;
        break;
      case BPF_JMP | BPF_JSET | BPF_K:
        pc += (a & f.k) != 0 ? f.jt : f.jf;
        break;
      default:
        o.fault = "instruction " + std::to_string(f.code);
        return o;
    }
  }
  o.fault = "ran off the end";
  return o;
}

seccomp_data call(long nr, std::uint32_t arch = CD_SANDBOX_ARCH) {
  seccomp_data d{};
  d.nr = static_cast<int>(nr);
  d.arch = arch;
  return d;
}

constexpr std::uint32_t kAllow = SECCOMP_RET_ALLOW;
constexpr std::uint32_t kRefuse = SECCOMP_RET_ERRNO | EPERM;
constexpr std::uint32_t kKill = SECCOMP_RET_KILL_PROCESS;

// Allowed whatever the arguments: the list, stated again.
const std::map<long, const char*>& allowed_by_number() {
  static const std::map<long, const char*> calls = {
      {__NR_writev, "writev"}, {__NR_write, "write"}, {__NR_rt_sigprocmask, "rt_sigprocmask"},
      {__NR_brk, "brk"}, {__NR_munmap, "munmap"}, {__NR_mremap, "mremap"}, {__NR_madvise, "madvise"},
      {__NR_clock_gettime, "clock_gettime"}, {__NR_gettimeofday, "gettimeofday"},
#ifdef __NR_time
      {__NR_time, "time"},
#endif
#ifdef __NR_poll
      {__NR_poll, "poll"},
#endif
      {__NR_ppoll, "ppoll"}, {__NR_flock, "flock"},
#ifdef __NR_fstat
      {__NR_fstat, "fstat"},
#endif
#ifdef __NR_newfstatat
      {__NR_newfstatat, "newfstatat"},
#endif
      {__NR_pread64, "pread64"}, {__NR_clock_nanosleep, "clock_nanosleep"},
#ifdef __NR_nanosleep
      {__NR_nanosleep, "nanosleep"},
#endif
      {__NR_restart_syscall, "restart_syscall"}, {__NR_rt_sigreturn, "rt_sigreturn"},
      {__NR_close, "close"}, {__NR_exit_group, "exit_group"}, {__NR_exit, "exit"},
#if defined(__s390x__)
      {__NR_mmap, "mmap"},
#endif
  };
  return calls;
}

bool checks_arguments(long nr) {
#if !defined(__s390x__)
  if (nr == __NR_mmap) return true;
#endif
  return nr == __NR_ioctl || nr == __NR_fcntl;
}

TEST(SandboxProgram, EveryNumberDecidedAsTheListSays) {
  const auto& allowed = allowed_by_number();
  int longest = 0;
  for (long nr = 0; nr < 1024; ++nr) {
    if (checks_arguments(nr)) continue;
    SCOPED_TRACE("call " + std::to_string(nr));
    const Outcome o = run(call(nr));
    ASSERT_EQ(o.fault, "");
    EXPECT_EQ(o.action, allowed.count(nr) != 0 ? kAllow : kRefuse);
    // What the kernel's cache needs to take the decision as final.
    EXPECT_FALSE(o.readArgs);
    longest = std::max(longest, o.steps);
  }
  // The list of tests this replaced took up to 63 steps to refuse a call.
  EXPECT_LE(longest, 14);
}

TEST(SandboxProgram, ForeignCallsEndTheProcess) {
  for (const std::uint32_t arch : {std::uint32_t{AUDIT_ARCH_I386}, std::uint32_t{AUDIT_ARCH_ARM},
                                   std::uint32_t{AUDIT_ARCH_X86_64}, std::uint32_t{AUDIT_ARCH_AARCH64},
                                   std::uint32_t{0}}) {
    if (arch == CD_SANDBOX_ARCH) continue;
    for (const long nr : {0L, long{__NR_write}, long{__NR_exit_group}, 1000L}) {
      SCOPED_TRACE("arch " + std::to_string(arch) + " call " + std::to_string(nr));
      EXPECT_EQ(run(call(nr, arch)).action, kKill);
    }
  }
#ifdef __X32_SYSCALL_BIT
  for (const long nr : {0L, long{__NR_write}, long{__NR_exit_group}}) {
    EXPECT_EQ(run(call(nr | __X32_SYSCALL_BIT)).action, kKill) << nr;
  }
#endif
}

TEST(SandboxProgram, CallsAllowedForSomeArgumentsOnly) {
  struct Case {
    long nr;
    int arg;
    std::uint64_t value;
    std::uint32_t expect;
  };
  const Case cases[] = {
#if !defined(__s390x__)
      {__NR_mmap, 2, PROT_READ | PROT_WRITE, kAllow},
      {__NR_mmap, 2, PROT_NONE, kAllow},
      {__NR_mmap, 2, PROT_EXEC, kRefuse},
      {__NR_mmap, 2, PROT_READ | PROT_EXEC, kRefuse},
      {__NR_mmap, 2, std::uint64_t{1} << 32 | PROT_READ, kAllow},  // the low 32 bits decide
#endif
      {__NR_ioctl, 1, FIONREAD, kAllow},
      {__NR_ioctl, 1, TIOCGWINSZ, kRefuse},
      {__NR_ioctl, 1, std::uint64_t{0xFFFFFFFF} << 32 | FIONREAD, kAllow},
      {__NR_fcntl, 1, F_GETPIPE_SZ, kAllow},
      {__NR_fcntl, 1, F_SETFL, kRefuse},
      {__NR_fcntl, 1, F_GETFL, kRefuse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("call " + std::to_string(c.nr) + " argument " + std::to_string(c.arg) + " = " +
                 std::to_string(c.value));
    seccomp_data d = call(c.nr);
    d.args[c.arg] = c.value;
    // The other arguments do not count.
    for (int i = 0; i < 6; ++i)
      if (i != c.arg) d.args[i] = 0xFFFFFFFFFFFFFFFF;
    const Outcome o = run(d);
    ASSERT_EQ(o.fault, "");
    EXPECT_EQ(o.action, c.expect);
  }
}

}  // namespace

#endif  // CD_SANDBOX_ARCH
