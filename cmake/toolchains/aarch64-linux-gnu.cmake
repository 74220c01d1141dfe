# SPDX-License-Identifier: Apache-2.0
# arm64: little-endian like the build machine, but plain char is unsigned
# and there is no SSE, so x86-only vector code and signed-char assumptions
# show up here.
set(CD_CROSS_TRIPLE aarch64-linux-gnu)
set(CD_CROSS_PROCESSOR aarch64)
set(CD_CROSS_QEMU aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
