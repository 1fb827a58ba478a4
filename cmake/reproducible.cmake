# SPDX-License-Identifier: MIT
# The same commit builds the same bytes from any folder: no build path in the
# programs.  The packages and archives take every time stamp from
# SOURCE_DATE_EPOCH or the commit (cpack_options.cmake.in), and the Windows
# program no link time (hardening.cmake).
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=
                    -ffile-prefix-map=${CMAKE_BINARY_DIR}/=)
