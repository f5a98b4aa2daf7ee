#include "cells.h"

#include <array>

#if defined(__x86_64__) || defined(__i386__)
#include "cells_x86.h"
#define HEXTEXT_X86 1
#endif
#if defined(__aarch64__) || defined(_M_ARM64)
#include "cells_arm.h"
#define HEXTEXT_ARM64 1
#endif

namespace hextext {
namespace {

bool always() { return true; }

// Fastest last: best_kernel() takes the last one this CPU can run.
constexpr std::array kKernels{
    Kernel{"scalar", encode_scalar, always},
#ifdef HEXTEXT_X86
    Kernel{"ssse3", encode_ssse3, ssse3_usable},
    Kernel{"avx2", encode_avx2, avx2_usable},
#endif
#ifdef HEXTEXT_ARM64
    Kernel{"neon", encode_neon, always},
#endif
};

}  // namespace

std::span<const Kernel> kernels() { return kKernels; }

const Kernel& best_kernel() {
  static const Kernel& chosen = []() -> const Kernel& {
    for (auto it = kKernels.rbegin(); it != kKernels.rend(); ++it) {
      if (it->usable()) return *it;
    }
    return kKernels.front();
  }();
  return chosen;
}

}  // namespace hextext
