// SPDX-License-Identifier: GPL-2.0-or-later
// Conversions into the module's two working layouts: code 21 (packed B, G,
// R) for everything that draws or shows a picture, code 12 (planar 4:2:0,
// Y then Cb then Cr) for the encoder. Every conversion takes its scratch
// memory from an ImgConvertEx, which one thread uses at a time (its owner's
// lock provides that).
//
// Row order: the result of ToRGB24 is meant to be bottom row first, and
// the frame pipeline and the preview flip it. That holds for planar and
// packed YUV sources, which ToRGB24 turns upside down, and for the RGB
// sources (codes 13, 14, 19) only when they arrive bottom row first, as
// cameras deliver them on the platform the layouts come from: these keep
// their row order here. V4L2 delivers RGB top row first, so a driver that
// hands such frames on must turn them round (or deliver code 21) first.
//
// The video core builds the colour tables (InitRGBToYUVTables,
// InitYUVToRGBTables in color_tables.h) in Initialized; a conversion that
// runs earlier builds the tables it needs itself.
#pragma once

#include <cstdint>
#include <memory>

#include "imaging/planar_layout.h"

class ImgConvertEx {
 public:
  ImgConvertEx() = default;
  ImgConvertEx(const ImgConvertEx&) = delete;
  ImgConvertEx& operator=(const ImgConvertEx&) = delete;
  virtual ~ImgConvertEx();

  // Both grow only, with zero-filled memory, so the steady state allocates
  // nothing. On failure they log the reason, free the buffers concerned and
  // return false. The two chroma planes grow together.
  bool ReservePlanes(int32_t size);
  bool ReserveIntermediate(int32_t size);

  uint8_t* CrPlane() const { return crPlane_.get(); }
  uint8_t* CbPlane() const { return cbPlane_.get(); }
  uint8_t* Intermediate() const { return intermediate_.get(); }
  int32_t PlaneSize() const { return planeSize_; }
  int32_t IntermediateSize() const { return intermediateSize_; }

 private:
  std::unique_ptr<uint8_t[]> crPlane_;
  std::unique_ptr<uint8_t[]> cbPlane_;
  std::unique_ptr<uint8_t[]> intermediate_;
  int32_t planeSize_ = 0;
  int32_t intermediateSize_ = 0;
};

// Every conversion refuses (false, destination untouched) a null or shared
// source and destination and sizes outside 1..2048 x 1..1680. Rows are
// packed. bytesWritten, when given, receives the size of the result.

// Into code 21 from codes 1, 12, 19, 13, 14, 8, 9, 11 (and 10, 3, 7, 2, 4,
// which are read as code 12). Any other code gives false.
bool ToRGB24(ImgConvertEx& converter, const uint8_t* source, uint8_t* destination, uint16_t width,
             uint16_t height, int32_t sourceFormat, int32_t* bytesWritten = nullptr);

// Into code 12 from codes 21, 1, 19, 13, 14, 8, 9, 11 (and 10, 3, 7, 2, 4,
// copied as they are). Any other code, 12 itself included, gives false.
bool ToPlanarYUV(ImgConvertEx& converter, const uint8_t* source, uint8_t* destination, uint16_t width,
                 uint16_t height, int32_t sourceFormat, int32_t* bytesWritten = nullptr);

// Code 12 to code 21, bottom row first; what the preview calls on decoded
// pictures.
bool PlanarToBGR24(ImgConvertEx& converter, const uint8_t* source, uint8_t* destination, uint16_t width,
                   uint16_t height, int32_t* bytesWritten = nullptr);
// The same conversion of a 4:2:0 picture whose planes lie where the view
// says, read there without a copy (an encoder's reconstruction), into rows
// top row first.
bool PlanarToBGR24TopDown(const PlanarView& source, uint8_t* destination);

// A 4:2:0 picture (width x height, its planes where they lie) to code 21 at
// outWidth x outHeight, top row first: each output pixel is the source
// pixel a nearest-neighbour stretch puts there, converted as PlanarToBGR24
// converts it. For a preview window smaller than the picture, it converts
// only the pixels shown. The output size is checked like the source's.
bool PlanarToBGR24Stretched(const PlanarView& source, uint8_t* destination, uint16_t outWidth,
                            uint16_t outHeight);

// Turns a packed 24-bit picture upside down in place. Does nothing for a
// null picture, a width outside 1..2048 or a height outside 2..1680.
void FlipRows(int width, int height, uint8_t* pixels);

// The vector kernels are used when the processor has them; switching them
// off selects the table-driven conversions (for comparisons and benchmarks).
// Not to be changed while conversions run.
void UseVectorKernels(bool enabled);
bool VectorKernelsInUse();
