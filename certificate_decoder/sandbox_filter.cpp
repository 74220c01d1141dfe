// SPDX-License-Identifier: Apache-2.0
// The sandbox's program, built by the compiler from the list of allowed
// calls below: constant data, nothing done at start-up.
#include "certificate_decoder/sandbox_filter.h"

#ifdef CD_SANDBOX_ARCH

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#ifndef F_GETPIPE_SZ
#define F_GETPIPE_SZ 1032
#endif

namespace {

// Not constexpr: reached while the program is built, it stops the build
// with the reason in the compiler's message.
void unbuildable(const char* /*why*/) {}

enum class Kind {
  any,      // whatever its arguments
  only,     // when the low 32 bits of argument `arg` equal `value`
  without,  // when the low 32 bits of argument `arg` have none of the bits of `value`
};

struct Rule {
  std::uint32_t nr;
  Kind kind = Kind::any;
  std::uint32_t arg = 0;
  std::uint32_t value = 0;
};

constexpr Rule any(long nr) { return {static_cast<std::uint32_t>(nr)}; }
constexpr Rule only(long nr, std::uint32_t arg, std::uint32_t value) {
  return {static_cast<std::uint32_t>(nr), Kind::only, arg, value};
}
constexpr Rule without(long nr, std::uint32_t arg, std::uint32_t bits) {
  return {static_cast<std::uint32_t>(nr), Kind::without, arg, bits};
}

// Every call the rest of a run makes once its log is open.
constexpr Rule kRules[] = {
    // Standard output, standard error and the log.
    any(__NR_writev),
    any(__NR_write),
    // Every signal held off around a log line.
    any(__NR_rt_sigprocmask),
    // Memory. Nothing is mapped executable after this point, and mprotect
    // stays refused, so no page can become code. On s390x mmap takes its
    // arguments in memory, out of the filter's sight.
    any(__NR_brk),
#if defined(__s390x__)
    any(__NR_mmap),
#else
    without(__NR_mmap, 2, PROT_EXEC),
#endif
    any(__NR_munmap),
    any(__NR_mremap),
    any(__NR_madvise),
    // The clock for log headers and for waits, where the vDSO is missing.
    any(__NR_clock_gettime),
    any(__NR_gettimeofday),
#ifdef __NR_time
    any(__NR_time),
#endif
    // Waiting on a full non-blocking standard output.
#ifdef __NR_poll
    any(__NR_poll),
#endif
    any(__NR_ppoll),
    // The log: its lock, its end, the room a FIFO has, short waits.
    any(__NR_flock),
#ifdef __NR_fstat
    any(__NR_fstat),
#endif
#ifdef __NR_newfstatat
    any(__NR_newfstatat),
#endif
    any(__NR_pread64),
    only(__NR_ioctl, 1, FIONREAD),
    only(__NR_fcntl, 1, F_GETPIPE_SZ),
    any(__NR_clock_nanosleep),
#ifdef __NR_nanosleep
    any(__NR_nanosleep),
#endif
    // A wait cut by a stop and continued is resumed by the kernel this way.
    any(__NR_restart_syscall),
    any(__NR_rt_sigreturn),
    any(__NR_close),
    any(__NR_exit_group),
    any(__NR_exit),
};
constexpr std::size_t kRuleCount = std::size(kRules);

constexpr std::array<Rule, kRuleCount> sorted_rules() {
  std::array<Rule, kRuleCount> r{};
  std::copy(std::begin(kRules), std::end(kRules), r.begin());
  std::sort(r.begin(), r.end(), [](const Rule& a, const Rule& b) { return a.nr < b.nr; });
  return r;
}
constexpr std::array<Rule, kRuleCount> kSorted = sorted_rules();
static_assert(std::adjacent_find(kSorted.begin(), kSorted.end(),
                                 [](const Rule& a, const Rule& b) { return a.nr == b.nr; }) == kSorted.end(),
              "a call listed twice");

constexpr sock_filter statement(std::uint16_t code, std::uint32_t k) { return {code, 0, 0, k}; }
constexpr sock_filter jump(std::uint16_t code, std::uint32_t k, std::size_t yes, std::size_t no) {
  return {code, static_cast<std::uint8_t>(yes), static_cast<std::uint8_t>(no), k};
}
constexpr sock_filter load(std::uint32_t where) { return statement(BPF_LD | BPF_W | BPF_ABS, where); }
constexpr sock_filter give(std::uint32_t action) { return statement(BPF_RET | BPF_K, action); }

// Ranges of at most this many calls are tested one by one.
constexpr std::size_t kLeaf = 2;

// What a rule's call leads to once its number matched. An `any` rule
// decides on the number alone, which is what lets the kernel skip the
// program for that call altogether.
constexpr std::size_t body_size(const Rule& r) { return r.kind == Kind::any ? 1 : 4; }

constexpr std::size_t tree_size(const Rule* r, std::size_t n) {
  if (n <= kLeaf) {
    std::size_t size = 1;  // the refusal after the tests
    for (std::size_t i = 0; i < n; ++i) size += 1 + body_size(r[i]);
    return size;
  }
  return 1 + tree_size(r, n / 2) + tree_size(r + n / 2, n - n / 2);
}

template <std::size_t N>
struct Emitter {
  std::array<sock_filter, N> program{};
  std::size_t size = 0;
  constexpr void put(sock_filter f) { program[size++] = f; }

