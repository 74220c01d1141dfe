// SPDX-License-Identifier: Apache-2.0
/* The seccomp program a run installs once its log is open: a classic BPF
 * allow-list, in C that C++ reads too, so that the tool (sandbox.cpp) and the
 * bench's floor (bench/floor.c) install the very same filter.
 *
 * It checks the architecture first (a foreign one, an x86-64 process making
 * i386 or x32 calls, kills the process), then lets through the calls the
 * rest of a run makes and refuses every other with EPERM. Where the target
 * is not one of those listed below, CD_SANDBOX_ARCH stays undefined and
 * there is no program: such a build runs unsandboxed. */
#ifndef CERTIFICATE_DECODER_SANDBOX_FILTER_H
#define CERTIFICATE_DECODER_SANDBOX_FILTER_H

#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>

#if defined(__x86_64__) && !defined(__ILP32__)
#define CD_SANDBOX_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__) && !defined(__ILP32__)
#define CD_SANDBOX_ARCH AUDIT_ARCH_AARCH64
#elif defined(__s390x__)
#define CD_SANDBOX_ARCH AUDIT_ARCH_S390X
#endif

#ifdef CD_SANDBOX_ARCH

#ifndef SECCOMP_RET_KILL_PROCESS /* headers older than Linux 4.14 */
#define SECCOMP_RET_KILL_PROCESS SECCOMP_RET_KILL
#endif
#ifndef F_GETPIPE_SZ
#define F_GETPIPE_SZ 1032
#endif

/* What a refused call returns. An error rather than the end of the process:
 * a refused call takes the path of any failure of that call, and every call
 * whose failure could cost the caller its field is checked, so the run
 * fails closed with a fatal line in the log and exit status 1 (a refused mmap is
 * "Error: out of memory", a refused write or poll on standard output is
 * "Error writing to standard output: operation not permitted"), where a
 * killed process would leave the log without a word. Nothing is let through
 * either way. */
#define CD_SANDBOX_REFUSE (SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA))

/* The low 32 bits of argument n: the requests of ioctl and fcntl are
 * unsigned int in the kernel, and mmap's protection bits all lie there. */
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define CD_ARG_LOW(n) (offsetof(struct seccomp_data, args) + 8 * (n) + 4)
#else
#define CD_ARG_LOW(n) (offsetof(struct seccomp_data, args) + 8 * (n))
#endif

#define CD_LOAD(where) BPF_STMT(BPF_LD | BPF_W | BPF_ABS, where)
#define CD_RETURN(action) BPF_STMT(BPF_RET | BPF_K, action)
/* The call, whatever its arguments. */
#define CD_ALLOW(name) BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_##name, 0, 1), CD_RETURN(SECCOMP_RET_ALLOW)
/* The call when argument n equals value; refused otherwise. */
#define CD_ALLOW_ONLY(name, n, value)                         \
  BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_##name, 0, 4),     \
      CD_LOAD(CD_ARG_LOW(n)),                                 \
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 1),       \
      CD_RETURN(SECCOMP_RET_ALLOW), CD_RETURN(CD_SANDBOX_REFUSE)
/* The call when argument n has none of bits; refused otherwise. */
#define CD_ALLOW_WITHOUT(name, n, bits)                       \
  BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_##name, 0, 4),     \
      CD_LOAD(CD_ARG_LOW(n)),                                 \
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, bits, 1, 0),       \
      CD_RETURN(SECCOMP_RET_ALLOW), CD_RETURN(CD_SANDBOX_REFUSE)

/* The most frequent calls come first: a run with thousands of principals
 * makes one writev each. */
static const struct sock_filter cd_sandbox_program[] = {
    CD_LOAD(offsetof(struct seccomp_data, arch)),
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, CD_SANDBOX_ARCH, 1, 0),
    CD_RETURN(SECCOMP_RET_KILL_PROCESS),
    CD_LOAD(offsetof(struct seccomp_data, nr)),
#ifdef __X32_SYSCALL_BIT
    /* x32 calls arrive under the x86-64 architecture, their number marked. */
    BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, __X32_SYSCALL_BIT, 0, 1),
    CD_RETURN(SECCOMP_RET_KILL_PROCESS),
#endif
    /* Standard output, standard error and the log. */
    CD_ALLOW(writev),
    CD_ALLOW(write),
    /* Every signal held off around a log line. */
    CD_ALLOW(rt_sigprocmask),
    /* Memory. Nothing is mapped executable after this point, and mprotect
     * stays refused, so no page can become code. On s390x mmap takes its
     * arguments in memory, out of the filter's sight. */
    CD_ALLOW(brk),
#if defined(__s390x__)
    CD_ALLOW(mmap),
#else
    CD_ALLOW_WITHOUT(mmap, 2, PROT_EXEC),
#endif
    CD_ALLOW(munmap),
    CD_ALLOW(mremap),
    CD_ALLOW(madvise),
    /* The clock for log headers and for waits, where the vDSO is missing. */
    CD_ALLOW(clock_gettime),
    CD_ALLOW(gettimeofday),
#ifdef __NR_time
    CD_ALLOW(time),
#endif
    /* Waiting on a full non-blocking standard output. */
#ifdef __NR_poll
    CD_ALLOW(poll),
#endif
    CD_ALLOW(ppoll),
    /* The log: its lock, its end, the room a FIFO has, short waits. */
    CD_ALLOW(flock),
#ifdef __NR_fstat
    CD_ALLOW(fstat),
#endif
#ifdef __NR_newfstatat
    CD_ALLOW(newfstatat),
#endif
    CD_ALLOW(pread64),
    CD_ALLOW_ONLY(ioctl, 1, FIONREAD),
    CD_ALLOW_ONLY(fcntl, 1, F_GETPIPE_SZ),
    CD_ALLOW(clock_nanosleep),
#ifdef __NR_nanosleep
    CD_ALLOW(nanosleep),
#endif
    /* A wait cut by a stop and continued is resumed by the kernel this way. */
    CD_ALLOW(restart_syscall),
    CD_ALLOW(rt_sigreturn),
    CD_ALLOW(close),
    CD_ALLOW(exit_group),
    CD_ALLOW(exit),
    CD_RETURN(CD_SANDBOX_REFUSE),
};

#endif /* CD_SANDBOX_ARCH */

/* Whether valgrind runs the process: its own calls would meet the filter
 * too. Its client request costs a few instructions and no system call. */
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define CD_UNDER_VALGRIND() (RUNNING_ON_VALGRIND != 0)
#else
#define CD_UNDER_VALGRIND() 0
#endif

#endif /* CERTIFICATE_DECODER_SANDBOX_FILTER_H */
