// SPDX-License-Identifier: Apache-2.0
/* The seccomp program a run installs once its log is open: a classic BPF
 * allow-list, declared in C that C++ reads too, so that the tool
 * (sandbox.cpp) and the bench's floor (bench/floor.c) install the very same
 * filter.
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

/* The program, built at compile time by sandbox_filter.cpp from its list of
 * allowed calls (the list is there): the architecture checked once, then a
 * binary search on the call's number. The kernel runs the program once for
 * every call number as it installs it, to learn which calls it allows
 * whatever their arguments, and a search takes a few steps to any decision
 * where a list of tests takes as many as it has calls. */
#ifdef __cplusplus
extern "C" {
#endif
extern const struct sock_filter *const cd_sandbox_program;
extern const unsigned short cd_sandbox_length;
#ifdef __cplusplus
}
#endif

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
