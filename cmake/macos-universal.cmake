# SPDX-License-Identifier: MIT
# The macOS program for download is one universal program: this build's own
# slice (arm64) and an x86_64 one, built from the same sources in a build of
# its own, joined by llvm-lipo.  The archive installs it in place of the
# one-architecture program.
include(ExternalProject)
find_program(SORVANE_LIPO NAMES llvm-lipo llvm-lipo-16 llvm-lipo-15 llvm-lipo-14 REQUIRED)
set(x86_64_build ${CMAKE_BINARY_DIR}/x86_64)
ExternalProject_Add(sorvane_x86_64
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${x86_64_build}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DSORVANE_MACOS_ARCH=x86_64
             "-DCMAKE_EXE_LINKER_FLAGS=-Wl,-S"
             -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DBUILD_TESTING=OFF
             -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${x86_64_build} --target Sorvane
  BUILD_BYPRODUCTS ${x86_64_build}/Sorvane
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON)
set(SORVANE_UNIVERSAL_PROGRAM ${CMAKE_BINARY_DIR}/universal/Sorvane)
add_custom_command(OUTPUT ${SORVANE_UNIVERSAL_PROGRAM}
                   COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/universal
                   COMMAND ${SORVANE_LIPO} -create $<TARGET_FILE:Sorvane> ${x86_64_build}/Sorvane
                           -output ${SORVANE_UNIVERSAL_PROGRAM}
                   DEPENDS Sorvane sorvane_x86_64 ${x86_64_build}/Sorvane
                   VERBATIM)
add_custom_target(universal_program ALL DEPENDS ${SORVANE_UNIVERSAL_PROGRAM})
