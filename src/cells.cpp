#include "cells.h"

#include <array>

namespace hextext {
namespace {

bool always() { return true; }

// Fastest last: best_kernel() takes the last one this CPU can run.
constexpr std::array kKernels{
    Kernel{"scalar", encode_scalar, always},
};

}  // namespace

std::span<const Kernel> kernels() { return kKernels; }

const Kernel& best_kernel() {
  static const Kernel& chosen = [&]() -> const Kernel& {
    for (auto it = kKernels.rbegin(); it != kKernels.rend(); ++it) {
      if (it->usable()) return *it;
    }
    return kKernels.front();
  }();
  return chosen;
}

}  // namespace hextext
