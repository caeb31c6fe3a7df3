// SPDX-License-Identifier: GPL-2.0-or-later
#include "capture/bgrx_row.h"

#include <immintrin.h>

#include <cstring>

#include "imaging/convert_avx2.h"

namespace {

using Bytes16 = uint8_t __attribute__((vector_size(16)));

void PackPixels(const uint8_t* from, uint8_t* to, int32_t count) {
  for (int32_t x = 0; x < count; ++x, from += 4, to += 3) {
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
  }
}

}  // namespace

// Sixteen pixels become three full 16-byte stores, each shuffled from two
// loads; then four at a time. SSE2 has no byte shuffle, so the compiler
// spells these out, which still beats a byte loop.
void PackBgrxRowPortable(const uint8_t* from, uint8_t* to, int32_t width) {
  // Indices into two loads: 0-15 the first, 16-31 the second.
  const Bytes16 first = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20};
  const Bytes16 second = {5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20, 21, 22, 24, 25};
  const Bytes16 third = {10, 12, 13, 14, 16, 17, 18, 20, 21, 22, 24, 25, 26, 28, 29, 30};
  const Bytes16 order = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15};
  int32_t x = 0;
  for (; x + 16 <= width; x += 16, from += 64, to += 48) {
    Bytes16 in[4];
    std::memcpy(in, from, 64);
    const Bytes16 out[3] = {__builtin_shuffle(in[0], in[1], first), __builtin_shuffle(in[1], in[2], second),
                            __builtin_shuffle(in[2], in[3], third)};
    std::memcpy(to, out, 48);
  }
  for (; x + 4 <= width; x += 4, from += 16, to += 12) {
    Bytes16 pixels;
    std::memcpy(&pixels, from, 16);
    pixels = __builtin_shuffle(pixels, order);
    std::memcpy(to, &pixels, 12);
  }
  PackPixels(from, to, width - x);
}

namespace {

// Eight pixels packed into the low 24 bytes: each lane drops its four x
// bytes, then the two lanes' 12-byte halves are moved together.
[[gnu::target("avx2")]] inline __m256i PackEight(const uint8_t* from) {
  const __m256i dropX = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4,
                                         5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
  return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(pixels, dropX), join);
}

// The 32-bit words of v in the order given.
[[gnu::target("avx2")]] inline __m256i Words(__m256i v, int i0, int i1, int i2, int i3, int i4, int i5,
                                             int i6, int i7) {
  return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(i0, i1, i2, i3, i4, i5, i6, i7));
}

}  // namespace

// Thirty-two pixels (four packed groups of six 32-bit words) become three
// full 32-byte stores; no store reaches past the row.
[[gnu::target("avx2")]] void PackBgrxRowAvx2(const uint8_t* from, uint8_t* to, int32_t width) {
  int32_t x = 0;
  for (; x + 32 <= width; x += 32, from += 128, to += 96) {
    const __m256i a = PackEight(from);
    const __m256i b = PackEight(from + 32);
    const __m256i c = PackEight(from + 64);
    const __m256i d = PackEight(from + 96);
    const __m256i out0 = _mm256_blend_epi32(a, Words(b, 0, 0, 0, 0, 0, 0, 0, 1), 0xc0);
    const __m256i out1 =
        _mm256_blend_epi32(Words(b, 2, 3, 4, 5, 0, 0, 0, 0), Words(c, 0, 0, 0, 0, 0, 1, 2, 3), 0xf0);
    const __m256i out2 =
        _mm256_blend_epi32(Words(c, 4, 5, 0, 0, 0, 0, 0, 0), Words(d, 0, 0, 0, 1, 2, 3, 4, 5), 0xfc);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), out0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32), out1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 64), out2);
  }
  for (; x + 8 <= width; x += 8, from += 32, to += 24) {
    const __m256i packed = PackEight(from);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to + 16), _mm256_extracti128_si256(packed, 1));
  }
  PackPixels(from, to, width - x);
}

void PackBgrxRow(const uint8_t* from, uint8_t* to, int32_t width) {
  static const bool avx2 = Avx2Supported();
  if (avx2) {
    PackBgrxRowAvx2(from, to, width);
  } else {
    PackBgrxRowPortable(from, to, width);
  }
}
