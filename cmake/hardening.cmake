# The hardening that Debian's and Fedora's build flags give every package they build, on every
# Linux target of hextext_options (the program, its tests and benchmarks): a canary on each frame
# with an array, probes on every page a frame spans, the C library's checked string and I/O
# functions, the architecture's control-flow protection, and relocations that are read-only and
# resolved before main. Each flag is taken only where this compiler accepts it for this target,
# so a missing one never fails a build.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

set(hardening_flags -fstack-protector-strong -fstack-clash-protection)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86)$")
  # Shadow stack and indirect-branch tracking (CET) marks.
  list(APPEND hardening_flags -fcf-protection)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  # Return-address signing (PAC) and branch target identification (BTI).
  list(APPEND hardening_flags -mbranch-protection=standard)
endif()
foreach(flag IN LISTS hardening_flags)
  string(MAKE_C_IDENTIFIER "HEXTEXT_HAVE${flag}" have_flag)
  check_cxx_compiler_flag(${flag} ${have_flag})
  if(${have_flag})
    target_compile_options(hextext_options INTERFACE ${flag})
  else()
    message(STATUS "hardening: ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} has no ${flag} for ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
endforeach()

# Level 3 checks object sizes known only at run time too; it needs the compiler's
# __builtin_dynamic_object_size (GCC 12, clang 9), and the C library quietly falls back to level 2
# without it, so the level it settles on is what is tested. Only optimised builds get it: the C
# library warns about it without optimisation. The sanitizers replace these functions with their
# own checked ones and miss faults behind the fortified forms, so their builds go without.
set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3")
check_cxx_source_compiles("#include <cstring>
#if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < 3
#error level 3 not in effect
#endif
int main() {}" HEXTEXT_HAVE_FORTIFY_SOURCE_3)
unset(CMAKE_REQUIRED_FLAGS)
set(fortify_level 2)
if(HEXTEXT_HAVE_FORTIFY_SOURCE_3)
  set(fortify_level 3)
endif()
if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  # -U first: some distributions' compilers define a level of their own.
  set(optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  target_compile_options(hextext_options INTERFACE
    "$<${optimised}:-U_FORTIFY_SOURCE>" "$<${optimised}:-D_FORTIFY_SOURCE=${fortify_level}>")
endif()

check_linker_flag(CXX "LINKER:-z,relro,-z,now" HEXTEXT_HAVE_RELRO_NOW)
if(HEXTEXT_HAVE_RELRO_NOW)
  target_link_options(hextext_options INTERFACE "LINKER:-z,relro,-z,now")
endif()
