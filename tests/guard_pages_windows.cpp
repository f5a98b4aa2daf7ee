#include <windows.h>

#include <system_error>

#include "guard_pages.h"

namespace hextext::testing {

namespace {

[[noreturn]] void fail(const char* what) {
  throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

}  // namespace

GuardedRegion::GuardedRegion(std::size_t size) {
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  const std::size_t page = info.dwPageSize;
  const std::size_t inner = (size + page - 1) / page * page;
  total_ = inner + 2 * page;
  // All of it committed, then the first and the last page closed to any access.
  base_ = ::VirtualAlloc(nullptr, total_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (base_ == nullptr) fail("VirtualAlloc");
  begin_ = static_cast<unsigned char*>(base_) + page;
  end_ = begin_ + inner;
  DWORD previous;
  if (!::VirtualProtect(base_, page, PAGE_NOACCESS, &previous) ||
      !::VirtualProtect(end_, page, PAGE_NOACCESS, &previous)) {
    const DWORD error = ::GetLastError();
    ::VirtualFree(base_, 0, MEM_RELEASE);
    ::SetLastError(error);
    fail("VirtualProtect");
  }
}

GuardedRegion::~GuardedRegion() { ::VirtualFree(base_, 0, MEM_RELEASE); }

}  // namespace hextext::testing
