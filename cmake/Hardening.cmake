# SPDX-License-Identifier: Apache-2.0
# Compiler and linker protections of shipped builds, and how a shipped
# program of the project is linked. By default a PIE that takes the C library
# from libc.so.6, so that the C library's fixes reach it with the next libc6
# upgrade, with libstdc++ and libgcc linked in (no other library for the
# loader to find and fix up, and their fixes come with the compiler, which a
# rebuild picks up anyway). CD_STATIC=ON links fully static
# instead: a static PIE where the target's C library can start one, plain
# static where it cannot (s390x: Debian ships no rcrt1.o there).
#
#   CD_HARDENED               ON when the protections apply
#   CD_STATIC_PIE             ON when fully static programs are static PIEs
#   CD_PROGRAM_KIND           how cd_link_program links: static-pie, static,
#                             pie (hardened, C library shared) or dynamic
#   cd_link_program(TARGET)   links TARGET as every shipped program is
include_guard(GLOBAL)
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)

set(CD_HARDENED OFF)
if(CD_HARDEN AND NOT CD_SANITIZE AND NOT CD_FUZZ)
  set(CD_HARDENED ON)
endif()
set(CD_STATIC_PIE OFF)

# cd_add_if_supported(KIND FLAG): adds FLAG as a compile (KIND compile) or
# link (KIND link) option of every target when the toolchain takes it, and
# says so when it does not.
function(cd_add_if_supported kind flag)
  string(MAKE_C_IDENTIFIER "CD_HAVE_${flag}" var)
  if(kind STREQUAL compile)
    check_cxx_compiler_flag(${flag} ${var})
    if(${var})
      add_compile_options(${flag})
    endif()
  else()
    check_linker_flag(CXX ${flag} ${var})
    if(${var})
      add_link_options(${flag})
    endif()
  endif()
  if(NOT ${var})
    message(WARNING "The toolchain refuses ${flag}: built without it")
  endif()
endfunction()

if(CD_HARDENED)
  cd_add_if_supported(compile -fstack-protector-strong)
  cd_add_if_supported(compile -fstack-clash-protection)
  # Indirect-branch tracking and shadow-stack marking exist on x86 only.
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    cd_add_if_supported(compile -fcf-protection=full)
  endif()
  # FORTIFY works from the optimiser's object sizes, and glibc warns (an error
  # here) without optimisation. The caller's flags may define it already
  # (dpkg-buildflags does, at 2): undefined first, so that the level is ours
  # and no redefinition is warned about.
  add_compile_options("$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=3>")
  # Full RELRO: the GOT, ifunc slots included, read-only once relocated.
  cd_add_if_supported(link -Wl,-z,relro,-z,now)

  if(CD_STATIC)
    set(CMAKE_REQUIRED_FLAGS -fPIE)
    check_linker_flag(CXX -static-pie CD_HAVE_STATIC_PIE)
    if(CD_HAVE_STATIC_PIE)
      set(CD_STATIC_PIE ON)
      # Relative relocations packed as bitmaps: a fraction of the bytes, in
      # the file and for the start code that applies them.
      # A linker that cannot pack them for the target only warns that it
      # ignores the request (binutils 2.40 on arm64 and s390x).
      check_linker_flag(CXX "-static-pie;-Wl,--fatal-warnings;-Wl,-z,pack-relative-relocs" CD_HAVE_RELR)
    else()
      message(STATUS "No static PIE on this target: fully static programs are not position-independent")
    endif()
    unset(CMAKE_REQUIRED_FLAGS)
  else()
    # The dynamic loader applies packed relocations as well (glibc 2.36 and
    # later; the link then asks for GLIBC_ABI_DT_RELR).
    set(CMAKE_REQUIRED_FLAGS -fPIE)
    check_linker_flag(CXX "-pie;-Wl,--fatal-warnings;-Wl,-z,pack-relative-relocs" CD_HAVE_RELR)
    unset(CMAKE_REQUIRED_FLAGS)
  endif()
  # Every object that may end up in a program: PIE code, unless the target
  # asked for PIC (a library meant for shared objects too).
  add_compile_options("$<$<NOT:$<BOOL:$<TARGET_PROPERTY:POSITION_INDEPENDENT_CODE>>>:-fPIE>")
  # A cross toolchain links every program static, the tests included; two
  # static links cannot be asked for at once, so those become static PIEs too.
  if(CD_STATIC_PIE)
    string(REGEX REPLACE "(^| )-static( |$)" "\\1-static-pie\\2" CMAKE_EXE_LINKER_FLAGS "${CMAKE_EXE_LINKER_FLAGS}")
  endif()
endif()

if(CD_STATIC_PIE)
  set(CD_PROGRAM_KIND static-pie)
elseif(CD_STATIC)
  set(CD_PROGRAM_KIND static)
elseif(CD_HARDENED)
  set(CD_PROGRAM_KIND pie)
else()
  set(CD_PROGRAM_KIND dynamic)
endif()

# Links TARGET as the shipped programs are (CD_PROGRAM_KIND).
function(cd_link_program target)
  if(CD_PROGRAM_KIND STREQUAL static-pie)
    target_link_options(${target} PRIVATE -static-pie $<$<BOOL:${CD_HAVE_RELR}>:-Wl,-z,pack-relative-relocs>)
  elseif(CD_PROGRAM_KIND STREQUAL static)
    target_link_options(${target} PRIVATE -static)
  else()
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    if(CD_PROGRAM_KIND STREQUAL pie)
      target_link_options(${target} PRIVATE -pie $<$<BOOL:${CD_HAVE_RELR}>:-Wl,-z,pack-relative-relocs>)
    endif()
  endif()
endfunction()
