// The x86 intrinsics, written portably by SIMDe, under the name the kernels include: the kernels'
// own files compile unchanged into code that any CPU runs, so that the tests check a kernel
// whatever instruction sets the machine running them has.
#pragma once

// GCC 14 takes a lane of a result that SIMDe's loop fills whole for one that may be used
// uninitialised, once the loop is inlined into a kernel: the warning is SIMDe's, not the kernel's.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define SIMDE_ENABLE_NATIVE_ALIASES
#define SIMDE_NO_NATIVE
#include <simde/x86/avx512.h>

// The one type the kernels name that Debian 12's SIMDe leaves without an alias; later ones alias
// it as unsigned long long, not as their own uint64_t: SIMDe's own type in either.
#define __mmask64 simde__mmask64  // NOLINT(bugprone-reserved-identifier)
