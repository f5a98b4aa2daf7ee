// Sparse inputs past the offsets that a narrow count or file offset would wrap: every offset must
// still be listed in place. The output is a FIFO that this test reads, so no disk is filled.
//   Large.PastFourGiB: 12 GiB of listing, slow, so it carries the label "large" and runs only
//     when asked for (ctest --preset large).
//   Offsets.PastTwoGiB: built for 32-bit targets, where a build without 64-bit file offsets
//     fails to open such an input at all; its listing passes 4 GiB. Part of every test run there.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "cli.h"
#include "listing.h"

namespace {

using hextext::testing::expected_listing;
using hextext::testing::Outcome;
using hextext::testing::run;
using hextext::testing::TempDir;

constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;

struct Listing {
  std::uint64_t length = 0;
  std::uint64_t wrong_bytes = 0;
  std::uint64_t first_wrong = UINT64_MAX;  // offset in the listing
};

// Reads the whole listing from `fifo` and compares it with "00 " cells, or at a marked offset
// with the marked byte's cell. Whole chunks are compared at once; only a chunk that holds a mark
// or a difference is looked at byte by byte.
Listing read_listing(const std::string& fifo, const std::map<std::uint64_t, unsigned char>& marks) {
  auto expected_at = [&](std::uint64_t pos) {
    const auto mark = marks.find(pos / 3);
    const char byte = static_cast<char>(mark == marks.end() ? 0 : mark->second);
    return expected_listing(std::string(1, byte))[pos % 3];
  };
  constexpr std::size_t kChunk = std::size_t{3} << 20;
  std::string zeros;
  for (std::size_t i = 0; i < kChunk / 3 + 1; ++i) zeros += "00 ";

  Listing listing;
  const int fd = ::open(fifo.c_str(), O_RDONLY);
  if (fd < 0) return listing;
  std::vector<char> buf(kChunk);
  for (;;) {
    const ssize_t got = ::read(fd, buf.data(), buf.size());
    if (got <= 0) break;
    const auto n = std::size_t(got);
    const std::uint64_t start = listing.length;
    listing.length += n;
    const auto next_mark = marks.lower_bound(start / 3);
    const bool marked = next_mark != marks.end() && next_mark->first * 3 < start + n;
    if (!marked && std::memcmp(buf.data(), zeros.data() + start % 3, n) == 0) continue;
    for (std::size_t i = 0; i < n; ++i) {
      if (buf[i] != expected_at(start + i)) {
        ++listing.wrong_bytes;
        listing.first_wrong = std::min(listing.first_wrong, start + i);
      }
    }
  }
  ::close(fd);
  return listing;
}

// Lists a sparse input of input_size bytes, zero but at the marked offsets, into a FIFO.
void expect_exact_listing(std::uint64_t input_size,
                          const std::map<std::uint64_t, unsigned char>& marks) {
  // The input is sparse and the listing goes to a FIFO: neither fills a disk. So a soft limit on
  // file sizes over the suite (tools/mutate.py's, against a mutant that writes for ever) is
  // lifted as far as the hard limit, for the input to be made.
  rlimit file_size{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &file_size), 0);
  file_size.rlim_cur = file_size.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &file_size), 0);
  TempDir dir;
  const std::string input = (dir.work() / "in").string();
  const std::string output = input + ".txt";
  {
    const int fd = ::open(input.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(input_size)), 0);
    for (const auto& [offset, byte] : marks) {
      ASSERT_EQ(::pwrite(fd, &byte, 1, off_t(offset)), 1);
    }
    ASSERT_EQ(::close(fd), 0);
  }
  ASSERT_EQ(::mkfifo(output.c_str(), 0644), 0);

  auto reader = std::async(std::launch::async, read_listing, output, marks);
  const Outcome got = run(dir, {"in"});
  // A run that failed before opening its output leaves the reader waiting for a writer: one that
  // closes at once lets it see the end. A run that fails at once (an input the program cannot
  // open) can end before the reader has come to its own open, where this open fails: so again,
  // until it opens or the reader is gone.
  while (reader.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    const int unblock = ::open(output.c_str(), O_WRONLY | O_NONBLOCK);
    if (unblock >= 0) {
      ::close(unblock);
      break;
    }
  }
  const Listing listing = reader.get();

  EXPECT_EQ(got.status, 0) << got.out;
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(listing.length, 3 * input_size);
  EXPECT_EQ(listing.wrong_bytes, 0u) << "first at listing offset " << listing.first_wrong;
}

TEST(Large, PastFourGiB) {
  constexpr std::uint64_t kInputSize = k4GiB + (std::uint64_t{64} << 10);
  // Marked bytes on both sides of 2^32, at the start and at the very end.
  expect_exact_listing(kInputSize, {
                                       {0, 0x11},
                                       {k4GiB - 2, 0xfe},
                                       {k4GiB - 1, 0xff},
                                       {k4GiB, 0x01},
                                       {k4GiB + 1, 0x80},
                                       {kInputSize - 1, 0x7f},
                                   });
}

TEST(Offsets, PastTwoGiB) {
  constexpr std::uint64_t k2GiB = std::uint64_t{1} << 31;
  constexpr std::uint64_t kInputSize = k2GiB + (std::uint64_t{4} << 10);
  // Both sides of 2^31 in the input; its listing crosses 2^32 at input offset 1431655765.
  expect_exact_listing(kInputSize, {
                                       {0, 0x11},
                                       {k4GiB / 3, 0xa5},
                                       {k2GiB - 1, 0xff},
                                       {k2GiB, 0x01},
                                       {kInputSize - 1, 0x7f},
                                   });
}

}  // namespace
