#include "convert.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "cells.h"
#include "files.h"

namespace hextext {
namespace {

// Writes first and then second whole.
bool write_all(Writer& out, std::span<const char> first, std::span<const char> second) {
  for (;;) {
    if (first.empty()) std::swap(first, second);
    if (first.empty()) return true;
    std::ptrdiff_t put = out.write(first, second);
    // A writer that takes nothing would loop forever; count it as a failure, as a full disk.
    if (put <= 0) return false;
    const auto n = static_cast<std::size_t>(put);
    const std::size_t from_first = std::min(n, first.size());
    first = first.subspan(from_first);
    second = second.subspan(n - from_first);
  }
}

// The listing's length, when the input's is known and the product fits.
std::optional<std::uint64_t> listing_size(std::optional<std::uint64_t> input_size) {
  if (!input_size || *input_size > std::numeric_limits<std::uint64_t>::max() / kCellSize) {
    return std::nullopt;
  }
  return *input_size * kCellSize;
}

// The run's one block, in static storage: the program allocates nothing, so a run short of memory
// fails, if at all, when the system loads it, before it touches a file. Page-aligned: the kernel
// copies to and from a misaligned buffer several times slower (measured: a 256 KiB read from
// tmpfs into malloc's buffer, 16 bytes past a page, took 4x as long). Two blocks of cells: the
// cells of one block can wait in theirs, unwritten, while the next is encoded into the other.
struct alignas(4096) Block {
  unsigned char bytes[kBlockSize];
  char cells[2][kCellSize * kBlockSize];
};
Block block;

// Room for the output path of the longest input main accepts (256 bytes, ".txt" and the
// terminator: 261), with a margin.
constexpr std::size_t kOutputPathSize = 512;
constexpr char kOutputSuffix[] = ".txt";

}  // namespace

Result pump(Reader& in, Writer& out) {
  // The cells encoded and not yet written, the tail of one block's; and how much is written.
  std::span<const char> waiting;
  std::uint64_t written = 0;
  for (std::size_t next = 0;; next ^= 1) {
    std::ptrdiff_t got = in.read(block.bytes);
    if (got <= 0) {
      if (!write_all(out, waiting, {})) return Result::write_failed;
      return got == 0 ? Result::converted : Result::read_failed;
    }
    const auto n = static_cast<std::size_t>(got);
    const std::span<const char> cells(block.cells[next], kCellSize * n);
    encode_cells({block.bytes, n}, block.cells[next]);
    // Up to the last multiple of kWriteSize of the listing that these cells reach, so that every
    // write but the last covers whole aligned pieces of the file. Where that would leave some of
    // the waiting cells, all go now: the next block's cells are encoded over them.
    const std::uint64_t end = written + waiting.size() + cells.size();
    const std::uint64_t boundary = end - end % kWriteSize;
    std::size_t take = boundary > written ? static_cast<std::size_t>(boundary - written) : 0;
    if (take < waiting.size()) take = waiting.size() + cells.size();
    const std::size_t from_cells = take - waiting.size();
    if (!write_all(out, waiting, cells.first(from_cells))) return Result::write_failed;
    waiting = cells.subspan(from_cells);
    written += take;
  }
}

Result convert_file(const char* input_path) {
  InputFile input;
  if (!input.open(input_path)) return Result::input_unopenable;

  // The output path is the input's with ".txt" appended; a longer input than the buffer holds
  // has no output path.
  char output_path[kOutputPathSize];
  const std::size_t length = std::strlen(input_path);
  if (length + sizeof kOutputSuffix > sizeof output_path) return Result::output_uncreatable;
  std::copy_n(input_path, length, output_path);
  std::copy_n(kOutputSuffix, sizeof kOutputSuffix, output_path + length);
  OutputFile output;
  if (!output.open(output_path)) return Result::output_uncreatable;
  // A link from the output's name back to the input: emptying the output would destroy the input.
  if (output.id() == input.id()) return Result::output_uncreatable;
  if (!output.prepare(listing_size(input.size()))) return Result::output_uncreatable;

  Result result = pump(input, output);
  input.close();
  if (!output.close() && result == Result::converted) result = Result::write_failed;
  return result;
}

}  // namespace hextext
