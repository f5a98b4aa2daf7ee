# The release directory before and after the builds: `-DACTION=clear` removes what an earlier
# release left there, so that nothing stale is taken for this one's; `-DACTION=sums` writes
# SHA256SUMS, one line for each artefact in the form `sha256sum --check` reads.
# Usage: cmake -DACTION=clear|sums -DDIR=<package dir> -P artefacts.cmake
cmake_minimum_required(VERSION 3.25)
file(GLOB artefacts RELATIVE ${DIR} ${DIR}/*.tar.gz ${DIR}/*.dsc ${DIR}/*.debian.tar.xz ${DIR}/*.deb
     ${DIR}/*.buildinfo ${DIR}/*.rpm ${DIR}/*.zip ${DIR}/*.tgz)
if(ACTION STREQUAL "clear")
  list(TRANSFORM artefacts PREPEND ${DIR}/)
  file(REMOVE ${artefacts} ${DIR}/SHA256SUMS)
elseif(ACTION STREQUAL "sums")
  if(NOT artefacts)
    message(FATAL_ERROR "no artefacts in ${DIR}")
  endif()
  list(SORT artefacts)
  set(sums)
  foreach(artefact IN LISTS artefacts)
    file(SHA256 ${DIR}/${artefact} sum)
    string(APPEND sums "${sum}  ${artefact}\n")
  endforeach()
  file(WRITE ${DIR}/SHA256SUMS "${sums}")
else()
  message(FATAL_ERROR "ACTION is '${ACTION}': clear or sums")
endif()
