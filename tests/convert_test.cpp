#include "convert.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "listing.h"
#include "memory_io.h"

namespace hextext {
namespace {

using testing::Chunker;
using testing::expected_listing;
using testing::MemoryReader;
using testing::MemoryWriter;
using testing::random_bytes;
using testing::take_all;

// How many bytes a fake reader or writer handles per call: all it is offered, at most one, or a
// random count between one and all.
enum class Chunks { whole, one, random };

Chunker chunker(Chunks chunks, unsigned seed) {
  switch (chunks) {
    case Chunks::whole:
      return take_all;
    case Chunks::one:
      return [](std::size_t) { return std::size_t{1}; };
    case Chunks::random:
      return [gen = std::mt19937(seed)](std::size_t offered) mutable {
        return std::uniform_int_distribution<std::size_t>(1, offered)(gen);
      };
  }
  return take_all;
}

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
  MemoryReader reader(bytes, chunker(reads, 1));
  MemoryWriter writer(chunker(writes, 2));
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
    MemoryReader reader(bytes, chunker(Chunks::random, 3), fail_at);
    MemoryWriter writer(take_all);
    EXPECT_EQ(pump(reader, writer), Result::read_failed) << fail_at;
    EXPECT_EQ(writer.text(), expected_listing(bytes.substr(0, fail_at))) << fail_at;
  }
}

TEST(Pump, StopsAtTheFirstFailedWrite) {
  const std::string bytes = random_bytes(4 * kBlockSize, 4);
  // -1 is an error such as ENOSPC; 0 is a writer that takes nothing and would otherwise spin.
  for (std::ptrdiff_t failure : {-1, 0}) {
    MemoryReader reader(bytes, take_all);
    MemoryWriter writer(chunker(Chunks::random, 4), kBlockSize + 1, failure);
    EXPECT_EQ(pump(reader, writer), Result::write_failed);
    EXPECT_EQ(writer.text(), expected_listing(bytes).substr(0, kBlockSize + 1));
    EXPECT_EQ(reader.calls(), 1) << "went on reading after the output failed";
  }
}

// The output path is composed in a buffer of 512 bytes: an input path longer than main accepts that
// still opens, here spelt with many "./", either fits with its ".txt" or has no output at all.
TEST(ConvertFile, OutputPathFitsItsBufferOrIsRefused) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows takes no relative path of 260 characters or more";
#endif
  namespace fs = std::filesystem;
  const fs::path dir =
      fs::temp_directory_path() / ("hextext-convert-" + std::to_string(std::random_device()()));
  ASSERT_TRUE(fs::create_directory(dir));
  struct Case {
    std::size_t length;  // of the input path
    Result result;
  };
  for (const Case c : {Case{507, Result::converted}, Case{508, Result::output_uncreatable}}) {
    std::string path = dir.string() + "/";
    const std::string name = (c.length - path.size()) % 2 == 0 ? "in" : "in1";
    while (path.size() + name.size() < c.length) path += "./";
    path += name;
    ASSERT_EQ(path.size(), c.length);
    std::ofstream(dir / name) << "z";
    EXPECT_EQ(convert_file(path.c_str()), c.result) << c.length;
    EXPECT_EQ(fs::exists(dir / (name + ".txt")), c.result == Result::converted) << c.length;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace hextext
