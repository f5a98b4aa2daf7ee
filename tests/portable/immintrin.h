// The x86 intrinsics, written portably by SIMDe, under the name the kernels include: the kernels'
// own files compile unchanged into code that any CPU runs, so that the tests check a kernel
// whatever instruction sets the machine running them has.
#pragma once

#define SIMDE_ENABLE_NATIVE_ALIASES
#define SIMDE_NO_NATIVE
#include <simde/x86/avx512.h>

// The one type the kernels name that SIMDe's aliases leave out, under the compiler's own name.
using __mmask64 = simde__mmask64;  // NOLINT(bugprone-reserved-identifier)
