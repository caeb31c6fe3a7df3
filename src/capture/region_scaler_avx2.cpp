// SPDX-License-Identifier: GPL-2.0-or-later
#include "capture/region_scaler_avx2.h"

#include <immintrin.h>

#include <cstring>

namespace {

constexpr int kShift = 24;  // two 12-bit weights
constexpr uint32_t kHalf = 1u << (kShift - 1);

[[gnu::target("avx2")]] inline __m256i EightBytes(const uint8_t* from) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(from)));
}

}  // namespace

// Two source rows per step: each 32-bit lane holds a byte of either row as
// a 16-bit pair, so one multiply-add weighs both. Bytes and weights (at
// most 4096) fit signed 16 bits, and the sums fit 32.
[[gnu::target("avx2")]] void AccumulateRowsAvx2(const uint8_t* const* rows, const uint16_t* weights,
                                                int32_t taps, uint32_t* sums, size_t count) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    __m256i sum = _mm256_setzero_si256();
    int32_t k = 0;
    for (; k + 1 < taps; k += 2) {
      const __m256i pair =
          _mm256_or_si256(EightBytes(rows[k] + i), _mm256_slli_epi32(EightBytes(rows[k + 1] + i), 16));
      const __m256i weight = _mm256_set1_epi32(int32_t(weights[k] | uint32_t(weights[k + 1]) << 16));
      sum = _mm256_add_epi32(sum, _mm256_madd_epi16(pair, weight));
    }
    if (k < taps) {
      sum = _mm256_add_epi32(sum, _mm256_madd_epi16(EightBytes(rows[k] + i), _mm256_set1_epi32(weights[k])));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i), sum);
  }
  for (; i < count; ++i) {
    uint32_t sum = 0;
    for (int32_t k = 0; k < taps; ++k) {
      sum += rows[k][i] * uint32_t(weights[k]);
    }
    sums[i] = sum;
  }
}

// One pixel's four channel sums in a 128-bit lane; two taps per 256-bit
// multiply. Every pixel but the last is stored as four bytes, the fourth
// overwritten by the next pixel, so no store reaches past the row.
[[gnu::target("avx2")]] void ReduceRowAvx2(const uint32_t* sums, const HorizontalTaps& taps, uint8_t* output,
                                           int32_t width) {
  for (int32_t x = 0; x < width; ++x, output += 3) {
    const uint32_t* column = sums + size_t(taps.first[x]) * 4;
    const int32_t count = taps.count[x];
    __m256i pairSum = _mm256_setzero_si256();
    int32_t k = 0;
    const uint32_t* lanes = taps.weightLanes + size_t(taps.weightStart[x]) * 4;
    for (; k + 1 < count; k += 2, column += 8) {
      const __m256i weights = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes + k * 4));
      pairSum = _mm256_add_epi32(
          pairSum, _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(column)), weights));
    }
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(pairSum), _mm256_extracti128_si256(pairSum, 1));
    if (k < count) {
      sum = _mm_add_epi32(sum,
                          _mm_mullo_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(column)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes + k * 4))));
    }
    // Each channel is at most 255 after the shift: the packs keep it.
    const __m128i rounded = _mm_srli_epi32(_mm_add_epi32(sum, _mm_set1_epi32(int32_t(kHalf))), kShift);
    const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(rounded, rounded), _mm_setzero_si128());
    const uint32_t pixel = uint32_t(_mm_cvtsi128_si32(bytes));
    std::memcpy(output, &pixel, x + 1 < width ? 4 : 3);
  }
}
