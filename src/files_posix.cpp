// The file operations on POSIX systems: file descriptors, with Linux's statfs and fallocate where
// they help.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <cerrno>
#include <limits>
#include <utility>

#include "cells/cells.h"
#include "convert.h"
#include "files.h"

namespace hextext {
namespace {

// With a 32-bit off_t, every input of 2 GiB or more would fail its fstat and be "not found", and
// the listing would stop at 2 GiB. The build defines _FILE_OFFSET_BITS=64; this makes sure of it.
static_assert(sizeof(off_t) == 8, "build with -D_FILE_OFFSET_BITS=64");

int fd_of(NativeHandle handle) { return static_cast<int>(handle); }

FileId id_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), 0, static_cast<std::uint64_t>(st.st_ino)};
}

FileTime modified_of(const struct stat& st) {
  return {static_cast<std::int64_t>(st.st_mtim.tv_sec),
          static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
}

void close_unchecked(NativeHandle& handle) {
  if (handle != kNoHandle) ::close(fd_of(std::exchange(handle, kNoHandle)));
}

#ifdef __linux__
// Whether reserving the listing's blocks before the first write pays on the file system holding
// fd. Settled by measurement (bench/filesystems.sh), and only ext4 gains: it then writes into
// allocated extents instead of allocating as it goes (about a tenth faster), and when it replaces
// an old listing it has no delayed allocations left to force out at the close, which otherwise
// takes longer than all the writes. XFS loses: the trim of the unused reservation at the end is a
// truncate, and XFS writes back and waits for every byte up to the new end before it logs one,
// which doubled a run. On btrfs a reservation gained nothing and cost a few percent; tmpfs would
// allocate and zero every page only for the writes to fill it again. File systems not measured
// get plain writes.
bool reservation_pays(int fd) {
  struct statfs fs {};
  return ::fstatfs(fd, &fs) == 0 && fs.f_type == EXT4_SUPER_MAGIC;
}

// Reserves listing_size bytes, keeping the length as it is, so that a reader never sees reserved
// zeros. A failure only costs speed. Returns whether a reservation was tried: one that failed part
// way (ENOSPC) may still hold blocks, so both must be trimmed.
// A new file whose listing one block's write makes is not reserved: ext4 allocates so small a
// file in one piece anyway, and the reservation's own calls (fstatfs, fallocate, and fstat and
// ftruncate at the close) cost a tenth of listing a small file (4,000 new listings of 1 to 4,096
// bytes on ext4, one core: 0.92 to 0.97 s against 1.02 to 1.05). One that replaces an old listing
// is, whatever its size: there the reservation spares the close the forced allocation that ext4
// makes for a file emptied and written again.
bool reserve(int fd, std::uint64_t listing_size, bool replacing) {
  if (listing_size == 0 || (!replacing && listing_size <= kCellSize * kBlockSize) ||
      listing_size > std::uint64_t{std::numeric_limits<off_t>::max()} || !reservation_pays(fd)) {
    return false;
  }
  [[maybe_unused]] int ignored =
      ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(listing_size));
  return true;
}
#else
// Nowhere else was a reservation measured to pay: plain writes.
bool reserve(int /*fd*/, std::uint64_t /*listing_size*/, bool /*replacing*/) { return false; }
#endif

}  // namespace

InputFile::~InputFile() { close_unchecked(handle_); }

bool InputFile::open(const char* path) {
  handle_ = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  struct stat st {};
  if (handle_ == kNoHandle || ::fstat(fd_of(handle_), &st) != 0) return false;
  // Linux opens a directory for reading, but every read of it fails: refuse it here, before the
  // output is created or truncated.
  if (S_ISDIR(st.st_mode)) return false;
  id_ = id_of(st);
  modified_ = modified_of(st);
  if (S_ISREG(st.st_mode)) size_ = static_cast<std::uint64_t>(st.st_size);
  return true;
}

std::ptrdiff_t InputFile::read(std::span<unsigned char> buf) {
  for (;;) {
    ssize_t got = ::read(fd_of(handle_), buf.data(), buf.size());
    if (got >= 0 || errno != EINTR) return got;
  }
}

void InputFile::close() { close_unchecked(handle_); }

OutputFile::~OutputFile() { close_unchecked(handle_); }

bool OutputFile::open(const char* path) {
  // No O_TRUNC: when the path leads back to the input (a link to it), truncating at open would
  // destroy the input before the caller could see that it is the same file.
  handle_ = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  struct stat st {};
  if (handle_ == kNoHandle || ::fstat(fd_of(handle_), &st) != 0) return false;
  id_ = id_of(st);
  regular_ = S_ISREG(st.st_mode);
  length_at_open_ = static_cast<std::uint64_t>(st.st_size);
  modified_ = modified_of(st);
  return true;
}

bool OutputFile::prepare(std::optional<std::uint64_t> listing_size) {
  if (!regular_) return true;
  // Only an old listing is cut. A file that is already empty, as a new one is, is left alone:
  // some file systems take a truncate to zero for a file being replaced and flush it on close.
  if (length_at_open_ > 0 && ::ftruncate(fd_of(handle_), 0) != 0) return false;
  if (listing_size && reserve(fd_of(handle_), *listing_size, length_at_open_ > 0)) {
    reserved_ = *listing_size;
  }
  return true;
}

std::ptrdiff_t OutputFile::write(std::span<const char> buf) {
  for (;;) {
    ssize_t put = ::write(fd_of(handle_), buf.data(), buf.size());
    if (put > 0) written_ += static_cast<std::uint64_t>(put);
    if (put >= 0 || errno != EINTR) return put;
  }
}

bool OutputFile::close() {
  const int fd = fd_of(std::exchange(handle_, kNoHandle));
  // Gives back what was reserved past the end of what was written: the input may have been
  // shorter than its size said, or the run stopped early. Losing this only leaves unused blocks
  // allocated past the end; the listing is whole. A listing that filled its reservation has
  // nothing to give back, and is not cut to the length it has now: another run listing the same
  // file at once may have emptied it and written it whole since, and a cut to a length read
  // before that would leave it short, or empty.
  struct stat st {};
  if (written_ < reserved_ && ::fstat(fd, &st) == 0) {
    [[maybe_unused]] int ignored = ::ftruncate(fd, st.st_size);
  }
  // Not retried on EINTR: the descriptor is gone either way. The close may report a write that
  // failed late (NFS, quota).
  return ::close(fd) == 0;
}

}  // namespace hextext
