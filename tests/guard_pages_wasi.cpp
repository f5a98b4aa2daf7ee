// WebAssembly's linear memory has no pages to protect: a region here is plain memory, and
// cells_test skips the cases that need a fault on each side (a read past the memory's end traps,
// but only one region can end there, and the next allocation moves the end).
#include <cstdlib>

#include "guard_pages.h"

namespace hextext::testing {

GuardedRegion::GuardedRegion(std::size_t size) {
  total_ = size;
  base_ = std::malloc(size == 0 ? 1 : size);
  if (base_ == nullptr) std::abort();
  begin_ = static_cast<unsigned char*>(base_);
  end_ = begin_ + size;
}

GuardedRegion::~GuardedRegion() { std::free(base_); }

}  // namespace hextext::testing
