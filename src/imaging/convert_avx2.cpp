// SPDX-License-Identifier: GPL-2.0-or-later
// The arithmetic is that of the tables, rewritten so that every product
// fits the vector units and the results stay bit-exact:
//   towards YUV every factor is a multiple of 256, so each component is an
//   8.8 sum that fits an unsigned 16-bit lane (wrap-around adds are exact
//   because the true sum lies in 0..65535);
//   towards RGB each factor is split into a multiple of 65536, added after
//   the shift as a small integer, and a remainder that fits a 16-bit signed
//   multiplier (pmaddwd), e.g. 76309 = 65536 + 10773.
#include "imaging/convert_avx2.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstddef>

#define KAVO_AVX2 __attribute__((target("avx2")))

namespace {

constexpr int kBlock = 32;  // pixels per vector step

struct alignas(32) ByteMask {
  uint8_t bytes[32];
};

// Shuffle masks for 16 packed B, G, R pixels (48 bytes, three 16-byte
// parts) in each 128-bit lane: gathering channel c from part p, and
// scattering channel c into part p.
constexpr std::array<ByteMask, 9> MakeMasks(bool gather) {
  std::array<ByteMask, 9> masks{};
  for (int channel = 0; channel < 3; ++channel) {
    for (int part = 0; part < 3; ++part) {
      ByteMask& mask = masks[channel * 3 + part];
      for (int i = 0; i < 16; ++i) {
        uint8_t value = 0x80;  // zero the byte
        if (gather) {
          const int k = 3 * i + channel;
          if (k / 16 == part) value = static_cast<uint8_t>(k % 16);
        } else {
          const int k = 16 * part + i;
          if (k % 3 == channel) value = static_cast<uint8_t>(k / 3);
        }
        mask.bytes[i] = value;
        mask.bytes[16 + i] = value;
      }
    }
  }
  return masks;
}

constexpr std::array<ByteMask, 9> kGatherMasks = MakeMasks(true);
constexpr std::array<ByteMask, 9> kScatterMasks = MakeMasks(false);

// Scalar forms of the same arithmetic for the columns and rows that do not
// fill a vector.
inline uint8_t LumaOf(const uint8_t* p) {
  return static_cast<uint8_t>((24 * p[0] + 128 * p[1] + 65 * p[2] + 4096) >> 8);
}
inline int CbOf(const uint8_t* p) { return (32768 + 112 * p[0] - 74 * p[1] - 37 * p[2]) >> 8; }
inline int CrOf(const uint8_t* p) { return (32768 + 112 * p[2] - 18 * p[0] - 93 * p[1]) >> 8; }

inline uint8_t Saturate(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

inline void PixelOf(int y, int u, int v, uint8_t* out) {
  const int luma = 76309 * (y - 16);
  out[0] = Saturate((luma + 132201 * (u - 128)) >> 16);
  out[1] = Saturate((luma - 25675 * (u - 128) - 53279 * (v - 128)) >> 16);
  out[2] = Saturate((luma + 104597 * (v - 128)) >> 16);
}

KAVO_AVX2 inline __m256i LoadMask(const ByteMask& mask) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(mask.bytes));
}

KAVO_AVX2 inline __m256i LoadLanes(const uint8_t* low, const uint8_t* high) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(high));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
}

// Two 16-bit multipliers in each 32-bit lane, for pmaddwd.
KAVO_AVX2 inline __m256i Pair(int16_t low, int16_t high) {
  return _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16) |
                                                static_cast<uint16_t>(low)));
}

struct Channels {
  __m256i b;
  __m256i g;
  __m256i r;
};

