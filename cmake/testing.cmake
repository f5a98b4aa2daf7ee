# What every test of the tree shares (included once, at the top, where any test is built): its time limit scaled to the machine, and a temporary
# directory of its own that goes however the test ends.

# The time limits are sized on a 15-core machine, with room to spare there; on a machine of few or
# busy cores load alone would run a test past one (readme_recipes took 205 s of its 120 on 2 cores
# with two package builds at once). HEXTEXT_TIMEOUT_SCALE, a whole number, multiplies every limit:
# from the environment where set there (.ci/run sets it from the number of cores it may use),
# else the cache variable, 1 by default. A hung test still ends, only later.
set(HEXTEXT_TIMEOUT_SCALE 1 CACHE STRING
    "Factor for every test's time limit (the environment's HEXTEXT_TIMEOUT_SCALE, where set, wins)")
set(hextext_timeout_scale ${HEXTEXT_TIMEOUT_SCALE})
if(NOT "$ENV{HEXTEXT_TIMEOUT_SCALE}" STREQUAL "")
  set(hextext_timeout_scale $ENV{HEXTEXT_TIMEOUT_SCALE})
endif()
if(NOT hextext_timeout_scale MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "HEXTEXT_TIMEOUT_SCALE must be a whole number from 1, not "
                      "\"${hextext_timeout_scale}\"")
endif()
if(hextext_timeout_scale GREATER 1)
  message(STATUS "Test time limits: ${hextext_timeout_scale} times their own")
endif()

# hextext_scaled_timeouts(VAR ARG...): the arguments, each value after a TIMEOUT or a
# DISCOVERY_TIMEOUT multiplied by the scale, as a list in VAR to pass on as arguments (an
# argument's own semicolons, as in an ENVIRONMENT of two variables, kept escaped).
function(hextext_scaled_timeouts var)
  set(scaled "")
  set(next_is_limit FALSE)
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE 1 ${last})
    if(i GREATER last)
      break()
    endif()
    set(arg "${ARGV${i}}")
    if(next_is_limit)
      math(EXPR arg "${arg} * ${hextext_timeout_scale}")
      set(next_is_limit FALSE)
    elseif(arg STREQUAL "TIMEOUT" OR arg STREQUAL "DISCOVERY_TIMEOUT")
      set(next_is_limit TRUE)
    endif()
    string(REPLACE ";" "\\;" arg "${arg}")
    list(APPEND scaled "${arg}")
  endforeach()
  set(${var} "${scaled}" PARENT_SCOPE)
endfunction()

# Every test's TMPDIR is a directory of the build, made before the first test and removed after
# the last by two tests of their own (a fixture): ctest kills a test out of its time outright, so
# that its own trap cannot remove what it made, and the removal after it still runs. Unique to
# the build tree, so that two runs at once, and the suites of tools/mutate.py, share nothing.
set(hextext_test_tmp ${CMAKE_BINARY_DIR}/test-tmp)
# hextext_tmp_fixture(): the two tests, once per build, at the end of a directory's tests (so that
# the first test is still the one it was: tools/mutate.py warms each tree up with it).
function(hextext_tmp_fixture)
  get_property(made GLOBAL PROPERTY hextext_tmp_fixture_made)
  if(made)
    return()
  endif()
  set_property(GLOBAL PROPERTY hextext_tmp_fixture_made TRUE)
  add_test(NAME test_tmp_make COMMAND ${CMAKE_COMMAND} -E make_directory ${hextext_test_tmp})
  add_test(NAME test_tmp_remove COMMAND ${CMAKE_COMMAND} -E rm -rf ${hextext_test_tmp})
  set_tests_properties(test_tmp_make PROPERTIES FIXTURES_SETUP hextext_tmp)
  set_tests_properties(test_tmp_remove PROPERTIES FIXTURES_CLEANUP hextext_tmp)
endfunction()
# The properties that give a test that directory, as gtest_discover_tests's PROPERTIES take them.
set(hextext_tmp_properties FIXTURES_REQUIRED hextext_tmp ENVIRONMENT_MODIFICATION
    TMPDIR=set:${hextext_test_tmp})

# hextext_test_properties(TEST... [PROPERTIES NAME VALUE...]): set_tests_properties, with the
# TIMEOUT scaled and the tests given their temporary directory. Every test of the tree is set up
# through this, a test without properties of its own too; a FIXTURES_REQUIRED or an
# ENVIRONMENT_MODIFICATION of its own is added to (a TMPDIR of its own would lose).
function(hextext_test_properties)
  set(tests "")
  set(properties "")
  set(in_properties FALSE)
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE 0 ${last})
    if(in_properties)
      string(REPLACE ";" "\\;" arg "${ARGV${i}}")
      list(APPEND properties "${arg}")
    elseif(ARGV${i} STREQUAL "PROPERTIES")
      set(in_properties TRUE)
    else()
      list(APPEND tests "${ARGV${i}}")
    endif()
  endforeach()
  if(properties)
    hextext_scaled_timeouts(properties ${properties})
    set_tests_properties(${tests} PROPERTIES ${properties})
  endif()
  set_property(TEST ${tests} APPEND PROPERTY FIXTURES_REQUIRED hextext_tmp)
  set_property(TEST ${tests} APPEND PROPERTY ENVIRONMENT_MODIFICATION TMPDIR=set:${hextext_test_tmp})
endfunction()
