// SPDX-License-Identifier: GPL-2.0-or-later
// The arithmetic is that of the tables, rewritten so that it runs in 16-bit
// lanes and stays bit-exact:
//   towards YUV every factor is a multiple of 256, so each component is an
//   8.8 sum that fits an unsigned 16-bit lane (wrap-around adds are exact
//   because the true sum lies in 0..65535);
//   towards RGB a component is floor((76309 y + C) / 65536) with C the
//   chroma term shared by the pixels of a block.
//   With 76309 y = 65536 y + 10773 y, 10773 y = 65536 a1 + a0 and
//   C - 1 = 65536 c1 + c0, it equals y + a1 + c1 + ((a0 + c0 + 1) >> 16),
//   where the last term is the top bit of the unsigned average of a0, c0.
#include "imaging/convert_avx2.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstddef>

namespace {

constexpr int kBlock = 32;  // pixels per vector step

struct alignas(32) ByteMask {
  uint8_t bytes[32];
};

// Shuffle masks for 16 packed B, G, R pixels (48 bytes, three 16-byte
// parts) in each 128-bit lane.
//
// Scattering channel c into part p; the channel bytes hold the lane's even
// pixels first, then its odd ones (as PlanarToBGR24AVX2 computes them).
constexpr std::array<ByteMask, 9> MakeScatterMasks() {
  std::array<ByteMask, 9> masks{};
  for (int channel = 0; channel < 3; ++channel) {
    for (int part = 0; part < 3; ++part) {
      ByteMask& mask = masks[channel * 3 + part];
      for (int i = 0; i < 16; ++i) {
        const int k = 16 * part + i;
        const int pixel = k / 3;
        uint8_t value = 0x80;  // zero the byte
        if (k % 3 == channel) {
          value = static_cast<uint8_t>(pixel % 2 == 0 ? pixel / 2 : 8 + pixel / 2);
        }
        mask.bytes[i] = value;
        mask.bytes[16 + i] = value;
      }
    }
  }
  return masks;
}

// Gathering a pair of channels, B with G (kind 0) or R with G (kind 1), of
// pixels 0..7 (half 0) or 8..15 (half 1) into one 16-bit lane per pixel,
// out of the two parts that hold them: parts half and half + 1, in masks
// (kind * 2 + half) * 2 + 0 and + 1.
constexpr std::array<ByteMask, 8> MakePairMasks() {
  std::array<ByteMask, 8> masks{};
  for (int kind = 0; kind < 2; ++kind) {
    for (int half = 0; half < 2; ++half) {
      for (int q = 0; q < 2; ++q) {
        ByteMask& mask = masks[(kind * 2 + half) * 2 + q];
        for (int i = 0; i < 16; ++i) {
          const int pixel = 8 * half + i / 2;
          const int channel = i % 2 == 1 ? 1 : kind == 0 ? 0 : 2;
          const int k = 3 * pixel + channel;
          const uint8_t value = k / 16 == half + q ? static_cast<uint8_t>(k % 16) : 0x80;
          mask.bytes[i] = value;
          mask.bytes[16 + i] = value;
        }
      }
    }
  }
  return masks;
}

constexpr std::array<ByteMask, 9> kScatterMasks = MakeScatterMasks();
constexpr std::array<ByteMask, 8> kPairMasks = MakePairMasks();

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

[[gnu::target("avx2")]] inline __m256i LoadMask(const ByteMask& mask) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(mask.bytes));
}

[[gnu::target("avx2")]] inline __m256i LoadLanes(const uint8_t* low, const uint8_t* high) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(high));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
}

// The pixel pairs of 32 packed pixels: pixels 0..7 | 16..23 (low) and
// 8..15 | 24..31 (high), B with G and R with G.
struct Pairs {
  __m256i bgLow;
  __m256i bgHigh;
  __m256i rgLow;
  __m256i rgHigh;
};