// 32 packed pixels into three vectors of bytes, pixels 0..15 in the low
// lane and 16..31 in the high lane.
KAVO_AVX2 inline Channels Deinterleave(const uint8_t* p) {
  const __m256i part0 = LoadLanes(p, p + 48);
  const __m256i part1 = LoadLanes(p + 16, p + 64);
  const __m256i part2 = LoadLanes(p + 32, p + 80);
  __m256i channel[3];
  for (int c = 0; c < 3; ++c) {
    channel[c] =
        _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(part0, LoadMask(kGatherMasks[c * 3])),
                                        _mm256_shuffle_epi8(part1, LoadMask(kGatherMasks[c * 3 + 1]))),
                        _mm256_shuffle_epi8(part2, LoadMask(kGatherMasks[c * 3 + 2])));
  }
  return Channels{channel[0], channel[1], channel[2]};
}

// The inverse of Deinterleave; b, g, r in the same lane order.
KAVO_AVX2 inline void Interleave(__m256i b, __m256i g, __m256i r, uint8_t* out) {
  const __m256i channel[3] = {b, g, r};
  __m256i part[3];
  for (int p = 0; p < 3; ++p) {
    part[p] =
        _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(channel[0], LoadMask(kScatterMasks[p])),
                                        _mm256_shuffle_epi8(channel[1], LoadMask(kScatterMasks[3 + p]))),
                        _mm256_shuffle_epi8(channel[2], LoadMask(kScatterMasks[6 + p])));
  }
  __m256i* o = reinterpret_cast<__m256i*>(out);
  _mm256_storeu_si256(o, _mm256_permute2x128_si256(part[0], part[1], 0x20));
  _mm256_storeu_si256(o + 1, _mm256_permute2x128_si256(part[2], part[0], 0x30));
  _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(part[1], part[2], 0x31));
}

// (k_b * b + k_g * g + k_r * r + bias) >> 8 on unsigned 16-bit lanes.
KAVO_AVX2 inline __m256i Weighted(__m256i b, __m256i g, __m256i r, int16_t kb, int16_t kg, int16_t kr,
                                  uint16_t bias) {
  __m256i sum = _mm256_set1_epi16(static_cast<int16_t>(bias));
  sum = _mm256_add_epi16(sum, _mm256_mullo_epi16(b, _mm256_set1_epi16(kb)));
  sum = _mm256_add_epi16(sum, _mm256_mullo_epi16(g, _mm256_set1_epi16(kg)));
  sum = _mm256_add_epi16(sum, _mm256_mullo_epi16(r, _mm256_set1_epi16(kr)));
  return _mm256_srli_epi16(sum, 8);
}

// Y, Cb and Cr of one row's 32 pixels; Y stored, Cb and Cr kept per pixel
// in 16-bit lanes (pixels 0..7 | 16..23 in low, 8..15 | 24..31 in high).
struct RowChroma {
  __m256i cbLow;
  __m256i cbHigh;
  __m256i crLow;
  __m256i crHigh;
};

KAVO_AVX2 inline RowChroma LumaAndChroma(const uint8_t* bgr, uint8_t* y) {
  const Channels c = Deinterleave(bgr);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i bl = _mm256_unpacklo_epi8(c.b, zero), bh = _mm256_unpackhi_epi8(c.b, zero);
  const __m256i gl = _mm256_unpacklo_epi8(c.g, zero), gh = _mm256_unpackhi_epi8(c.g, zero);
  const __m256i rl = _mm256_unpacklo_epi8(c.r, zero), rh = _mm256_unpackhi_epi8(c.r, zero);
  const __m256i yl = Weighted(bl, gl, rl, 24, 128, 65, 4096);
  const __m256i yh = Weighted(bh, gh, rh, 24, 128, 65, 4096);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(y), _mm256_packus_epi16(yl, yh));
  return RowChroma{Weighted(bl, gl, rl, 112, -74, -37, 32768), Weighted(bh, gh, rh, 112, -74, -37, 32768),
                   Weighted(bl, gl, rl, -18, -93, 112, 32768), Weighted(bh, gh, rh, -18, -93, 112, 32768)};
}

