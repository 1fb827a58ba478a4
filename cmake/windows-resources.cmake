# SPDX-License-Identifier: MIT
# The Windows program's manifest (long paths, supported systems, no elevation)
# and version information, from the project's one version.
enable_language(RC)

# FILEVERSION wants four numbers: 0.1 is 0,1,0,0.
set(version_parts ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} 0 0)
if(NOT PROJECT_VERSION_PATCH STREQUAL "")
  list(INSERT version_parts 2 ${PROJECT_VERSION_PATCH})
endif()
list(SUBLIST version_parts 0 4 version_parts)
list(JOIN version_parts "," SORVANE_VERSION_COMMAS)
list(JOIN version_parts "." SORVANE_VERSION_QUAD)

set(SORVANE_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/generated/Sorvane.manifest)
configure_file(src/Sorvane.manifest.in ${SORVANE_MANIFEST} @ONLY)
configure_file(src/Sorvane.rc.in ${CMAKE_CURRENT_BINARY_DIR}/generated/Sorvane.rc @ONLY)
target_sources(Sorvane PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated/Sorvane.rc)
if(MSVC)
  target_link_options(Sorvane PRIVATE /MANIFEST:NO)  # the manifest is ours
endif()
