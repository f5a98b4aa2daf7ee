#include "convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "listing.h"

namespace hextext {
namespace {

using testing::expected_listing;
using testing::random_bytes;

// How many bytes a fake reader or writer handles per call: all it is offered, at most one, or a
// random count between one and all.
enum class Chunks { whole, one, random };

std::size_t chunk(Chunks chunks, std::size_t offered, std::mt19937& gen) {
  if (offered == 0) return 0;
  switch (chunks) {
    case Chunks::whole:
      return offered;
    case Chunks::one:
      return std::min<std::size_t>(offered, 1);
    case Chunks::random:
      return std::uniform_int_distribution<std::size_t>(1, offered)(gen);
  }
  return offered;
}

// Serves `data`, then fails with -1 once `fail_at` bytes have been served.
class MemoryReader final : public Reader {
 public:
  MemoryReader(std::string data, Chunks chunks, std::size_t fail_at = std::string::npos)
      : data_(std::move(data)), chunks_(chunks), fail_at_(fail_at) {}

  std::ptrdiff_t read(std::span<unsigned char> buf) override {
    ++calls_;
    if (pos_ >= fail_at_) return -1;
    std::size_t n =
        chunk(chunks_, std::min(buf.size(), std::min(data_.size(), fail_at_) - pos_), gen_);
    std::copy_n(data_.data() + pos_, n, buf.data());
    pos_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }
  int calls() const { return calls_; }

 private:
  std::string data_;
  Chunks chunks_;
  std::size_t fail_at_;
  std::size_t pos_ = 0;
  int calls_ = 0;
  std::mt19937 gen_{42};
};

// Collects what it is given; once it holds `fail_at` bytes, every further call returns `failure`.
class MemoryWriter final : public Writer {
 public:
  explicit MemoryWriter(Chunks chunks, std::size_t fail_at = std::string::npos,
                        std::ptrdiff_t failure = -1)
      : chunks_(chunks), fail_at_(fail_at), failure_(failure) {}

  std::ptrdiff_t write(std::span<const char> buf) override {
    if (text_.size() >= fail_at_) return failure_;
    std::size_t n = chunk(chunks_, std::min(buf.size(), fail_at_ - text_.size()), gen_);
    text_.append(buf.data(), n);
    return static_cast<std::ptrdiff_t>(n);
  }
  const std::string& text() const { return text_; }

 private:
  Chunks chunks_;
  std::size_t fail_at_;
  std::ptrdiff_t failure_;
  std::string text_;
  std::mt19937 gen_{7};
};

struct StreamCase {
  std::size_t length;
  Chunks reads;
  Chunks writes;
};

void PrintTo(const StreamCase& c, std::ostream* os) {
  *os << c.length << " bytes, read chunks " << int(c.reads) << ", write chunks " << int(c.writes);
}

class PumpTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(PumpTest, ListsEveryByteWhateverTheChunking) {
  const auto [length, reads, writes] = GetParam();
  const std::string bytes = random_bytes(length, static_cast<unsigned>(length));
  MemoryReader reader(bytes, reads);
  MemoryWriter writer(writes);
  ASSERT_EQ(pump(reader, writer), Result::converted);
  EXPECT_EQ(writer.text(), expected_listing(bytes));
}

INSTANTIATE_TEST_SUITE_P(
    BlockEdges, PumpTest,
    ::testing::Values(StreamCase{0, Chunks::whole, Chunks::whole},
                      StreamCase{1, Chunks::whole, Chunks::whole},
                      StreamCase{kBlockSize - 1, Chunks::whole, Chunks::whole},
                      StreamCase{kBlockSize, Chunks::whole, Chunks::whole},
                      StreamCase{kBlockSize + 1, Chunks::whole, Chunks::whole},
                      StreamCase{3 * kBlockSize + 7, Chunks::whole, Chunks::whole},
                      StreamCase{5000, Chunks::one, Chunks::whole},
                      StreamCase{5000, Chunks::whole, Chunks::one},
                      StreamCase{3 * kBlockSize + 7, Chunks::random, Chunks::random},
                      StreamCase{kBlockSize + 1, Chunks::one, Chunks::random}));

TEST(Pump, ReadErrorKeepsTheCellsBeforeIt) {
  const std::string bytes = random_bytes(2 * kBlockSize + 100, 3);
  for (std::size_t fail_at : {std::size_t{0}, std::size_t{1}, kBlockSize, kBlockSize + 50}) {
    MemoryReader reader(bytes, Chunks::random, fail_at);
    MemoryWriter writer(Chunks::whole);
    EXPECT_EQ(pump(reader, writer), Result::read_failed) << fail_at;
    EXPECT_EQ(writer.text(), expected_listing(bytes.substr(0, fail_at))) << fail_at;
  }
}

TEST(Pump, StopsAtTheFirstFailedWrite) {
  const std::string bytes = random_bytes(4 * kBlockSize, 4);
  // -1 is an error such as ENOSPC; 0 is a writer that takes nothing and would otherwise spin.
  for (std::ptrdiff_t failure : {-1, 0}) {
    MemoryReader reader(bytes, Chunks::whole);
    MemoryWriter writer(Chunks::random, kBlockSize + 1, failure);
    EXPECT_EQ(pump(reader, writer), Result::write_failed);
    EXPECT_EQ(writer.text(), expected_listing(bytes).substr(0, kBlockSize + 1));
    EXPECT_EQ(reader.calls(), 1) << "went on reading after the output failed";
  }
}

}  // namespace
}  // namespace hextext
