// The AVX-512 kernel: 64 bytes in, 192 chars out per step, as three 64-char stores. VBMI's byte
// permutes cross the whole register, so each store's chars are picked in one instruction from
// the 64 high digits and the 64 low digits, with no lane to respect.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "cells/cells.h"
#include "cells/spread.h"
#include "x86.h"

namespace hextext {
namespace {

constexpr std::size_t kStep = 64;
constexpr std::size_t kStepChars = kCellSize * kStep;

// The spread of a step (spread.h): vpermt2b's indices reach all 64 bytes of both sources, c the
// high digit of byte c and 64 + c its low digit.
constexpr CellSpread<kStep> kSpread = cell_spread<kStep>({.lane = kStep, .low = kStep});

// One 64-char store: the spread's row with the space itself in a space's slot, and its bit in the
// mask clear, so the permute leaves it as it is in the index: the space costs no instruction of
// its own.
struct Store {
  std::array<char, kStep> index;
  std::uint64_t digits;
};

constexpr Store store_layout(std::size_t store) {
  Store layout{{}, 0};
  for (std::size_t i = 0; i < kStep; ++i) {
    if (kSpread.space[store][i] != 0) {
      layout.index[i] = ' ';
    } else {
      layout.index[i] = static_cast<char>(kSpread.select[store][i]);
      layout.digits |= std::uint64_t{1} << i;
    }
  }
  return layout;
}

// Stores that cross a cache line cost two: the kernel first lists as many bytes as bring out to a
// line's start. Their count is -out / 3 modulo the 64 chars of a line, and 43 is 1 / 3 there.
constexpr std::uintptr_t kLine = 64;
constexpr std::uintptr_t kThirdModLine = 43;
static_assert(kCellSize * kThirdModLine % kLine == 1);

constexpr std::array<Store, kCellSize> kStores{store_layout(0), store_layout(1), store_layout(2)};

// The digits four times over: a byte permute indexes by the low six bits of each byte.
constexpr auto kDigits64 = [] {
  std::array<char, kStep> digits{};
  for (std::size_t i = 0; i < kStep; ++i) digits[i] = kHexDigits[i % 16];
  return digits;
}();

__m512i load(const void* p) { return _mm512_loadu_si512(p); }

// A table lookup by the low six bits of each byte of index. Through the zero-masking form with
// every lane kept, which compiles to the same vpermb: GCC 12's plain form starts from a
// deliberately uninitialised register and warns about it.
__m512i lookup(__m512i table, __m512i index) {
  return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, index, table);
}

}  // namespace

void encode_avx512(const unsigned char* in, std::size_t n, char* out) {
  const __m512i digits = load(kDigits64.data());
  const __m512i index0 = load(kStores[0].index.data());
  const __m512i index1 = load(kStores[1].index.data());
  const __m512i index2 = load(kStores[2].index.data());
  const std::size_t head =
      std::min<std::size_t>(n, (0 - reinterpret_cast<std::uintptr_t>(out)) * kThirdModLine % kLine);
  encode_avx2(in, head, out);
  n -= head;
  in += head;
  out += kCellSize * head;
  for (; n >= kStep; n -= kStep, in += kStep, out += kStepChars) {
    const __m512i bytes = load(in);
    // Only the low four bits of each index count, as the table repeats every 16: no masking. The
    // 16-bit shift brings the next byte's low bits in above the high nibble; they count for
    // nothing either.
    const __m512i low = lookup(digits, bytes);
    const __m512i high = lookup(digits, _mm512_srli_epi16(bytes, 4));
    _mm512_storeu_si512(out, _mm512_mask2_permutex2var_epi8(high, index0, kStores[0].digits, low));
    _mm512_storeu_si512(out + kStep,
                        _mm512_mask2_permutex2var_epi8(high, index1, kStores[1].digits, low));
    _mm512_storeu_si512(out + 2 * kStep,
                        _mm512_mask2_permutex2var_epi8(high, index2, kStores[2].digits, low));
  }
  encode_avx2(in, n, out);
}

}  // namespace hextext
