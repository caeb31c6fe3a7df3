// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/color_tables.h"

#include <mutex>

namespace {

// Holds the products of each byte value with the colour factors, so that a conversion can add
// looked-up values instead of multiplying. Each initialiser fills its table through its own
// once_flag; the getters build nothing, so the matching initialiser has to run before a table is
// read.
RGBToYUVTables rgbToYUV;
YUVToRGBTables yuvToRGB;
std::once_flag rgbToYUVBuilt;
std::once_flag yuvToRGBBuilt;

void BuildRGBToYUV() {
  for (int32_t i = 0; i < 256; ++i) {
    // 65 x 256: the factor LumaOf uses in 8.8 form.
    rgbToYUV.rToY[i] = i * 16640;
    rgbToYUV.gToY[i] = i * 32768;
    rgbToYUV.bToY[i] = i * 6144;
    rgbToYUV.rToCb[i] = i * 9472;
    rgbToYUV.gToCb[i] = i * 18944;
    rgbToYUV.bToCbRToCr[i] = i * 28672;
    rgbToYUV.gToCr[i] = i * 23808;
    rgbToYUV.bToCr[i] = i * 4608;
  }
}

void BuildYUVToRGB() {
  for (int32_t i = 0; i < 256; ++i) {
    // Luma 16 is black and gives 0; smaller values go negative.
    yuvToRGB.y[i] = 76309 * (i - 16);
    yuvToRGB.crToR[i] = 104597 * (i - 128);
    yuvToRGB.crToG[i] = 53279 * (i - 128);
    yuvToRGB.cbToG[i] = 25675 * (i - 128);
    yuvToRGB.cbToB[i] = 132201 * (i - 128);
  }
  for (int32_t i = 0; i < 1024; ++i) {
    const int32_t value = i - 384;
    yuvToRGB.clamp[i] = static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
  }
}

}  // namespace

void InitRGBToYUVTables() { std::call_once(rgbToYUVBuilt, BuildRGBToYUV); }

void InitYUVToRGBTables() { std::call_once(yuvToRGBBuilt, BuildYUVToRGB); }

const RGBToYUVTables& RGBToYUV() { return rgbToYUV; }

const YUVToRGBTables& YUVToRGB() { return yuvToRGB; }
