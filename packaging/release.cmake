# The package preset's build: every artefact of a release from one build, into
# HEXTEXT_PACKAGE_DIR, where SHA256SUMS then covers them all. The source tarball of the commit
# (packaging/tarball.sh); from it the Debian source package and its .debs, built by sbuild in
# clean chroots of Debian 13 and forky (packaging/debian.sh), and the source RPM and its RPMs
# (packaging/rpm.sh); and, from this tree, a static build of each architecture of
# packaging/architectures.cmake packaged as a tarball and the Windows zip, each a project of its
# own beside this one packaged by packaging/cpack.sh (those of HEXTEXT_TRIXIE_TOOLS in a Debian 13
# chroot: packaging/trixie_tools.sh); and the WebAssembly build's npm package and page
# (packaging/wasm_artefacts.sh). This build compiles nothing itself.
include(ExternalProject)
include(${CMAKE_CURRENT_LIST_DIR}/architectures.cmake)

set(HEXTEXT_MAINTAINER "hextext authors <authors@hextext.example>"
    CACHE STRING "The RPMs' Packager: a name and an address (the Debian packages' is debian/control's)")
set(HEXTEXT_PACKAGE_DIR ${PROJECT_SOURCE_DIR}/build/packages CACHE PATH "Where the release's artefacts go")
# Found missing before anything is built.
foreach(tool IN ITEMS git rpmbuild sbuild mmdebstrap dpkg-source lintian autopkgtest clang-14 npm)
  find_program(HEXTEXT_HAVE_${tool} ${tool})
  if(NOT HEXTEXT_HAVE_${tool})
    message(FATAL_ERROR "a release needs ${tool} (.ci/run installs every tool it needs)")
  endif()
endforeach()

set(artefacts ${CMAKE_CURRENT_LIST_DIR}/artefacts.cmake)
add_custom_target(clear_packages
  COMMAND ${CMAKE_COMMAND} -DACTION=clear -DDIR=${HEXTEXT_PACKAGE_DIR} -P ${artefacts})

# The architectures' Debian names: the RPMs of every one of them that has an RPM name, the .debs
# of those of HEXTEXT_DEBIAN_PACKAGES (packaging/debian.sh builds only those of HEXTEXT_DEBIAN_ARCHITECTURES
# where the environment sets it).
set(debian_names)
foreach(row IN LISTS HEXTEXT_ARCHITECTURES)
  string(REGEX MATCH "^[a-z0-9]+" name "${row}")
  list(APPEND debian_names ${name})
endforeach()
add_custom_target(source_tarball
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/tarball.sh ${PROJECT_VERSION} ${HEXTEXT_PACKAGE_DIR}
  DEPENDS clear_packages)
add_custom_target(debian_packages
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/debian.sh ${HEXTEXT_PACKAGE_DIR} ${PROJECT_BINARY_DIR}/debian
          ${HEXTEXT_DEBIAN_PACKAGES}
  DEPENDS source_tarball USES_TERMINAL VERBATIM)
add_custom_target(rpm_packages
  COMMAND ${CMAKE_COMMAND} -E env "HEXTEXT_MAINTAINER=${HEXTEXT_MAINTAINER}"
          ${CMAKE_CURRENT_LIST_DIR}/rpm.sh ${HEXTEXT_PACKAGE_DIR} ${PROJECT_BINARY_DIR}/rpm ${debian_names}
  DEPENDS source_tarball VERBATIM)

set(common_args -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DHEXTEXT_TESTS=OFF
                -DHEXTEXT_BENCH=OFF)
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
  if(name IN_LIST HEXTEXT_TRIXIE_TOOLS)
    # Configured, built and packaged in one go in the Debian 13 chroot that has its cross
    # compiler, with that chroot's CMake (HEXTEXT_PACKAGE_DIR must lie in the tree to be seen).
    add_custom_target(${name}
      COMMAND ${CMAKE_CURRENT_LIST_DIR}/trixie_tools.sh sh -c
              [[src=$1 bin=$2 out=$3; shift 3; cmake -G Ninja -S "$src" -B "$bin" "$@" && cmake --build "$bin" && "$src/packaging/cpack.sh" cpack "$bin" "$out"]]
              sh ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/${name} ${HEXTEXT_PACKAGE_DIR}
              ${common_args} ${toolchain} -DHEXTEXT_LINK=static
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      DEPENDS clear_packages VERBATIM)
    list(APPEND builds ${name})
  else()
    release_build(${name} ${toolchain} -DHEXTEXT_LINK=static)
  endif()
endforeach()
release_build(windows --toolchain ${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake)
# The WebAssembly build, packaged as the npm package and the page's zip.
ExternalProject_Add(wasm
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${PROJECT_BINARY_DIR}/wasm
  CMAKE_ARGS ${common_args} --toolchain ${PROJECT_SOURCE_DIR}/cmake/wasm32-wasi.cmake
  BUILD_ALWAYS ON
  DEPENDS clear_packages
  INSTALL_COMMAND ${CMAKE_CURRENT_LIST_DIR}/wasm_artefacts.sh ${PROJECT_VERSION} <BINARY_DIR>
                  ${HEXTEXT_PACKAGE_DIR})
list(APPEND builds wasm)

add_custom_target(checksums ALL
  COMMAND ${CMAKE_COMMAND} -DACTION=sums -DDIR=${HEXTEXT_PACKAGE_DIR} -P ${artefacts}
  DEPENDS ${builds} debian_packages rpm_packages)
