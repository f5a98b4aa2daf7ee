# Read by cpack once for each generator it runs.
if(CPACK_GENERATOR STREQUAL "DEB")
  # The Debian package also takes the component that every other install leaves out.
  list(GET CPACK_INSTALL_CMAKE_PROJECTS 0 build_dir)
  list(APPEND CPACK_INSTALL_CMAKE_PROJECTS ${build_dir} hextext debian /)
endif()
