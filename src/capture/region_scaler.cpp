// SPDX-License-Identifier: GPL-2.0-or-later
#include "capture/region_scaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "capture/bgrx_row.h"
#include "capture/region_scaler_avx2.h"
#include "capture/screen_pixel.h"
#include "imaging/convert_avx2.h"

namespace {

// Scales a grabbed screen picture with integer weights worked out once per size. Configure builds
// a weight table for each axis and the scratch buffers, and Scale can then run for frame after
// frame of that size. Each output row first adds its weighted source rows into column sums, then
// reduces these across to B G R pixels, so a value carries two 12-bit weights and is shifted down
// once, by 24 bits. Equal sizes bypass the tables and only convert the pixel format. The scratch
// buffers are members, so two threads must not scale with one object at once.
constexpr int kWeightBits = 12;
constexpr uint32_t kWeightOne = 1u << kWeightBits;

}  // namespace

// A request for the vector passes on a processor without AVX2 leaves the portable ones in use, so
// Scale needs no check of its own.
void RegionScaler::UseVectorKernels(bool enabled) { vectorKernels_ = enabled && Avx2Supported(); }

void RegionScaler::Taps::Build(int32_t source, int32_t output) {
  first.assign(output, 0);
  count.assign(output, 0);
  weightStart.assign(output, 0);
  weights.clear();
  const double scale = double(source) / output;
  for (int32_t i = 0; i < output; ++i) {
    weightStart[i] = int32_t(weights.size());
    std::vector<double> exact;
    if (source == output) {
      first[i] = i;
      exact = {1.0};
    } else if (source > output) {
      // The share of each source pixel in the span [i, i + 1) * scale.
      const double begin = i * scale;
      const double end = (i + 1) * scale;
      first[i] = int32_t(begin);
      // Rounding end up and stepping back leaves out a pixel that the span only touches, and the
      // clamp absorbs floating-point error at the last one. From 3 to 2 pixels, output 0 spans 0
      // to 1.5 and takes pixels 0 and 1 with shares 2/3 and 1/3, weights 2731 and 1365.
      const int32_t last = std::min(int32_t(std::ceil(end)) - 1, source - 1);
      for (int32_t j = first[i]; j <= last; ++j) {
        exact.push_back((std::min<double>(j + 1, end) - std::max<double>(j, begin)) / scale);
      }
    } else {
      // Pixel centres are lined up, and positions beyond the outer centres are clamped to the edge
      // pixels. From 2 to 4 pixels the positions are 0, 0.25, 0.75 and 1, so output 1 weighs its
      // two neighbours 3072 and 1024.
      const double at = std::clamp((i + 0.5) * scale - 0.5, 0.0, double(source - 1));
      first[i] = std::min(int32_t(at), source - 1);
      const double fraction = at - first[i];
      exact = {1.0 - fraction};
      // A second tap is added only when it exists and has weight, so no index reaches past the
      // source.
      if (first[i] + 1 < source && fraction > 0) {
        exact.push_back(fraction);
      }
    }
    // Rounded weights that still add up to exactly one.
    uint32_t sum = 0;
    size_t largest = 0;
    for (size_t k = 0; k < exact.size(); ++k) {
      weights.push_back(uint16_t(std::lround(exact[k] * kWeightOne)));
      sum += weights.back();
      if (exact[k] > exact[largest]) {
        largest = k;
      }
    }
    // The rounding error goes to the largest weight, where it shows least. Three equal shares
    // round to 1365 each, 4095 in all, so the first becomes 1366. The exact total keeps a flat
    // area at its own value and the sums within 32 bits.
    weights[weightStart[i] + largest] += int32_t(kWeightOne) - int32_t(sum);
    count[i] = int32_t(exact.size());
  }
  weightLanes.clear();
  for (const uint16_t weight : weights) {
    weightLanes.insert(weightLanes.end(), 4, weight);
  }
}