[[gnu::target("avx2")]] inline Pairs PairsOf(const uint8_t* p) {
  const __m256i part[3] = {LoadLanes(p, p + 48), LoadLanes(p + 16, p + 64), LoadLanes(p + 32, p + 80)};
  __m256i pairs[4];
  for (int kind = 0; kind < 2; ++kind) {
    for (int half = 0; half < 2; ++half) {
      const int m = (kind * 2 + half) * 2;
      pairs[kind * 2 + half] =
          _mm256_or_si256(_mm256_shuffle_epi8(part[half], LoadMask(kPairMasks[m])),
                          _mm256_shuffle_epi8(part[half + 1], LoadMask(kPairMasks[m + 1])));
    }
  }
  return Pairs{pairs[0], pairs[1], pairs[2], pairs[3]};
}

// 32 pixels from three vectors of bytes, pixels 0..15 in the low lane
// and 16..31 in the high lane.
[[gnu::target("avx2")]] inline void Interleave(__m256i b, __m256i g, __m256i r, uint8_t* out) {
  const __m256i channel[3] = {b, g, r};
  __m256i part[3];
  for (int p = 0; p < 3; ++p) {
    part[p] =
        _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(channel[0], LoadMask(kScatterMasks[p])),
                                        _mm256_shuffle_epi8(channel[1], LoadMask(kScatterMasks[3 + p]))),
                        _mm256_shuffle_epi8(channel[2], LoadMask(kScatterMasks[6 + p])));
  }
  __m128i* o = reinterpret_cast<__m128i*>(out);
  for (int p = 0; p < 3; ++p) {
    _mm_storeu_si128(o + p, _mm256_castsi256_si128(part[p]));
    _mm_storeu_si128(o + 3 + p, _mm256_extracti128_si256(part[p], 1));
  }
}

// The signed factors of a pair, first channel's in the low byte.
[[gnu::target("avx2")]] inline __m256i PairFactors(int8_t first, int8_t second) {
  return _mm256_set1_epi16(
      static_cast<int16_t>(static_cast<uint8_t>(first) | (static_cast<uint8_t>(second) << 8)));
}

// (k_b * b + k_g * g + k_r * r + bias) >> 8 on unsigned 16-bit lanes, with
// k_g split between the two pairs. Every coefficient pair used keeps
// pmaddubsw's sums inside int16 for any bytes; their wrap-around total is
// exact because the true sum lies in 0..65535.
[[gnu::target("avx2")]] inline __m256i Weighted(__m256i bg, __m256i rg, int8_t kb, int8_t kgWithB, int8_t kr,
                                                int8_t kgWithR, uint16_t bias) {
  const __m256i sum = _mm256_add_epi16(_mm256_maddubs_epi16(bg, PairFactors(kb, kgWithB)),
                                       _mm256_maddubs_epi16(rg, PairFactors(kr, kgWithR)));
  return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(static_cast<int16_t>(bias))), 8);
}

// Y, Cb and Cr of one row's 32 pixels; Y stored, Cb and Cr kept per pixel
// in 16-bit lanes (pixels 0..7 | 16..23 in low, 8..15 | 24..31 in high).
struct RowChroma {
  __m256i cbLow;
  __m256i cbHigh;
  __m256i crLow;
  __m256i crHigh;
};

[[gnu::target("avx2")]] inline RowChroma LumaAndChroma(const uint8_t* bgr, uint8_t* y) {
  const Pairs p = PairsOf(bgr);
  // Green's 128 does not fit a signed byte: 80 of it goes with blue, 48 with red.
  const __m256i yl = Weighted(p.bgLow, p.rgLow, 24, 80, 65, 48, 4096);
  const __m256i yh = Weighted(p.bgHigh, p.rgHigh, 24, 80, 65, 48, 4096);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(y), _mm256_packus_epi16(yl, yh));
  return RowChroma{Weighted(p.bgLow, p.rgLow, 112, -74, -37, 0, 32768),
                   Weighted(p.bgHigh, p.rgHigh, 112, -74, -37, 0, 32768),
                   Weighted(p.bgLow, p.rgLow, -18, 0, 112, -93, 32768),
                   Weighted(p.bgHigh, p.rgHigh, -18, 0, 112, -93, 32768)};
}

