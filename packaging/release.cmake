# The package preset's build: every artefact of a release from one build. For each architecture
# of packaging/architectures.cmake two builds: one linking only the C library dynamically,
# packaged as a .deb and an .rpm, and one static, packaged as a tarball; and the Windows zip. Each
# is a project of its own beside this one, packaged by packaging/cpack.sh into
# HEXTEXT_PACKAGE_DIR, where SHA256SUMS then covers them all. This build compiles nothing itself.
include(ExternalProject)
include(${CMAKE_CURRENT_LIST_DIR}/architectures.cmake)

set(HEXTEXT_PACKAGE_DIR ${PROJECT_SOURCE_DIR}/build/packages CACHE PATH "Where the release's artefacts go")
# CPack would only find it missing after every build.
find_program(HEXTEXT_RPMBUILD rpmbuild)
if(NOT HEXTEXT_RPMBUILD)
  message(FATAL_ERROR "the RPMs need rpmbuild (Debian package rpm)")
endif()

set(artefacts ${CMAKE_CURRENT_LIST_DIR}/artefacts.cmake)
add_custom_target(clear_packages
  COMMAND ${CMAKE_COMMAND} -DACTION=clear -DDIR=${HEXTEXT_PACKAGE_DIR} -P ${artefacts})

set(common_args -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DHEXTEXT_TESTS=OFF
                -DHEXTEXT_BENCH=OFF)
if(DEFINED HEXTEXT_MAINTAINER)
  list(APPEND common_args -DHEXTEXT_MAINTAINER=${HEXTEXT_MAINTAINER})
endif()
set(builds)
# release_build(NAME CMAKE_ARGS...): one build and its packages.
function(release_build name)
  ExternalProject_Add(${name}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${PROJECT_BINARY_DIR}/${name}
    CMAKE_ARGS ${common_args} ${ARGN}
    BUILD_ALWAYS ON
    DEPENDS clear_packages
    INSTALL_COMMAND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/cpack.sh ${CMAKE_CPACK_COMMAND} <BINARY_DIR>
                    ${HEXTEXT_PACKAGE_DIR})
  set(builds ${builds} ${name} PARENT_SCOPE)
endfunction()

foreach(row IN LISTS HEXTEXT_ARCHITECTURES)
  string(REPLACE " " ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 triple)
  list(GET row 2 emulator)
  set(toolchain)
  if(NOT name STREQUAL "amd64")
    set(toolchain --toolchain ${PROJECT_SOURCE_DIR}/cmake/linux-cross.cmake
                  -DHEXTEXT_TARGET=${triple} -DHEXTEXT_EMULATOR=${emulator})
  endif()
  release_build(${name} ${toolchain} -DHEXTEXT_LINK=libc)
  release_build(${name}-static ${toolchain} -DHEXTEXT_LINK=static)
endforeach()
release_build(windows --toolchain ${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake)

add_custom_target(checksums ALL
  COMMAND ${CMAKE_COMMAND} -DACTION=sums -DDIR=${HEXTEXT_PACKAGE_DIR} -P ${artefacts}
  DEPENDS ${builds})