bool RegionScaler::Configure(int32_t sourceWidth, int32_t sourceHeight, int32_t outputWidth,
                             int32_t outputHeight) {
  // The sizes stay zero until everything is built, so after a failure Scale refuses to run on
  // half-built tables.
  sourceWidth_ = sourceHeight_ = outputWidth_ = outputHeight_ = 0;
  if (sourceWidth < 1 || sourceHeight < 1 || outputWidth < 1 || outputHeight < 1) {
    return false;
  }
  try {
    horizontal_.Build(sourceWidth, outputWidth);
    vertical_.Build(sourceHeight, outputHeight);
    // The output row that covers the most source rows decides how much scratch space is needed.
    const int32_t taps = *std::max_element(vertical_.count.begin(), vertical_.count.end());
    columnSums_.assign(size_t(sourceWidth) * 4, 0);
    decodedRows_.assign(size_t(sourceWidth) * 4 * taps, 0);
    tapRows_.assign(taps, nullptr);
  } catch (const std::bad_alloc&) {
    return false;
  }
  sourceWidth_ = sourceWidth;
  sourceHeight_ = sourceHeight;
  outputWidth_ = outputWidth;
  outputHeight_ = outputHeight;
  return true;
}

bool RegionScaler::Scale(const ScreenPixels& source, int32_t screenFormat, uint8_t* output, bool bottomUp) {
  if (outputWidth_ == 0 || source.width != sourceWidth_ || source.height != sourceHeight_) {
    return false;
  }
  // If only one axis keeps its size the scaler still runs, and that axis has a single tap of
  // weight 4096 per pixel.
  const bool sameSize = sourceWidth_ == outputWidth_ && sourceHeight_ == outputHeight_;
  return DispatchScreenFormat(screenFormat, [&]<int32_t Format>() {
    if (sameSize) {
      CopyRows<Format>(source, output, bottomUp);
    } else {
      ScaleRows<Format>(source, output, bottomUp);
    }
  });
}

namespace {

// One source row as B G R x bytes: the screen's own row when it already
// is, else decoded into scratch.
template <int32_t Format>
const uint8_t* RowAsBgrx(const ScreenPixels& source, int32_t y, uint8_t* scratch) {
  const uint8_t* row = source.data + size_t(y) * source.stride;
  if constexpr (Format == kFormatRGB32) {
    return row;
  } else {
    constexpr int kBytes = Format == kFormatRGB24 ? 3 : 2;
    for (int32_t x = 0; x < source.width; ++x, row += kBytes) {
      const Bgr c = LoadPixel<Format>(row);
      scratch[x * 4] = c.b;
      scratch[x * 4 + 1] = c.g;
      scratch[x * 4 + 2] = c.r;
      // The sums run over this byte too, so it is set although no output uses it.
      scratch[x * 4 + 3] = 0;
    }
    return scratch;
  }
}

// One output row from the column sums; 255 * 4096 * 4096 still fits 32
// bits. The tables are read through locals: the byte stores below may
// alias anything, which would make the compiler reload them every pixel.
void ReduceRow(const uint32_t* sums, const HorizontalTaps& taps, uint8_t* to, int32_t width) {
  const int32_t* first = taps.first;
  const int32_t* count = taps.count;
  const int32_t* weightStart = taps.weightStart;
  const uint16_t* allWeights = taps.weights;
  for (int32_t x = 0; x < width; ++x, to += 3) {
    uint32_t b = 0, g = 0, r = 0;
    const uint32_t* column = sums + size_t(first[x]) * 4;
    const uint16_t* weight = allWeights + weightStart[x];
    const int32_t tapCount = count[x];
    for (int32_t k = 0; k < tapCount; ++k, column += 4) {
      b += column[0] * weight[k];
      g += column[1] * weight[k];
      r += column[2] * weight[k];
    }
    // Half of the final divisor rounds to nearest. For a white pixel 255 * 2^24 + 2^23 is
    // 4286578688, still below 2^32, and the shift gives 255.
    constexpr uint32_t kHalf = 1u << (2 * kWeightBits - 1);
    to[0] = uint8_t((b + kHalf) >> (2 * kWeightBits));
    to[1] = uint8_t((g + kHalf) >> (2 * kWeightBits));
    to[2] = uint8_t((r + kHalf) >> (2 * kWeightBits));
  }
}

// sums = row * weight (first tap) or sums += row * weight, byte by byte.
// Written once, compiled twice: the AVX2 copy is picked at run time by the
// same CPU check as the colour kernels (an ifunc resolver runs before the
// sanitizers' run time is up and crashes under ThreadSanitizer).
[[gnu::always_inline]] inline void AccumulateRowBody(const uint8_t* row, uint32_t weight, uint32_t* sums,
                                                     size_t count, bool first) {
  // The first tap overwrites what the previous output row left in the sums, so they are not
  // cleared in between.
  if (first) {
    for (size_t i = 0; i < count; ++i) {
      sums[i] = row[i] * weight;
    }
  } else {
    for (size_t i = 0; i < count; ++i) {
      sums[i] += row[i] * weight;
    }
  }
}

void AccumulateRowPortable(const uint8_t* row, uint32_t weight, uint32_t* sums, size_t count, bool first) {
  AccumulateRowBody(row, weight, sums, count, first);
}

[[gnu::target("avx2")]] void AccumulateRowAVX2(const uint8_t* row, uint32_t weight, uint32_t* sums,
                                               size_t count, bool first) {
  AccumulateRowBody(row, weight, sums, count, first);
}

void AccumulateRow(const uint8_t* row, uint32_t weight, uint32_t* sums, size_t count, bool first) {
  // Checked once for the process. This does not look at vectorKernels_, so the portable path may
  // still run the AVX2 build of this loop; the integer results are the same.
  static const bool avx2 = Avx2Supported();
  if (avx2) {
    AccumulateRowAVX2(row, weight, sums, count, first);
  } else {
    AccumulateRowPortable(row, weight, sums, count, first);
  }
}

}  // namespace

