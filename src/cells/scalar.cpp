#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "cells.h"

namespace hextext {
namespace {

// Each byte value's cell as memory holds it, "hh " and a zero byte, read as one word: a cell is
// one load, and the zero leaves room to OR the next cell's first digit in when cells are joined.
constexpr auto kCells = [] {
  std::array<std::uint32_t, 256> cells{};
  for (std::size_t b = 0; b < cells.size(); ++b) {
    cells[b] = std::bit_cast<std::uint32_t>(
        std::array<char, 4>{kHexDigits[b >> 4], kHexDigits[b & 0xf], ' ', '\0'});
  }
  return cells;
}();

// Cells are joined in registers into words as wide as a pointer, so that a 32-bit CPU is not
// made to emulate 64-bit shifts. As many cells as a word has bytes fill three words exactly: three
// stores where writing each cell took two.
using Word = std::uintptr_t;
constexpr std::size_t kWordSize = sizeof(Word);
static_assert(kCellSize == 3);

// Which end of a word comes first in memory depends on the byte order, so the shifts that move a
// cell along a word are chosen by it.
constexpr bool kLittleEndian = std::endian::native == std::endian::little;
static_assert(kLittleEndian || std::endian::native == std::endian::big);

// A cell at the start of a word.
constexpr Word at_start(std::uint32_t cell) {
  return kLittleEndian ? cell : Word{cell} << (8 * (kWordSize - sizeof cell));
}

// w with its bytes moved n places towards the end of memory, or back towards its start; bytes
// moved out of the word are dropped.
constexpr Word later(Word w, std::size_t n) { return kLittleEndian ? w << (8 * n) : w >> (8 * n); }
constexpr Word earlier(Word w, std::size_t n) {
  return kLittleEndian ? w >> (8 * n) : w << (8 * n);
}

// The cell of one byte, for the starts and ends that whole words do not cover, a char at a time:
// a copy of two or three chars is a call to memcpy on CPUs without unaligned stores, ARMv5 among
// them.
void encode_one(const unsigned char* in, char* out) {
  out[0] = kHexDigits[*in >> 4];
  out[1] = kHexDigits[*in & 0xf];
  out[2] = ' ';
}

// The cells of in[0, kWordSize), joined into three words.
std::array<Word, kCellSize> join(const unsigned char* in) {
  std::array<Word, kCellSize> words{};
  for (std::size_t i = 0; i < kWordSize; ++i) {
    const Word cell = at_start(kCells[in[i]]);
    const std::size_t word = kCellSize * i / kWordSize;
    const std::size_t offset = kCellSize * i % kWordSize;
    words[word] |= later(cell, offset);
    // A cell that runs past the word's end goes on at the start of the next.
    if (offset + kCellSize > kWordSize) words[word + 1] |= earlier(cell, kWordSize - offset);
  }
  return words;
}

void store(const std::array<Word, kCellSize>& words, char* out) {
  // The builtin rather than std::assume_aligned, which libc++ 14 (the WebAssembly build's) lacks.
  auto* aligned = static_cast<char*>(__builtin_assume_aligned(out, kWordSize));
  for (std::size_t w = 0; w < words.size(); ++w) {
    std::memcpy(aligned + kWordSize * w, &words[w], kWordSize);
  }
}

// Two groups of words a pass, both read before either is stored: a store through out might change
// in for all the compiler knows, so it would not move the second group's reads above the first
// group's stores. Twice the lookups overlap, and the loop's upkeep is paid half as often.
constexpr std::size_t kStep = 2 * kWordSize;

}  // namespace

void encode_scalar(const unsigned char* in, std::size_t n, char* out) {
  // Word stores must be aligned: CPUs without unaligned stores (ARMv5, most of RISC-V) would be
  // given them byte by byte.
  for (; n > 0 && reinterpret_cast<std::uintptr_t>(out) % kWordSize != 0; --n, out += kCellSize) {
    encode_one(in++, out);
  }
  for (; n >= kStep; n -= kStep, in += kStep, out += kCellSize * kStep) {
    const auto first = join(in);
    const auto second = join(in + kWordSize);
    store(first, out);
    store(second, out + kCellSize * kWordSize);
  }
  for (; n > 0; --n, out += kCellSize) encode_one(in++, out);
}

}  // namespace hextext
