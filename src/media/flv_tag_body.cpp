// SPDX-License-Identifier: GPL-2.0-or-later
#include "media/flv_tag_body.h"

// Builds FLV tag bodies around encoded frames. VideoTagBodySize gives the room a frame needs, and
// WriteVideoTagBody puts a five-byte header before the AVCC payload, both passing on a failed
// payload as -1.
int32_t VideoTagBodySize(const FrameRecord& frame, AvccUnits units) {
  const int32_t avccSize = AvccPayloadSize(frame.data.get(), frame.length, frame.nals, units);
  return avccSize < 0 ? -1 : kVideoTagHeaderSize + avccSize;
}

int32_t WriteVideoTagBody(const FrameRecord& frame, AvccUnits units, uint8_t* out, int32_t capacity) {
  if (capacity < kVideoTagHeaderSize) {
    return -1;
  }
  // The high four bits are the frame type, 1 for a key frame and 2 for others; the low four are
  // codec 7.
  out[0] = frame.frameType == 1 ? 0x17 : 0x27;
  out[1] = 0x01;
  out[2] = 0x00;
  out[3] = 0x00;
  out[4] = 0x42;
  const int32_t avccSize = WriteAvccPayload(frame.data.get(), frame.length, frame.nals, units,
                                            out + kVideoTagHeaderSize, capacity - kVideoTagHeaderSize);
  return avccSize < 0 ? -1 : kVideoTagHeaderSize + avccSize;
}

void WriteAudioTagHeader(uint8_t* out) {
  out[0] = 0xAF;
  out[1] = 0x01;
}
