# Read by cpack once for each generator it runs.
if(CPACK_GENERATOR STREQUAL "DEB")
  # The program needs the C library at the newest symbol version it imports: libc6 has carried
  # each GLIBC_x.y version since release x.y, on every Debian architecture. dpkg-shlibdeps would
  # say the same from libc6's symbols file, but needs libc6 of the target's architecture installed,
  # which a cross build's machine has not.
  execute_process(COMMAND ${CPACK_HEXTEXT_READELF} --version-info --wide ${CPACK_HEXTEXT_BINARY}
                  OUTPUT_VARIABLE versions RESULT_VARIABLE failed)
  string(REGEX MATCHALL "Name: GLIBC_[0-9.]+" versions "${versions}")
  if(failed OR NOT versions)
    message(FATAL_ERROR "no GLIBC symbol versions in ${CPACK_HEXTEXT_BINARY}")
  endif()
  set(newest 0)
  foreach(version IN LISTS versions)
    string(REPLACE "Name: GLIBC_" "" version "${version}")
    if(version VERSION_GREATER newest)
      set(newest ${version})
    endif()
  endforeach()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${newest})")
endif()
