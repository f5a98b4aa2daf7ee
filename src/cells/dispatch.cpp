#include "cells.h"

namespace hextext {

bool runs_everywhere() { return true; }

const Kernel& best_kernel() {
  static const Kernel& chosen = []() -> const Kernel& {
    const std::span<const Kernel> all = kernels();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (it->usable()) return *it;
    }
    return all.front();
  }();
  return chosen;
}

}  // namespace hextext
