# SPDX-License-Identifier: MIT
# The hardening Debian builds its own packages with (dpkg-buildflags with
# hardening=+all), for GCC and Clang on every machine.  The sanitizer build
# goes without: the sanitizers bring checks of their own.  MinGW-w64 links
# Windows programs with ASLR, NX and high-entropy addresses, kept explicit.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()

if(MSVC)
  return()
elseif(WIN32)
  add_link_options(-Wl,--dynamicbase -Wl,--nxcompat -Wl,--high-entropy-va)
  # The link time would otherwise stand in the program's header.
  add_link_options(-Wl,--no-insert-timestamp)
elseif(NOT SORVANE_SANITIZE)
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
  # Fortified calls need the optimizer, which debug builds go without.
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64|i[3-6]86)$")
    add_compile_options(-fcf-protection)
  endif()
  # Stack clash probes, read-only relocations and immediate binding are for
  # ELF systems; macOS guards its stacks and binds as it loads.
  if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
    add_compile_options(-fstack-clash-protection)
    add_link_options(-Wl,-z,relro -Wl,-z,now)
  endif()
endif()
