# SPDX-License-Identifier: MIT
# Cross-compiles for Linux on another processor with Debian's cross
# compilers; built programs and tests run under qemu-user-static, whose
# -L names the target's libraries (no binfmt handler is needed).
# Included by a toolchain file that sets sorvane_triplet and sorvane_qemu.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${sorvane_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${sorvane_triplet}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${sorvane_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${sorvane_qemu} -L /usr/${sorvane_triplet})
