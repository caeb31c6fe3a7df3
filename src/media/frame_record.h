// SPDX-License-Identifier: GPL-2.0-or-later
// The records in which pictures and sound travel from the drivers through
// the pipeline to the encoders, the preview, the recorder and the send queue.
#pragma once

#include <cstdint>
#include <memory>

// What a video driver reports about the pictures it produces.
struct CaptureFormat {
  int32_t format;
  uint16_t frameRate;
  uint16_t width;
  uint16_t height;
};

// A driver's frame: the driver owns it and its pixels, valid only during
// the data notification that carries them.
struct VideoFrame {
  int32_t format = -1;
  uint16_t frameRate = 25;
  uint16_t width = 320;
  uint16_t height = 240;
  uint8_t* data = nullptr;
  int32_t length = 0;
  int32_t capacity = 0;
  int32_t reserved = 0;
  // The tick count the picture was taken at, when the driver keeps a
  // capture clock (stamped); otherwise the frame counts from its hand-over.
  bool stamped = false;
  uint32_t captureTick = 0;
  // Set by a driver that lets the frame pipeline keep the buffer holding
  // data: during the notification the pipeline may swap it for a buffer of
  // at least *bufferCapacity bytes, which takes the driver's next picture.
  std::unique_ptr<uint8_t[]>* buffer = nullptr;
  int32_t* bufferCapacity = nullptr;
};

inline constexpr int kMaxNalUnits = 24;

// Filled by the H.264 encoder as one block.
struct NalTable {
  int32_t nalCount;
  int32_t nalStart[kMaxNalUnits];  // offset of each unit's 4-byte start code
  int32_t nalEnd[kMaxNalUnits];    // offset just past each unit's last byte
};

// The pipeline's picture buffers and the encoded access unit. The first
// seven fields read like a VideoFrame's.
struct FrameRecord {
  int32_t format = -1;
  uint16_t frameRate = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  std::unique_ptr<uint8_t[]> data;  // capacity bytes
  int32_t length = 0;
  int32_t capacity = 0;
  int32_t frameType = 0;  // 1 for a key frame
  NalTable nals{};
  // How long before its hand-over the access unit is stamped: the time
  // since its picture was taken, for a driver that keeps a capture clock.
  int32_t ageMs = 0;
};

// A record with a zero-filled buffer of capacity bytes; null when the
// buffer cannot be had.
std::unique_ptr<FrameRecord> AllocFrameRecord(int width, int height, int frameRate, int capacity);

// One captured block of PCM, owned by the audio driver.
struct AudioBlock {
  int32_t reserved = 0;
  uint8_t channels = 0;
  uint16_t bitsPerSample = 0;
  int32_t sampleRate = 0;
  int32_t reserved2 = 0;
  const uint8_t* data = nullptr;
  int32_t length = 0;
  int32_t length2 = 0;
  int32_t reserved3 = 0;
};

// One encoded AAC frame, without any header.
struct EncodedAudio {
  int32_t reserved = 0;
  uint8_t channels = 0;
  uint16_t bitsPerSample = 0;
  int32_t sampleRate = 0;
  int32_t reserved2 = 0;
  std::unique_ptr<uint8_t[]> data;  // capacity bytes
  int32_t length = 0;
  int32_t capacity = 0;
  // How long before its hand-over the frame is stamped (negative: after):
  // the frames of a block that made several, or of a late block, are
  // handed over at once but keep their spacing.
  int32_t ageMs = 0;
};