// Truncated average of each 2 x 2 block: 16 bytes for 32 columns.
KAVO_AVX2 inline void StoreBlockAverage(__m256i upperLow, __m256i upperHigh, __m256i lowerLow,
                                        __m256i lowerHigh, uint8_t* out) {
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i low = _mm256_srli_epi32(_mm256_madd_epi16(_mm256_add_epi16(upperLow, lowerLow), ones), 2);
  const __m256i high = _mm256_srli_epi32(_mm256_madd_epi16(_mm256_add_epi16(upperHigh, lowerHigh), ones), 2);
  const __m256i words = _mm256_packs_epi32(low, high);
  const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), _MM_SHUFFLE(3, 1, 2, 0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
}

struct RGBWords {
  __m256i r;
  __m256i g;
  __m256i b;
};

// R, G, B of 16 pixels in natural order from their y, u, v in 16-bit lanes.
KAVO_AVX2 inline RGBWords ColourOf(__m256i y, __m256i u, __m256i v) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lumaFactor = Pair(10773, 0);
  __m256i shifted[3][2];
  for (int half = 0; half < 2; ++half) {
    const __m256i yz = half == 0 ? _mm256_unpacklo_epi16(y, zero) : _mm256_unpackhi_epi16(y, zero);
    const __m256i uv = half == 0 ? _mm256_unpacklo_epi16(u, v) : _mm256_unpackhi_epi16(u, v);
    const __m256i luma = _mm256_madd_epi16(yz, lumaFactor);
    const __m256i r = _mm256_add_epi32(_mm256_madd_epi16(uv, Pair(0, -26475)), _mm256_set1_epi32(-60368));
    const __m256i g = _mm256_add_epi32(_mm256_madd_epi16(uv, Pair(-25675, 12257)), _mm256_set1_epi32(37808));
    const __m256i b = _mm256_add_epi32(_mm256_madd_epi16(uv, Pair(1129, 0)), _mm256_set1_epi32(-54736));
    shifted[0][half] = _mm256_srai_epi32(_mm256_add_epi32(luma, r), 16);
    shifted[1][half] = _mm256_srai_epi32(_mm256_add_epi32(luma, g), 16);
    shifted[2][half] = _mm256_srai_epi32(_mm256_add_epi32(luma, b), 16);
  }
  // The whole multiples of 65536 come back after the shift.
  const __m256i r = _mm256_add_epi16(
      _mm256_packs_epi32(shifted[0][0], shifted[0][1]),
      _mm256_add_epi16(_mm256_add_epi16(y, _mm256_slli_epi16(v, 1)), _mm256_set1_epi16(-222)));
  const __m256i g = _mm256_add_epi16(_mm256_packs_epi32(shifted[1][0], shifted[1][1]),
                                     _mm256_add_epi16(_mm256_sub_epi16(y, v), _mm256_set1_epi16(135)));
  const __m256i b = _mm256_add_epi16(
      _mm256_packs_epi32(shifted[2][0], shifted[2][1]),
      _mm256_add_epi16(_mm256_add_epi16(y, _mm256_slli_epi16(u, 1)), _mm256_set1_epi16(-276)));
  return RGBWords{r, g, b};
}

// Each of 16 chroma bytes twice, as 16-bit lanes for columns 0..15 and 16..31.
KAVO_AVX2 inline void Widen(const uint8_t* chroma, __m256i& first, __m256i& second) {
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chroma));
  first = _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(c, c));
  second = _mm256_cvtepu8_epi16(_mm_unpackhi_epi8(c, c));
}

KAVO_AVX2 inline __m256i BytesOf(__m256i first, __m256i second) {
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), _MM_SHUFFLE(3, 1, 2, 0));
}

KAVO_AVX2 void PlanarRowToBGR24(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out,
                                int vectorColumns) {
  for (int x = 0; x < vectorColumns; x += kBlock) {
    __m256i u0, u1, v0, v1;
    Widen(cb + x / 2, u0, u1);
    Widen(cr + x / 2, v0, v1);
    const __m256i y0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x)));
    const __m256i y1 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x + 16)));
    const RGBWords first = ColourOf(y0, u0, v0);
    const RGBWords second = ColourOf(y1, u1, v1);
    Interleave(BytesOf(first.b, second.b), BytesOf(first.g, second.g), BytesOf(first.r, second.r),
               out + 3 * x);
  }
}

