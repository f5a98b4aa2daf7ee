// Memory between two pages that fault on any access, for the tests that catch a read or a write
// outside a buffer: a buffer placed at the region's start begins right after one, and a buffer
// placed to end at its end ends right before the other. One implementation per platform:
// guard_pages_posix.cpp (mmap and mprotect) and guard_pages_windows.cpp (VirtualAlloc and
// VirtualProtect).
#pragma once

#include <cstddef>

namespace hextext::testing {

class GuardedRegion {
 public:
  // At least `size` accessible bytes, as many whole pages as that takes.
  explicit GuardedRegion(std::size_t size);
  ~GuardedRegion();
  GuardedRegion(const GuardedRegion&) = delete;
  GuardedRegion& operator=(const GuardedRegion&) = delete;

  // The first accessible byte, right after the inaccessible page before.
  unsigned char* begin() const { return begin_; }
  // One past the last accessible byte, where the inaccessible page after starts.
  unsigned char* end() const { return end_; }

 private:
  void* base_ = nullptr;
  std::size_t total_ = 0;
  unsigned char* begin_ = nullptr;
  unsigned char* end_ = nullptr;
};

}  // namespace hextext::testing
