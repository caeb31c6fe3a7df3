// SPDX-License-Identifier: GPL-2.0-or-later
#include "capture/region_scaler.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "capture/screen_pixel.h"

namespace {

constexpr int kWeightBits = 12;
constexpr uint32_t kWeightOne = 1u << kWeightBits;

}  // namespace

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
      const int32_t last = std::min(int32_t(std::ceil(end)) - 1, source - 1);
      for (int32_t j = first[i]; j <= last; ++j) {
        exact.push_back((std::min<double>(j + 1, end) - std::max<double>(j, begin)) / scale);
      }
    } else {
      const double at = std::clamp((i + 0.5) * scale - 0.5, 0.0, double(source - 1));
      first[i] = std::min(int32_t(at), source - 1);
      const double fraction = at - first[i];
      exact = {1.0 - fraction};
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
    weights[weightStart[i] + largest] += int32_t(kWeightOne) - int32_t(sum);
    count[i] = int32_t(exact.size());
  }
}

bool RegionScaler::Configure(int32_t sourceWidth, int32_t sourceHeight, int32_t outputWidth,
                             int32_t outputHeight) {
  sourceWidth_ = sourceHeight_ = outputWidth_ = outputHeight_ = 0;
  if (sourceWidth < 1 || sourceHeight < 1 || outputWidth < 1 || outputHeight < 1) {
    return false;
  }
  try {
    horizontal_.Build(sourceWidth, outputWidth);
    vertical_.Build(sourceHeight, outputHeight);
    columnSums_.assign(size_t(sourceWidth) * 3, 0);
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
  const bool sameSize = sourceWidth_ == outputWidth_ && sourceHeight_ == outputHeight_;
  return DispatchScreenFormat(screenFormat, [&]<int32_t Format>() {
    if (sameSize) {
      CopyRows<Format>(source, output, bottomUp);
    } else {
      ScaleRows<Format>(source, output, bottomUp);
    }
  });
}

template <int32_t Format>
void RegionScaler::CopyRows(const ScreenPixels& source, uint8_t* output, bool bottomUp) {
  constexpr int kBytes = Format == kFormatRGB32 ? 4 : Format == kFormatRGB24 ? 3 : 2;
  for (int32_t y = 0; y < outputHeight_; ++y) {
    const uint8_t* from = source.data + size_t(y) * source.stride;
    const int32_t outputRow = bottomUp ? outputHeight_ - 1 - y : y;
    uint8_t* to = output + size_t(outputRow) * outputWidth_ * 3;
    for (int32_t x = 0; x < outputWidth_; ++x, from += kBytes, to += 3) {
      const Bgr c = LoadPixel<Format>(from);
      to[0] = c.b;
      to[1] = c.g;
      to[2] = c.r;
    }
  }
}

template <int32_t Format>
void RegionScaler::ScaleRows(const ScreenPixels& source, uint8_t* output, bool bottomUp) {
  constexpr int kBytes = Format == kFormatRGB32 ? 4 : Format == kFormatRGB24 ? 3 : 2;
  uint32_t* sums = columnSums_.data();
  const size_t sumCount = size_t(sourceWidth_) * 3;
  for (int32_t y = 0; y < outputHeight_; ++y) {
    // Vertical pass: the weighted sum of the source rows this row covers.
    std::fill(sums, sums + sumCount, 0u);
    for (int32_t k = 0; k < vertical_.count[y]; ++k) {
      const uint32_t weight = vertical_.weights[vertical_.weightStart[y] + k];
      const uint8_t* from = source.data + size_t(vertical_.first[y] + k) * source.stride;
      for (int32_t x = 0; x < sourceWidth_; ++x, from += kBytes) {
        const Bgr c = LoadPixel<Format>(from);
        sums[x * 3] += c.b * weight;
        sums[x * 3 + 1] += c.g * weight;
        sums[x * 3 + 2] += c.r * weight;
      }
    }
    // Horizontal pass; 255 * 4096 * 4096 still fits 32 bits.
    const int32_t outputRow = bottomUp ? outputHeight_ - 1 - y : y;
    uint8_t* to = output + size_t(outputRow) * outputWidth_ * 3;
    for (int32_t x = 0; x < outputWidth_; ++x, to += 3) {
      uint32_t b = 0, g = 0, r = 0;
      const uint32_t* column = sums + size_t(horizontal_.first[x]) * 3;
      const uint16_t* weight = horizontal_.weights.data() + horizontal_.weightStart[x];
      for (int32_t k = 0; k < horizontal_.count[x]; ++k, column += 3) {
        b += column[0] * weight[k];
        g += column[1] * weight[k];
        r += column[2] * weight[k];
      }
      constexpr uint32_t kHalf = 1u << (2 * kWeightBits - 1);
      to[0] = uint8_t((b + kHalf) >> (2 * kWeightBits));
      to[1] = uint8_t((g + kHalf) >> (2 * kWeightBits));
      to[2] = uint8_t((r + kHalf) >> (2 * kWeightBits));
    }
  }
}