// Truncated average of each 2 x 2 block: 16 bytes for 32 columns.
[[gnu::target("avx2")]] inline void StoreBlockAverage(__m256i upperLow, __m256i upperHigh, __m256i lowerLow,
                                                      __m256i lowerHigh, uint8_t* out) {
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i low = _mm256_srli_epi32(_mm256_madd_epi16(_mm256_add_epi16(upperLow, lowerLow), ones), 2);
  const __m256i high = _mm256_srli_epi32(_mm256_madd_epi16(_mm256_add_epi16(upperHigh, lowerHigh), ones), 2);
  const __m256i words = _mm256_packs_epi32(low, high);
  const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), _MM_SHUFFLE(3, 1, 2, 0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(bytes));
}

// The luma part of a component for 32 pixels of a row, in 16-bit lanes:
// the even pixels in one vector and the odd ones in the other, so that
// each lane lines up with one chroma sample (samples 0..7 | 8..15).
struct LumaTerms {
  __m256i whole[2];  // y + a1
  __m256i rest[2];   // a0
};

[[gnu::target("avx2")]] inline LumaTerms LumaTermsOf(const uint8_t* y) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
  const __m256i factor = _mm256_set1_epi16(10773);
  const __m256i parity[2] = {_mm256_and_si256(bytes, _mm256_set1_epi16(0xFF)), _mm256_srli_epi16(bytes, 8)};
  LumaTerms terms;
  for (int p = 0; p < 2; ++p) {
    terms.whole[p] = _mm256_add_epi16(parity[p], _mm256_mulhi_epu16(parity[p], factor));
    terms.rest[p] = _mm256_mullo_epi16(parity[p], factor);
  }
  return terms;
}

// The chroma term C of one component for 16 samples, as C - 1 =
// 65536 c1 + c0.
struct ChromaTerms {
  __m256i whole;  // c1
  __m256i rest;   // c0
};

// k * c = 65536 high + low for 16-bit c and an unsigned 16-bit k.
struct Product {
  __m256i high;
  __m256i low;
};

[[gnu::target("avx2")]] inline Product Multiply(__m256i c, uint16_t k) {
  const __m256i factor = _mm256_set1_epi16(static_cast<int16_t>(k));
  return Product{_mm256_mulhi_epu16(c, factor), _mm256_mullo_epi16(c, factor)};
}

// low + addend, and (low + addend) >> 16 from the top bit of the rounded-up
// average with addend - 1 (addend >= 1).
[[gnu::target("avx2")]] inline void AddWithCarry(__m256i low, uint16_t addend, __m256i& sum, __m256i& carry) {
  sum = _mm256_add_epi16(low, _mm256_set1_epi16(static_cast<int16_t>(addend)));
  carry = _mm256_srli_epi16(_mm256_avg_epu16(low, _mm256_set1_epi16(static_cast<int16_t>(addend - 1))), 15);
}

struct BlockChroma {
  ChromaTerms r;
  ChromaTerms g;
  ChromaTerms b;
};

// The chroma terms of 16 blocks (32 columns). Each factor is split into
// whole multiples of 65536, which only add to c1, and a 16-bit rest:
//   R: 104597 v - 14609361 = 65536 (v - 223) + 39061 v + 5167
//   G: -25675 u - 53279 v + 8885167 = 65536 (135 - u - v) + 39861 u + 12257 v + 37807
//   B: 132201 u - 18142673 = 65536 (2 u - 277) + 1129 u + 10799
[[gnu::target("avx2")]] inline BlockChroma BlockChromaOf(__m256i u, __m256i v) {
  BlockChroma chroma;
  __m256i carry;

  const Product rv = Multiply(v, 39061);
  AddWithCarry(rv.low, 5167, chroma.r.rest, carry);
  chroma.r.whole =
      _mm256_add_epi16(_mm256_add_epi16(v, rv.high), _mm256_add_epi16(carry, _mm256_set1_epi16(-223)));

  const Product bu = Multiply(u, 1129);
  AddWithCarry(bu.low, 10799, chroma.b.rest, carry);
  chroma.b.whole = _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(u, u), bu.high),
                                    _mm256_add_epi16(carry, _mm256_set1_epi16(-277)));

  const Product gu = Multiply(u, 39861);
  const Product gv = Multiply(v, 12257);
  __m256i partial;
  AddWithCarry(gu.low, 37807, partial, carry);
  chroma.g.rest = _mm256_add_epi16(partial, gv.low);
  // -1 when that addition did not wrap round, 0 when it did.
  const __m256i noWrap = _mm256_cmpeq_epi16(_mm256_max_epu16(chroma.g.rest, gv.low), chroma.g.rest);
  const __m256i whole = _mm256_sub_epi16(_mm256_add_epi16(gu.high, gv.high), _mm256_add_epi16(u, v));
  chroma.g.whole =
      _mm256_add_epi16(_mm256_add_epi16(whole, _mm256_set1_epi16(136)), _mm256_add_epi16(carry, noWrap));
  return chroma;
}

