// The SSSE3 kernel: 16 bytes in, 48 chars out per step.
#include <immintrin.h>

#include "cells/cells.h"
#include "x86.h"

namespace hextext {
namespace {

__m128i load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

}  // namespace

void encode_ssse3(const unsigned char* in, std::size_t n, char* out) {
  const __m128i digits = load(kHexDigits);
  const __m128i nibble = _mm_set1_epi8(0x0f);
  const __m128i shuffle0 = load(kCellLayouts[0].shuffle.data());
  const __m128i shuffle1 = load(kCellLayouts[1].shuffle.data());
  const __m128i shuffle2 = load(kCellLayouts[2].shuffle.data());
  const __m128i spaces0 = load(kCellLayouts[0].spaces.data());
  const __m128i spaces1 = load(kCellLayouts[1].spaces.data());
  const __m128i spaces2 = load(kCellLayouts[2].spaces.data());
  for (; n >= 16; n -= 16, in += 16, out += 48) {
    const __m128i bytes = load(in);
    const __m128i high = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble));
    const __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(bytes, nibble));
    const __m128i pairs0 = _mm_unpacklo_epi8(high, low);
    const __m128i pairs1 = _mm_unpackhi_epi8(high, low);
    const __m128i middle = _mm_alignr_epi8(pairs1, pairs0, 11);
    auto* dst = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(dst, _mm_or_si128(_mm_shuffle_epi8(pairs0, shuffle0), spaces0));
    _mm_storeu_si128(dst + 1, _mm_or_si128(_mm_shuffle_epi8(middle, shuffle1), spaces1));
    _mm_storeu_si128(dst + 2, _mm_or_si128(_mm_shuffle_epi8(pairs1, shuffle2), spaces2));
  }
  encode_scalar(in, n, out);
}

}  // namespace hextext
