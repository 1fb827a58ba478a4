# SPDX-License-Identifier: MIT
# Installation under GNU directories, the Debian package and the archives for
# download, made the same to the byte from the same commit.

set(CMAKE_INSTALL_DOCDIR "share/doc/sorvane" CACHE PATH "Documentation folder")
include(GNUInstallDirs)

set(SORVANE_MAINTAINER "Sorvane maintainers <maintainers@sorvane.invalid>"
    CACHE STRING "Maintainer named in the packages")

# The archive for download is one folder to unpack and run from: the program,
# its manual (the man page, or on Windows its text), a README for the folder
# and the licence, side by side.
set(SORVANE_DIST_TARGET "" CACHE STRING
    "Lay out the install tree as the archive for download for this target: linux-x86_64, ...")

# The man page carries the date of the changelog's latest entry, and on
# macOS speaks of macOS's tools (the Windows manual is rendered from it).
if(APPLE)
  set(SORVANE_MAN_MACOS 1)
else()
  set(SORVANE_MAN_MACOS 0)
endif()
set(generated ${CMAKE_CURRENT_BINARY_DIR}/generated)
file(STRINGS doc/changelog.in signatures REGEX "^ -- ")
list(GET signatures 0 signature)
string(REGEX REPLACE ".*, ([0-9]+ [A-Z][a-z]+ [0-9]+) .*" "\\1" SORVANE_RELEASE_DATE "${signature}")
configure_file(doc/Sorvane.1.in ${generated}/Sorvane.1 @ONLY)

