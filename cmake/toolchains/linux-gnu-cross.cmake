# SPDX-License-Identifier: Apache-2.0
# Shared part of the cross toolchains: Debian's cross compiler for
# CD_CROSS_TRIPLE, the target's libraries and headers only from its own
# folder, everything linked statically, and the programs built run under
# qemu-user. The emulator is named, not left to binfmt_misc, which build
# containers often lack.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${CD_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${CD_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${CD_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${CD_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The test binaries too, so that qemu needs no copy of the target's loader
# and shared libraries.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

find_program(CD_CROSS_EMULATOR NAMES qemu-${CD_CROSS_QEMU}-static qemu-${CD_CROSS_QEMU}
             NO_CMAKE_FIND_ROOT_PATH)
if(NOT CD_CROSS_EMULATOR)
  message(FATAL_ERROR "qemu-${CD_CROSS_QEMU}-static not found (tools/install-deps cross installs it)")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${CD_CROSS_EMULATOR})
