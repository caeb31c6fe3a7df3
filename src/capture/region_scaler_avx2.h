// SPDX-License-Identifier: GPL-2.0-or-later
// The area scaler's two passes with AVX2, bit for bit what the portable
// passes in region_scaler.cpp produce. Call only where Avx2Supported().
#pragma once

#include <cstddef>
#include <cstdint>

// sums[i] = the sum over k < taps of rows[k][i] * weights[k], i < count.
void AccumulateRowsAvx2(const uint8_t* const* rows, const uint16_t* weights, int32_t taps, uint32_t* sums,
                        size_t count);

// Where each output pixel's column sums and weights are (see
// RegionScaler::Taps).
struct HorizontalTaps {
  const int32_t* first;
  const int32_t* count;
  const int32_t* weightStart;
  const uint16_t* weights;
  // Each weight four times over, one for each byte of a pixel.
  const uint32_t* weightLanes;
};

// One output row of width B G R pixels from the column sums (four per
// source pixel), rounded like the portable pass.
void ReduceRowAvx2(const uint32_t* sums, const HorizontalTaps& taps, uint8_t* output, int32_t width);
