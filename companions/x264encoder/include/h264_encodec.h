// SPDX-License-Identifier: GPL-2.0-or-later
// Interface of libx264Encoder.so, shared by the library and the module.
// The module calls H264Encodec by table position, so the order of the
// virtual operations is binding.
#pragma once

#include <cstddef>
#include <cstdint>

#define H264_ENCODEC_EXPORT __attribute__((visibility("default")))

inline constexpr int kH264MaxNalUnits = 24;

// Filled by Encode as one block: for each NAL unit the offset of its 4-byte
// start code in the output and the offset just past its last byte.
struct H264NalTable {
  int32_t nalCount;
  int32_t nalStart[kH264MaxNalUnits];
  int32_t nalEnd[kH264MaxNalUnits];
};
static_assert(sizeof(H264NalTable) == 196);

// The module's quality record, field for field.
struct H264QualityParams {
  int32_t keyParam;   // key-frame interval in half seconds (10: every 5 s)
  int32_t bitRate;    // kbit/s
  int32_t frameRate;  // frames per second
  int32_t level;      // the module's quality level; not used by the encoder
};
static_assert(sizeof(H264QualityParams) == 16);

// A 4:2:0 picture in the encoder's own memory: width x height luma bytes,
// rows lumaStride apart, and (width / 2) x (height / 2) pairs of Cb, Cr
// bytes interleaved, rows chromaStride apart.
struct H264PictureView {
  const uint8_t* luma;
  int32_t lumaStride;
  const uint8_t* chroma;
  int32_t chromaStride;
  int32_t width;
  int32_t height;
};

inline constexpr int kH264SequenceHeaderCapacity = 4096;

// data holds `length` bytes: the body of an FLV/RTMP AVC sequence-header
// tag, 17 00 00 00 00 followed by the AVC decoder configuration record.
struct H264SequenceHeader {
  uint8_t reserved[268];
  int32_t length;
  uint8_t data[kH264SequenceHeaderCapacity];
};
static_assert(sizeof(H264SequenceHeader) == 4368);
static_assert(offsetof(H264SequenceHeader, length) == 268);
static_assert(offsetof(H264SequenceHeader, data) == 272);

class H264_ENCODEC_EXPORT H264Encodec {
 public:
  virtual ~H264Encodec() = default;  // 0
  // 1: width and height even and positive; frameRate is used when SetParams
  // gave none.
  virtual bool Init(int32_t width, int32_t height, int32_t frameRate) = 0;
  virtual void Close() = 0;  // 2
  // 3: picture is planar 4:2:0 (Y, Cb, Cr) of exactly width * height * 3 / 2
  // bytes. Writes one access unit, each NAL unit led by 00 00 00 01, and
  // nothing at all when it does not fit capacity. frameType: 1 on IDR.
  virtual bool Encode(const uint8_t* picture, int32_t length, uint8_t* out, int32_t capacity,
                      int32_t* outLength, int32_t* frameType, H264NalTable* nals) = 0;
  virtual void SetParams(const H264QualityParams* params) = 0;  // 4: before Init
  virtual void Reserved5() = 0;                                 // 5: does nothing
  // 6: valid from a successful Init on, for as long as the object lives;
  // length 0 before that.
  virtual const H264SequenceHeader* GetSequenceHeader() = 0;
  // 7: the next picture is coded as an IDR picture. Not concurrently with
  // Encode.
  virtual void RequestKeyFrame() = 0;
  // 8: the picture that the last successful Encode reconstructed, which is
  // what a decoder makes of its access unit, written planar 4:2:0 like
  // Encode's input. False, with nothing written, before such an Encode,
  // after a failed one or a Close, or when capacity is below
  // width * height * 3 / 2. Not concurrently with Encode.
  virtual bool GetReconstructedPicture(uint8_t* out, int32_t capacity) = 0;
  // 9: the same picture where the encoder keeps it, without a copy; valid
  // until the next Encode or Close. False, with view untouched, when
  // GetReconstructedPicture would give nothing or view is null.
  virtual bool GetReconstructedPlanes(H264PictureView* view) = 0;
};

class H264_ENCODEC_EXPORT H264EncodecImpl {
 public:
  static H264EncodecImpl* Instance();
  // A new encoder, or null.
  H264Encodec* AllocEncodec();
  // Frees the encoder and sets the pointer to null.
  void FreeEncodec(H264Encodec*& encodec);
};
