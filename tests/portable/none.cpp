// Architectures whose every kernel some CPU the suite runs on (natively or under qemu's models)
// has: nothing to build portably.
#include "portable_kernels.h"

namespace hextext::testing {

std::span<const Kernel> portable_kernels() { return {}; }

}  // namespace hextext::testing
