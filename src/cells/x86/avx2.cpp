// The AVX2 kernel: two SSSE3 steps side by side, one per 128-bit lane, so 32 bytes in and 96
// chars out per step. Byte shuffles stay within a lane; only the final stores cross lanes.
#include <immintrin.h>

#include "cells/cells.h"
#include "x86.h"

namespace hextext {
namespace {

__m256i both_lanes(const void* p) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(p)));
}

}  // namespace

void encode_avx2(const unsigned char* in, std::size_t n, char* out) {
  const __m256i digits = both_lanes(kHexDigits);
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i shuffle0 = both_lanes(kCellLayouts[0].shuffle.data());
  const __m256i shuffle1 = both_lanes(kCellLayouts[1].shuffle.data());
  const __m256i shuffle2 = both_lanes(kCellLayouts[2].shuffle.data());
  const __m256i spaces0 = both_lanes(kCellLayouts[0].spaces.data());
  const __m256i spaces1 = both_lanes(kCellLayouts[1].spaces.data());
  const __m256i spaces2 = both_lanes(kCellLayouts[2].spaces.data());
  for (; n >= 32; n -= 32, in += 32, out += 96) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i high =
        _mm256_shuffle_epi8(digits, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble));
    const __m256i low = _mm256_shuffle_epi8(digits, _mm256_and_si256(bytes, nibble));
    const __m256i pairs0 = _mm256_unpacklo_epi8(high, low);
    const __m256i pairs1 = _mm256_unpackhi_epi8(high, low);
    const __m256i middle = _mm256_alignr_epi8(pairs1, pairs0, 11);
    // Lane 0 holds chars 0-47 of the step, lane 1 chars 48-95, each as three 16-char groups.
    const __m256i group0 = _mm256_or_si256(_mm256_shuffle_epi8(pairs0, shuffle0), spaces0);
    const __m256i group1 = _mm256_or_si256(_mm256_shuffle_epi8(middle, shuffle1), spaces1);
    const __m256i group2 = _mm256_or_si256(_mm256_shuffle_epi8(pairs1, shuffle2), spaces2);
    auto* dst = reinterpret_cast<__m256i*>(out);
    _mm256_storeu_si256(dst, _mm256_permute2x128_si256(group0, group1, 0x20));
    _mm256_storeu_si256(dst + 1, _mm256_blend_epi32(group2, group0, 0xf0));
    _mm256_storeu_si256(dst + 2, _mm256_permute2x128_si256(group1, group2, 0x31));
  }
  encode_ssse3(in, n, out);
}

}  // namespace hextext