// 16 chroma samples of each plane, widened to 16 bits: from planes of their
// own, or from one load of the 16 interleaved pairs.
[[gnu::target("avx2")]] inline BlockChroma LoadBlockChroma(const uint8_t* cb, const uint8_t* cr,
                                                           bool interleaved) {
  if (!interleaved) {
    return BlockChromaOf(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb))),
                         _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cr))));
  }
  const __m256i pairs = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(std::min(cb, cr)));
  const __m256i first = _mm256_and_si256(pairs, _mm256_set1_epi16(0x00ff));
  const __m256i second = _mm256_srli_epi16(pairs, 8);
  return cb < cr ? BlockChromaOf(first, second) : BlockChromaOf(second, first);
}

// 32 bytes of one component, clamped to 0..255; in each lane the even
// pixels first, then the odd ones, each with its own chroma terms (the
// same when a pixel pair shares its chroma).
[[gnu::target("avx2")]] inline __m256i Component(const LumaTerms& luma, const ChromaTerms& even,
                                                 const ChromaTerms& odd) {
  const ChromaTerms* chroma[2] = {&even, &odd};
  __m256i words[2];
  for (int p = 0; p < 2; ++p) {
    const __m256i carry = _mm256_srli_epi16(_mm256_avg_epu16(luma.rest[p], chroma[p]->rest), 15);
    words[p] = _mm256_add_epi16(_mm256_add_epi16(luma.whole[p], chroma[p]->whole), carry);
  }
  return _mm256_packus_epi16(words[0], words[1]);
}

[[gnu::target("avx2")]] inline void BlockToBGR24(const uint8_t* y, const BlockChroma& chroma, uint8_t* out) {
  const LumaTerms luma = LumaTermsOf(y);
  Interleave(Component(luma, chroma.b, chroma.b), Component(luma, chroma.g, chroma.g),
             Component(luma, chroma.r, chroma.r), out);
}

// 32 pixels that each have a chroma sample of their own.
[[gnu::target("avx2")]] inline void PixelsToBGR24(const uint8_t* y, const uint8_t* cb, const uint8_t* cr,
                                                  uint8_t* out) {
  const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cb));
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cr));
  const __m256i lowBytes = _mm256_set1_epi16(0x00ff);
  const BlockChroma even = BlockChromaOf(_mm256_and_si256(u, lowBytes), _mm256_and_si256(v, lowBytes));
  const BlockChroma odd = BlockChromaOf(_mm256_srli_epi16(u, 8), _mm256_srli_epi16(v, 8));
  const LumaTerms luma = LumaTermsOf(y);
  Interleave(Component(luma, even.b, odd.b), Component(luma, even.g, odd.g), Component(luma, even.r, odd.r),
             out);
}

size_t At(int row, int width, int column) { return static_cast<size_t>(row) * width + column; }

// 32 words, eight per vector, gathered from row[columns[0..31]].
struct GatheredWords {
  __m256i words[4];
};

[[gnu::target("avx2")]] inline GatheredWords GatherWords(const uint8_t* row, const int32_t* columns) {
  GatheredWords gathered;
  for (int k = 0; k < 4; ++k) {
    const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns + 8 * k));
    gathered.words[k] = _mm256_i32gather_epi32(reinterpret_cast<const int*>(row), at, 1);
  }
  return gathered;
}

