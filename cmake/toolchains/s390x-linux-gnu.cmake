# SPDX-License-Identifier: Apache-2.0
# IBM Z, 64-bit big-endian (plain char unsigned too): a word load that
# assumes little-endian byte order gives different results here.
set(CD_CROSS_TRIPLE s390x-linux-gnu)
set(CD_CROSS_PROCESSOR s390x)
set(CD_CROSS_QEMU s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
