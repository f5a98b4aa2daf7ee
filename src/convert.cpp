#include "convert.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "cells/cells.h"
#include "files.h"

namespace hextext {
namespace {

bool write_all(Writer& out, std::span<const char> buf) {
  while (!buf.empty()) {
    std::ptrdiff_t put = out.write(buf);
    // A writer that takes nothing would loop forever; count it as a failure, as a full disk.
    if (put <= 0) return false;
    buf = buf.subspan(static_cast<std::size_t>(put));
  }
  return true;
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
// tmpfs into malloc's buffer, 16 bytes past a page, took 4x as long).
struct alignas(4096) Block {
  unsigned char bytes[kBlockSize];
  char cells[kCellSize * kBlockSize];
};
Block block;

// Room for the output path of the longest input main accepts (256 bytes, ".txt" and the
// terminator: 261), with a margin.
constexpr std::size_t kOutputPathSize = 512;
constexpr char kOutputSuffix[] = ".txt";

}  // namespace

Result pump(Reader& in, Writer& out) {
  for (;;) {
    std::ptrdiff_t got = in.read(block.bytes);
    if (got == 0) return Result::converted;
    if (got < 0) return Result::read_failed;
    auto n = static_cast<std::size_t>(got);
    encode_cells({block.bytes, n}, block.cells);
    if (!write_all(out, {block.cells, kCellSize * n})) return Result::write_failed;
  }
}

Result convert_file(const char* input_path, Gate* gate) {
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
  if (gate != nullptr && !gate->proceed(input, output)) return Result::converted;
  if (!output.prepare(listing_size(input.size()))) return Result::output_uncreatable;

  Result result = pump(input, output);
  input.close();
  if (!output.close() && result == Result::converted) result = Result::write_failed;
  return result;
}

}  // namespace hextext
