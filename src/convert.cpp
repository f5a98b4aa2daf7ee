#include "convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <cerrno>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "cells.h"

namespace hextext {
namespace {

// Owns a file descriptor and closes it, unchecked, unless release() handed it on first.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(release());
  }

 private:
  int fd_;
};

class FdReader final : public Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  std::ptrdiff_t read(std::span<unsigned char> buf) override {
    for (;;) {
      ssize_t got = ::read(fd_, buf.data(), buf.size());
      if (got >= 0 || errno != EINTR) return got;
    }
  }

 private:
  int fd_;
};

class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  std::ptrdiff_t write(std::span<const char> buf) override {
    for (;;) {
      ssize_t put = ::write(fd_, buf.data(), buf.size());
      if (put >= 0 || errno != EINTR) return put;
    }
  }

 private:
  int fd_;
};

bool write_all(Writer& out, std::span<const char> buf) {
  while (!buf.empty()) {
    std::ptrdiff_t put = out.write(buf);
    // A writer that takes nothing would loop forever; count it as a failure, as a full disk.
    if (put <= 0) return false;
    buf = buf.subspan(static_cast<std::size_t>(put));
  }
  return true;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// When the listing's size is known, reserves its blocks before the first write: ext4 then writes
// into allocated extents instead of allocating as it goes, which more than halves the time of a
// large run. KEEP_SIZE leaves the length alone, so a reader never sees reserved zeros. On tmpfs a
// reservation allocates and zeroes every page before the writes fill them, which costs more than
// it saves, so it is skipped there. A failure only costs speed. Returns whether a reservation was
// tried: one that failed part way (ENOSPC) may still hold blocks, so both must be trimmed.
bool reserve_listing(int output_fd, const struct stat& input, const struct stat& output) {
#ifdef __linux__
  if (!S_ISREG(input.st_mode) || !S_ISREG(output.st_mode) || input.st_size <= 0 ||
      input.st_size > std::numeric_limits<off_t>::max() / off_t{kCellSize}) {
    return false;
  }
  struct statfs fs {};
  if (::fstatfs(output_fd, &fs) != 0 || fs.f_type == TMPFS_MAGIC) return false;
  [[maybe_unused]] int ignored =
      ::fallocate(output_fd, FALLOC_FL_KEEP_SIZE, 0, input.st_size * off_t{kCellSize});
  return true;
#else
  (void)output_fd, (void)input, (void)output;
  return false;
#endif
}

// Gives back what was reserved past the end of what was written: the input may have been shorter
// than its size said, or the run stopped early.
void trim_reservation(int output_fd) {
  struct stat output {};
  if (::fstat(output_fd, &output) == 0) {
    // Losing this only leaves unused blocks allocated past the end; the listing is whole.
    [[maybe_unused]] int ignored = ::ftruncate(output_fd, output.st_size);
  }
}

// Page-aligned: the kernel copies to and from a misaligned buffer several times slower (measured:
// a 256 KiB read from tmpfs into malloc's buffer, 16 bytes past a page, took 4x as long).
struct alignas(4096) Block {
  unsigned char bytes[kBlockSize];
  char cells[kCellSize * kBlockSize];
};

}  // namespace

Result pump(Reader& in, Writer& out) {
  // Not zeroed: only what a read filled is encoded, and only what was encoded is written.
  const auto block = std::make_unique_for_overwrite<Block>();
  for (;;) {
    std::ptrdiff_t got = in.read(block->bytes);
    if (got == 0) return Result::converted;
    if (got < 0) return Result::read_failed;
    auto n = static_cast<std::size_t>(got);
    encode_cells({block->bytes, n}, block->cells);
    if (!write_all(out, {block->cells, kCellSize * n})) return Result::write_failed;
  }
}

Result convert_file(const char* input_path) {
  UniqueFd input(::open(input_path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
  struct stat input_stat {};
  if (!input || ::fstat(input.get(), &input_stat) != 0) return Result::input_unopenable;
  // Linux opens a directory for reading, but every read of it fails: refuse it here, before the
  // output is created or truncated.
  if (S_ISDIR(input_stat.st_mode)) return Result::input_unopenable;

  const std::string output_path = std::string(input_path) + ".txt";
  // No O_TRUNC: when the output path leads back to the input (a link to it), truncating at open
  // would destroy the input before the check below could see it.
  UniqueFd output(::open(output_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
  struct stat output_stat {};
  if (!output || ::fstat(output.get(), &output_stat) != 0) return Result::output_uncreatable;
  if (same_file(input_stat, output_stat)) return Result::output_uncreatable;
  // Devices and FIFOs have no length to cut; only a regular file is emptied.
  if (S_ISREG(output_stat.st_mode) && ::ftruncate(output.get(), 0) != 0) {
    return Result::output_uncreatable;
  }

  const bool reserving = reserve_listing(output.get(), input_stat, output_stat);
  FdReader reader(input.get());
  FdWriter writer(output.get());
  Result result = pump(reader, writer);
  if (reserving) trim_reservation(output.get());
  // The input's close loses nothing; the output's may report a write that failed late (NFS, quota).
  input.reset();
  if (::close(output.release()) != 0 && result == Result::converted) {
    result = Result::write_failed;
  }
  return result;
}

}  // namespace hextext
