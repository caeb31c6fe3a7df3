// SPDX-License-Identifier: GPL-2.0-or-later
// The 16.16 fixed-point tables of the colour arithmetic. Built once by the
// two initialisers before any capture starts; read-only afterwards.
#pragma once

#include <cstdint>

struct RGBToYUVTables {
  int32_t rToY[256];
  int32_t gToY[256];
  int32_t bToY[256];
  int32_t rToCb[256];
  int32_t gToCb[256];
  int32_t bToCbRToCr[256];  // the same factor serves B in Cb and R in Cr
  int32_t gToCr[256];
  int32_t bToCr[256];
};

struct YUVToRGBTables {
  int32_t y[256];
  int32_t crToR[256];
  int32_t crToG[256];
  int32_t cbToG[256];
  int32_t cbToB[256];
  // 384 zeros, 0..255, 384 times 255: clamp(x) is entry x + 384 for x in -384..639.
  uint8_t clamp[1024];
};

// Safe to call again and from several instances: the tables are built once.
void InitRGBToYUVTables();
void InitYUVToRGBTables();

const RGBToYUVTables& RGBToYUV();
const YUVToRGBTables& YUVToRGB();

inline uint8_t Clamp(const YUVToRGBTables& tables, int32_t value) { return tables.clamp[value + 384]; }
