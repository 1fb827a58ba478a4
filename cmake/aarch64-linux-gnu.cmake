# SPDX-License-Identifier: MIT
# Linux on 64-bit ARM (Debian's g++-aarch64-linux-gnu).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(sorvane_triplet aarch64-linux-gnu)
set(sorvane_qemu qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