template <int32_t Format>
void RegionScaler::CopyRows(const ScreenPixels& source, uint8_t* output, bool bottomUp) {
  constexpr int kBytes = Format == kFormatRGB32 ? 4 : Format == kFormatRGB24 ? 3 : 2;
  for (int32_t y = 0; y < outputHeight_; ++y) {
    const uint8_t* from = source.data + size_t(y) * source.stride;
    const int32_t outputRow = bottomUp ? outputHeight_ - 1 - y : y;
    uint8_t* to = output + size_t(outputRow) * outputWidth_ * 3;
    if constexpr (Format == kFormatRGB32) {
      PackBgrxRow(from, to, outputWidth_);
    } else if constexpr (Format == kFormatRGB24) {
      std::memcpy(to, from, size_t(outputWidth_) * 3);
    } else {
      for (int32_t x = 0; x < outputWidth_; ++x, from += kBytes, to += 3) {
        const Bgr c = LoadPixel<Format>(from);
        to[0] = c.b;
        to[1] = c.g;
        to[2] = c.r;
      }
    }
  }
}

template <int32_t Format>
void RegionScaler::ScaleRows(const ScreenPixels& source, uint8_t* output, bool bottomUp) {
  uint32_t* sums = columnSums_.data();
  const size_t sumCount = size_t(sourceWidth_) * 4;
  const HorizontalTaps horizontal{horizontal_.first.data(), horizontal_.count.data(),
                                  horizontal_.weightStart.data(), horizontal_.weights.data(),
                                  horizontal_.weightLanes.data()};
  for (int32_t y = 0; y < outputHeight_; ++y) {
    // Vertical pass: the weighted sum of the source rows this row covers,
    // over all four bytes of each pixel, so the loop runs over plain bytes.
    const uint16_t* weights = vertical_.weights.data() + vertical_.weightStart[y];
    const int32_t taps = vertical_.count[y];
    for (int32_t k = 0; k < taps; ++k) {
      // Each tap has its own scratch slot because the vector pass reads all rows of the output row
      // together. B G R x rows are used in place, so source must stay unchanged until Scale
      // returns.
      tapRows_[k] = RowAsBgrx<Format>(source, vertical_.first[y] + k, decodedRows_.data() + k * sumCount);
    }
    const int32_t outputRow = bottomUp ? outputHeight_ - 1 - y : y;
    uint8_t* to = output + size_t(outputRow) * outputWidth_ * 3;
    if (vectorKernels_) {
      AccumulateRowsAvx2(tapRows_.data(), weights, taps, sums, sumCount);
      ReduceRowAvx2(sums, horizontal, to, outputWidth_);
    } else {
      for (int32_t k = 0; k < taps; ++k) {
        AccumulateRow(tapRows_[k], weights[k], sums, sumCount, k == 0);
      }
      ReduceRow(sums, horizontal, to, outputWidth_);
    }
  }
}
