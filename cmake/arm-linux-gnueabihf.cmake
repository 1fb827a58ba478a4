# SPDX-License-Identifier: MIT
# Linux on 32-bit ARM with hardware floating point (Debian's
# g++-arm-linux-gnueabihf), where file offsets are 32 bits by default.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(sorvane_triplet arm-linux-gnueabihf)
set(sorvane_qemu qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
