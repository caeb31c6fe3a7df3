// SPDX-License-Identifier: GPL-2.0-or-later
// Interface of libX264Decoder.so, shared by the library and the module.
// The module calls H264Decodec by table position, so the order of the
// virtual operations is binding; Unused2 keeps Decode in its place.
#pragma once

#include <cstdint>

#define H264_DECODEC_EXPORT __attribute__((visibility("default")))

class H264_DECODEC_EXPORT H264Decodec {
 public:
  virtual ~H264Decodec() = default;  // 0
  // 1: the picture size the stream is expected to have; frameRate is a hint.
  virtual bool Init(int32_t width, int32_t height, int32_t frameRate) = 0;
  virtual void Unused2() {}  // 2: does nothing
  // 3: one Annex-B access unit in. When a picture of the Init size comes
  // out and fits capacity, writes it planar 4:2:0 (Y, then Cb, then Cr, rows
  // packed), sets outLength to its size and frameType to 1 for an IDR
  // picture, 0 otherwise, and returns true. Otherwise false, outLength 0 and
  // nothing written to out.
  virtual bool Decode(const uint8_t* data, int32_t length, uint8_t* out, int32_t capacity, int32_t* outLength,
                      int32_t* frameType) = 0;
};

class H264_DECODEC_EXPORT H264DecodeImpl {
 public:
  static H264DecodeImpl* Instance();
  // A new decoder, or null.
  H264Decodec* AllocDecodec();
  // Frees the decoder and sets the pointer to null.
  void FreeDecodec(H264Decodec*& decodec);
};