# Where each file goes, once per layout: one folder for an archive, the GNU
# folders for an install or the Debian package, with the man page and the
# changelog compressed as Debian ships them, with no name or time in the
# gzip header.  An archive carries a README of its own, for the folder as it
# is unpacked.
if(SORVANE_DIST_TARGET)
  set(program_dir .)
  set(doc_dir .)
  set(man_dir .)
  set(man_page ${generated}/Sorvane.1)
  set(package_docs)
  set(readme ${generated}/README.md)
  set(SORVANE_PLATFORM_NOTE "")
  set(SORVANE_LOWER_CASE_NOTE "\n`sorvane` beside it is a link to it: the name in lower case, as such
tools are spelled. To have it on the `PATH` too, link it there as below.\n")
  # Linux keeps the case of names: the lower-case name is a link of its own.
  set(SORVANE_SYSTEM_LINK "\n    sudo ln -sf Sorvane /usr/local/bin/sorvane")
  set(SORVANE_USER_LINK "\n    ln -sf Sorvane ~/.local/bin/sorvane")
  set(SORVANE_PROFILE "`~/.profile`, and log in again")
  if(APPLE)
    # On a disk that ignores case, as macOS's own does, `ln -sf Sorvane
    # sorvane` would replace the program with a link to itself.
    set(SORVANE_SYSTEM_LINK "")
    set(SORVANE_USER_LINK "")
    set(SORVANE_PROFILE "`~/.zprofile` (zsh, the shell of macOS, reads it, not `~/.profile`),
and open a new Terminal window")
    set(SORVANE_LOWER_CASE_NOTE "\nmacOS ignores the case of names: `sorvane` already runs it, here and on
the `PATH`, and needs no link.\n")
    set(SORVANE_PLATFORM_NOTE "\nOne program runs on Apple silicon and on Intel Macs. It is built and
checked, not run, where it is made. Should macOS refuse to open it as a
program from the internet, clear the mark it gave the download:
`xattr -d com.apple.quarantine Sorvane`.\n")
  elseif(SORVANE_DIST_TARGET STREQUAL "linux-armhf")
    set(SORVANE_PLATFORM_NOTE "\nThis program needs ARMv7 or later: `uname -m` says `armv7l` (a Raspberry
Pi 2 or later on 32-bit Raspberry Pi OS) or `aarch64`. On ARMv6, `armv6l`
(a Raspberry Pi Zero or Pi 1), it stops with \"Illegal instruction\":
build it from source there, with the README of the source tree.\n")
  endif()
  if(WIN32)
    configure_file(doc/archive/README-windows.md.in ${readme} @ONLY NEWLINE_STYLE WIN32)
  else()
    configure_file(doc/archive/README-posix.md.in ${readme} @ONLY)
  endif()
else()
  set(program_dir ${CMAKE_INSTALL_BINDIR})
  set(doc_dir ${CMAKE_INSTALL_DOCDIR})
  set(man_dir ${CMAKE_INSTALL_MANDIR}/man1)
  set(man_page ${generated}/Sorvane.1.gz)
  set(package_docs ${generated}/changelog.gz doc/copyright)
  set(readme README.md)
  configure_file(doc/changelog.in ${generated}/changelog @ONLY)
  find_program(GZIP gzip REQUIRED)
  foreach(file Sorvane.1 changelog)
    add_custom_command(OUTPUT ${generated}/${file}.gz
                       COMMAND ${GZIP} -9 -n -k -f ${generated}/${file}
                       DEPENDS ${generated}/${file}
                       VERBATIM)
  endforeach()
  add_custom_target(compressed_docs ALL DEPENDS ${generated}/Sorvane.1.gz ${generated}/changelog.gz)
endif()
# Windows has no man: its manual is the man page rendered as text.
if(WIN32)
  find_program(GROFF groff REQUIRED)
  set(man_page ${generated}/Sorvane.txt)
  set(man_dir ${doc_dir})
  add_custom_command(OUTPUT ${man_page}
                     COMMAND ${CMAKE_COMMAND} -D GROFF=${GROFF} -D INPUT=${generated}/Sorvane.1
                             -D OUTPUT=${man_page} -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/render_man_page.cmake
                     DEPENDS ${generated}/Sorvane.1 cmake/render_man_page.cmake
                     VERBATIM)
  add_custom_target(text_manual ALL DEPENDS ${man_page})
endif()

# Each install remembers, under its prefix's name, the files it wrote and the
# folders it made, which cmake/uninstall.cmake removes again.
if(NOT SORVANE_DIST_TARGET)
  set(folders ${program_dir} ${doc_dir} ${man_dir})
  install(CODE "set(sorvane_folders_made)
    if(NOT EXISTS \"\${CMAKE_INSTALL_PREFIX}\")
      set(sorvane_folders_made \"\${CMAKE_INSTALL_PREFIX}\")
    endif()
    foreach(folder ${folders})
      while(NOT folder STREQUAL \".\" AND NOT folder STREQUAL \"\")
        if(NOT EXISTS \"\${CMAKE_INSTALL_PREFIX}/\${folder}\")
          list(APPEND sorvane_folders_made \"\${CMAKE_INSTALL_PREFIX}/\${folder}\")
        endif()
        get_filename_component(folder \"\${folder}\" DIRECTORY)
      endwhile()
    endforeach()")
endif()
if(SORVANE_UNIVERSAL_PROGRAM)
  install(PROGRAMS ${SORVANE_UNIVERSAL_PROGRAM} DESTINATION ${program_dir})
else()
  install(TARGETS Sorvane RUNTIME DESTINATION ${program_dir})
endif()
install(FILES ${readme} LICENSE ${package_docs} DESTINATION ${doc_dir})
install(FILES ${man_page} DESTINATION ${man_dir})
# The name in lower case, as tools of its kind are spelled, for the program
# and its man page.  Not where file systems ignore case, as Windows's and
# macOS's do: the name works there already, and the link would take the
# program's place.
if(NOT WIN32 AND NOT APPLE)
  file(CREATE_LINK Sorvane ${generated}/sorvane SYMBOLIC)
  install(PROGRAMS ${generated}/sorvane DESTINATION ${program_dir})
  if(NOT SORVANE_DIST_TARGET)
    file(CREATE_LINK Sorvane.1.gz ${generated}/sorvane.1.gz SYMBOLIC)
    install(FILES ${generated}/sorvane.1.gz DESTINATION ${man_dir})
  endif()
endif()
if(NOT SORVANE_DIST_TARGET)
  install(CODE "include(\"${CMAKE_CURRENT_SOURCE_DIR}/cmake/install_record.cmake\")
    sorvane_record_install(\"${CMAKE_CURRENT_BINARY_DIR}/install-manifests\")")
  configure_file(cmake/uninstall.cmake ${CMAKE_CURRENT_BINARY_DIR}/uninstall.cmake @ONLY)
endif()

set(CPACK_PACKAGE_NAME sorvane)
set(CPACK_PACKAGE_VENDOR "Sorvane")
set(CPACK_PACKAGE_CONTACT "${SORVANE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert CD images of 2056-byte records to ISO images")
set(CPACK_PACKAGE_DESCRIPTION
    "Sorvane turns a CD image stored as 2056-byte records, CD-ROM XA Mode 2\n\
Form 1 sectors kept with their 8-byte subheader, into a standard ISO image\n\
of 2048-byte sectors that ISO 9660 tools can read and mount.")
# This machine's strip reads no Mach-O; the release build has no symbols to drop.
if(NOT APPLE)
  set(CPACK_STRIP_FILES ON)
endif()
if(SORVANE_DIST_TARGET AND WIN32)
  set(CPACK_GENERATOR ZIP)
elseif(SORVANE_DIST_TARGET)
  set(CPACK_GENERATOR TGZ)
elseif(NOT WIN32)
  set(CPACK_GENERATOR DEB)
endif()
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/packages)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SORVANE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

configure_file(cmake/cpack_options.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/cpack_options.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/cpack_options.cmake)

# sorvane-0.1-linux-arm64.tar.gz, and the package sorvane_0.1_amd64.deb.
set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${SORVANE_DIST_TARGET}")
include(CPack)
