#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "guard_pages.h"

namespace hextext::testing {

GuardedRegion::GuardedRegion(std::size_t size) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t inner = (size + page - 1) / page * page;
  total_ = inner + 2 * page;
  // All of it inaccessible, then the pages between the first and the last opened.
  base_ = ::mmap(nullptr, total_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base_ == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "mmap");
  begin_ = static_cast<unsigned char*>(base_) + page;
  end_ = begin_ + inner;
  if (inner != 0 && ::mprotect(begin_, inner, PROT_READ | PROT_WRITE) != 0) {
    const int error = errno;
    ::munmap(base_, total_);
    throw std::system_error(error, std::generic_category(), "mprotect");
  }
}

GuardedRegion::~GuardedRegion() { ::munmap(base_, total_); }

}  // namespace hextext::testing
