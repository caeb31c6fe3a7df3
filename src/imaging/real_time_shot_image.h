// SPDX-License-Identifier: GPL-2.0-or-later
// The latest processed picture, kept so that the host can ask at any time
// for a half-size JPEG of it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/jpeg_decodec.h"
#include "runtime/lock.h"

// Scales a 24-bit picture (sw x sh) to dw x dh with 8.8 fixed-point steps,
// writing each pixel's channels in reverse order (blue-green-red becomes
// red-green-blue). Each output row mixes the source row below the previous
// output row's with the one below its own; carry holds dw x 3 values
// between rows. Needs sw, sh >= 2 and 1 <= dw <= sw, 1 <= dh <= sh.
void ScaleReversed(const uint8_t* source, int sw, int sh, uint8_t* destination, int dw, int dh,
                   int32_t* carry);

class RealTimeShotImage {
 public:
  // The process-wide snapshot image, created on first use.
  static RealTimeShotImage& Instance();

  RealTimeShotImage() = default;
  RealTimeShotImage(const RealTimeShotImage&) = delete;
  RealTimeShotImage& operator=(const RealTimeShotImage&) = delete;
  virtual ~RealTimeShotImage() = default;

  // Keeps a copy of a 24-bit picture (blue, green, red, rows top first).
  // False for no data, a size outside 1..2047, or fewer than width x
  // height x 3 bytes.
  bool Update(const uint8_t* data, int32_t length, int32_t width, int32_t height);
  // Keeps the caller's buffer itself, which holds such a picture in its
  // first width x height x 3 of *capacity bytes, and hands back in its place
  // a buffer of at least *capacity bytes: the one it kept before when that
  // is large enough. Picture for picture it saves Update's copy. False,
  // nothing exchanged, for an empty buffer, a size Update refuses, a
  // capacity below the picture, or no memory for a buffer to hand back.
  bool Exchange(std::unique_ptr<uint8_t[]>* buffer, int32_t* capacity, int32_t width, int32_t height);

  // Writes a JPEG of the kept picture at half width and height into buffer
  // and its length into written. False, written left alone, when no picture
  // is kept, the half size is empty, or buffer is null or not larger than
  // half width x half height bytes.
  bool GetShotImage(uint8_t* buffer, uint32_t bufferSize, int32_t* written);

 private:
  struct KeptPicture {
    std::unique_ptr<uint8_t[]> data;
    int32_t capacity = 0;
    int32_t width = 0;  // 0 while no picture is kept
    int32_t height = 0;
  };

  Lock lock_;  // guards everything below
  KeptPicture latest_;
  std::vector<uint8_t> scaled_;  // red, green, blue
  std::vector<int32_t> carry_;
  JpegDecodec jpeg_;
};