size_t At(int row, int width, int column) { return static_cast<size_t>(row) * width + column; }

}  // namespace

bool Avx2Supported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

KAVO_AVX2 void BGR24ToPlanarAVX2(const uint8_t* bgr, uint8_t* y, uint8_t* cb, uint8_t* cr, int width,
                                 int height) {
  const int chromaWidth = width / 2;
  const int vectorColumns = (2 * chromaWidth) / kBlock * kBlock;
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  for (int j = 0; j < height / 2; ++j) {
    const uint8_t* upper = bgr + rowBytes * (2 * j);
    const uint8_t* lower = upper + rowBytes;
    uint8_t* yUpper = y + At(2 * j, width, 0);
    uint8_t* yLower = yUpper + width;
    uint8_t* cbRow = cb + At(j, chromaWidth, 0);
    uint8_t* crRow = cr + At(j, chromaWidth, 0);
    for (int x = 0; x < vectorColumns; x += kBlock) {
      const RowChroma a = LumaAndChroma(upper + 3 * x, yUpper + x);
      const RowChroma b = LumaAndChroma(lower + 3 * x, yLower + x);
      StoreBlockAverage(a.cbLow, a.cbHigh, b.cbLow, b.cbHigh, cbRow + x / 2);
      StoreBlockAverage(a.crLow, a.crHigh, b.crLow, b.crHigh, crRow + x / 2);
    }
    for (int x = vectorColumns; x < width; ++x) {
      yUpper[x] = LumaOf(upper + 3 * x);
      yLower[x] = LumaOf(lower + 3 * x);
    }
    for (int i = vectorColumns / 2; i < chromaWidth; ++i) {
      const uint8_t* p[4] = {upper + 6 * i, upper + 6 * i + 3, lower + 6 * i, lower + 6 * i + 3};
      cbRow[i] = static_cast<uint8_t>((CbOf(p[0]) + CbOf(p[1]) + CbOf(p[2]) + CbOf(p[3])) >> 2);
      crRow[i] = static_cast<uint8_t>((CrOf(p[0]) + CrOf(p[1]) + CrOf(p[2]) + CrOf(p[3])) >> 2);
    }
  }
  // An odd last row has no block: luma only.
  for (int row = height / 2 * 2; row < height; ++row) {
    for (int x = 0; x < width; ++x) {
      y[At(row, width, x)] = LumaOf(bgr + rowBytes * row + 3 * x);
    }
  }
}

KAVO_AVX2 void PlanarToBGR24AVX2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* bgr,
                                 int width, int height) {
  const int chromaWidth = width / 2;
  const int chromaHeight = height / 2;
  const bool hasChroma = chromaWidth > 0 && chromaHeight > 0;
  const int vectorColumns = hasChroma ? (2 * chromaWidth) / kBlock * kBlock : 0;
  for (int row = 0; row < height; ++row) {
    const uint8_t* yRow = y + At(row, width, 0);
    const int chromaRow = hasChroma ? std::min(row / 2, chromaHeight - 1) : 0;
    const uint8_t* cbRow = cb + At(chromaRow, chromaWidth, 0);
    const uint8_t* crRow = cr + At(chromaRow, chromaWidth, 0);
    uint8_t* out = bgr + At(height - 1 - row, width, 0) * 3;
    PlanarRowToBGR24(yRow, cbRow, crRow, out, vectorColumns);
    for (int x = vectorColumns; x < width; ++x) {
      const int c = std::min(x / 2, chromaWidth - 1);
      PixelOf(yRow[x], hasChroma ? cbRow[c] : 128, hasChroma ? crRow[c] : 128, out + 3 * x);
    }
  }
}