// Byte `shift / 8` of each of the 32 words, stored in order.
[[gnu::target("avx2")]] inline void StoreWordBytes(const GatheredWords& gathered, int shift, uint8_t* out) {
  const __m256i byteMask = _mm256_set1_epi32(0xFF);
  __m256i bytes[4];
  for (int k = 0; k < 4; ++k) {
    bytes[k] = _mm256_and_si256(_mm256_srl_epi32(gathered.words[k], _mm_cvtsi32_si128(shift)), byteMask);
  }
  // The packs work per 128-bit lane: four bytes of each vector per lane.
  const __m256i packed =
      _mm256_packus_epi16(_mm256_packus_epi32(bytes[0], bytes[1]), _mm256_packus_epi32(bytes[2], bytes[3]));
  const __m256i ordered = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), ordered);
}

// Asks for the cache lines holding row[first..last].
void PrefetchColumns(const uint8_t* row, int first, int last) {
  constexpr int kLine = 64;
  for (int column = first; column < last + kLine; column += kLine) {
    __builtin_prefetch(row + std::min(column, last));
  }
}

}  // namespace

bool Avx2Supported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

[[gnu::target("avx2")]] void BGR24ToPlanarAVX2(const uint8_t* bgr, uint8_t* y, uint8_t* cb, uint8_t* cr,
                                               int width, int height) {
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

[[gnu::target("avx2")]] void PlanarToBGR24AVX2(const PlanarView& picture, uint8_t* bgr, bool bottomUp) {
  const int width = picture.width;
  const int height = picture.height;
  const int chromaWidth = width / 2;
  const int chromaHeight = height / 2;
  const bool hasChroma = chromaWidth > 0 && chromaHeight > 0;
  const bool interleaved = picture.chromaStep == 2;
  const size_t step = interleaved ? 2 : 1;
  const int vectorColumns = hasChroma ? (2 * chromaWidth) / kBlock * kBlock : 0;
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  // Rows go in pairs that share their chroma; an odd last row borrows the
  // chroma of the pair above it.
  for (int first = 0; first < height; first += 2) {
    const int rows = std::min(2, height - first);
    const size_t chromaStart =
        hasChroma ? static_cast<size_t>(std::min(first / 2, chromaHeight - 1)) * picture.chromaStride : 0;
    const uint8_t* cbRow = picture.cb + chromaStart;
    const uint8_t* crRow = picture.cr + chromaStart;
    const uint8_t* yRows[2] = {picture.y + At(first, picture.yStride, 0),
                               picture.y + At(first + rows - 1, picture.yStride, 0)};
    const int outFirst = bottomUp ? height - 1 - first : first;
    const int outLast = bottomUp ? height - first - rows : first + rows - 1;
    uint8_t* outRows[2] = {bgr + rowBytes * outFirst, bgr + rowBytes * outLast};
    for (int x = 0; x < vectorColumns; x += kBlock) {
      const size_t c = static_cast<size_t>(x / 2) * step;
      const BlockChroma chroma = LoadBlockChroma(cbRow + c, crRow + c, interleaved);
      // An odd last row is simply converted twice.
      BlockToBGR24(yRows[0] + x, chroma, outRows[0] + 3 * x);
      BlockToBGR24(yRows[1] + x, chroma, outRows[1] + 3 * x);
    }
    for (int r = 0; r < rows; ++r) {
      for (int x = vectorColumns; x < width; ++x) {
        const size_t c = static_cast<size_t>(std::min(x / 2, chromaWidth - 1)) * step;
        PixelOf(yRows[r][x], hasChroma ? cbRow[c] : 128, hasChroma ? crRow[c] : 128, outRows[r] + 3 * x);
      }
    }
  }
}

[[gnu::target("avx2")]] void PlanarToBGR24SampledAVX2(const PlanarView& picture, uint8_t* bgr, int outWidth,
                                                      int outHeight) {
  const int chromaWidth = picture.width / 2;
  const int chromaHeight = picture.height / 2;
  const bool hasChroma = chromaWidth > 0 && chromaHeight > 0;
  // Where each output column samples the source, worked out once.
  std::array<int32_t, kMaxSampledWidth> lumaColumn;
  std::array<int32_t, kMaxSampledWidth> chromaColumn;
  for (int x = 0; x < outWidth; ++x) {
    const auto column = static_cast<int32_t>(int64_t{x} * picture.width / outWidth);
    lumaColumn[x] = column;
    chromaColumn[x] = hasChroma ? std::min(column / 2, chromaWidth - 1) * picture.chromaStep : 0;
  }
  // The leading columns whose four-byte reads (the gathers take 32-bit
  // words) stay inside their row; the rest are read a byte at a time.
  int gathered = 0;
  while (gathered < outWidth && lumaColumn[gathered] + 3 < picture.width &&
         (!hasChroma || chromaColumn[gathered] + 3 <= (chromaWidth - 1) * picture.chromaStep)) {
    ++gathered;
  }
  gathered = gathered / kBlock * kBlock;
  // The samples of one output row side by side, so that the arithmetic
  // runs 32 pixels at a time.
  std::array<uint8_t, kMaxSampledWidth> ys;
  std::array<uint8_t, kMaxSampledWidth> us;
  std::array<uint8_t, kMaxSampledWidth> vs;
  us.fill(128);
  vs.fill(128);
  const int vectorColumns = outWidth / kBlock * kBlock;
  const auto sourceRow = [&](int r) { return static_cast<int>(int64_t{r} * picture.height / outHeight); };
  const auto chromaStart = [&](int row) {
    return static_cast<size_t>(std::min(row / 2, chromaHeight - 1)) * picture.chromaStride;
  };
  const auto sample = [&](const uint8_t* row, const int32_t* columns, uint8_t* out) {
    for (int x = 0; x < gathered; x += kBlock) {
      StoreWordBytes(GatherWords(row, columns + x), 0, out + x);
    }
    for (int x = gathered; x < outWidth; ++x) {
      out[x] = row[columns[x]];
    }
  };
  // Interleaved chroma: one word holds a sample's Cb and Cr.
  const bool pairs = hasChroma && picture.chromaStep == 2;
  const bool cbFirst = picture.cr == picture.cb + 1;
  const auto samplePairs = [&](const uint8_t* cbRow, const uint8_t* crRow) {
    const uint8_t* first = cbFirst ? cbRow : crRow;
    for (int x = 0; x < gathered; x += kBlock) {
      const GatheredWords words = GatherWords(first, chromaColumn.data() + x);
      StoreWordBytes(words, cbFirst ? 0 : 8, us.data() + x);
      StoreWordBytes(words, cbFirst ? 8 : 0, vs.data() + x);
    }
    for (int x = gathered; x < outWidth; ++x) {
      us[x] = cbRow[chromaColumn[x]];
      vs[x] = crRow[chromaColumn[x]];
    }
  };
  for (int r = 0; r < outHeight; ++r) {
    const int row = sourceRow(r);
    // The next row's samples are far apart in a large picture and the
    // hardware prefetcher does not follow them: asking early hides the
    // misses that otherwise take most of the time.
    if (r + 1 < outHeight) {
      const int next = sourceRow(r + 1);
      PrefetchColumns(picture.y + At(next, picture.yStride, 0), lumaColumn[0], lumaColumn[outWidth - 1]);
      if (hasChroma && chromaStart(next) != chromaStart(row)) {
        const int last = chromaColumn[outWidth - 1];
        PrefetchColumns(picture.cb + chromaStart(next), chromaColumn[0], last);
        if (!pairs) {
          PrefetchColumns(picture.cr + chromaStart(next), chromaColumn[0], last);
        }
      }
    }
    sample(picture.y + At(row, picture.yStride, 0), lumaColumn.data(), ys.data());
    if (pairs) {
      samplePairs(picture.cb + chromaStart(row), picture.cr + chromaStart(row));
    } else if (hasChroma) {
      sample(picture.cb + chromaStart(row), chromaColumn.data(), us.data());
      sample(picture.cr + chromaStart(row), chromaColumn.data(), vs.data());
    }
    uint8_t* out = bgr + static_cast<size_t>(r) * outWidth * 3;
    for (int x = 0; x < vectorColumns; x += kBlock) {
      PixelsToBGR24(&ys[x], &us[x], &vs[x], out + 3 * x);
    }
    for (int x = vectorColumns; x < outWidth; ++x) {
      PixelOf(ys[x], us[x], vs[x], out + 3 * x);
    }
  }
}