  constexpr void body(const Rule& r) {
    if (r.kind == Kind::any) {
      put(give(SECCOMP_RET_ALLOW));
      return;
    }
    put(load(static_cast<std::uint32_t>(CD_ARG_LOW(r.arg))));
    if (r.kind == Kind::only) {
      put(jump(BPF_JMP | BPF_JEQ | BPF_K, r.value, 0, 1));
    } else {
      put(jump(BPF_JMP | BPF_JSET | BPF_K, r.value, 1, 0));
    }
    put(give(SECCOMP_RET_ALLOW));
    put(give(CD_SANDBOX_REFUSE));
  }

  // The rules r[0..n), sorted: halved by a test of the number against the
  // first of the upper half, down to short ranges tested one by one.
  constexpr void tree(const Rule* r, std::size_t n) {
    if (n <= kLeaf) {
      for (std::size_t i = 0; i < n; ++i) {
        put(jump(BPF_JMP | BPF_JEQ | BPF_K, r[i].nr, 0, body_size(r[i])));
        body(r[i]);
      }
      put(give(CD_SANDBOX_REFUSE));
      return;
    }
    const std::size_t lower = n / 2;
    // A jump's offset is one byte.
    if (tree_size(r, lower) > 255) unbuildable("the lower half is too long to jump over");
    put(jump(BPF_JMP | BPF_JGE | BPF_K, r[lower].nr, tree_size(r, lower), 0));
    tree(r, lower);
    tree(r + lower, n - lower);
  }
};

// The architecture's test, the load of the number, and on x86-64 the x32 test.
#ifdef __X32_SYSCALL_BIT
constexpr std::size_t kHead = 6;
#else
constexpr std::size_t kHead = 4;
#endif
constexpr std::size_t kSize = kHead + tree_size(kSorted.data(), kRuleCount);
static_assert(kSize <= BPF_MAXINSNS);

constexpr std::array<sock_filter, kSize> build() {
  Emitter<kSize> e;
  e.put(load(offsetof(struct seccomp_data, arch)));
  e.put(jump(BPF_JMP | BPF_JEQ | BPF_K, CD_SANDBOX_ARCH, 1, 0));
  e.put(give(SECCOMP_RET_KILL_PROCESS));
  e.put(load(offsetof(struct seccomp_data, nr)));
#ifdef __X32_SYSCALL_BIT
  // x32 calls arrive under the x86-64 architecture, their number marked.
  e.put(jump(BPF_JMP | BPF_JGE | BPF_K, __X32_SYSCALL_BIT, 0, 1));
  e.put(give(SECCOMP_RET_KILL_PROCESS));
#endif
  e.tree(kSorted.data(), kRuleCount);
  if (e.size != kSize) unbuildable("the program's size was miscounted");
  return e.program;
}

constexpr std::array<sock_filter, kSize> kProgram = build();

}  // namespace

extern "C" {
const sock_filter* const cd_sandbox_program = kProgram.data();
const unsigned short cd_sandbox_length = static_cast<unsigned short>(kSize);
}

#endif  // CD_SANDBOX_ARCH
