// SPDX-License-Identifier: GPL-2.0-or-later
#include "media/frame_record.h"

#include <new>

// Creates a FrameRecord with a zero-filled buffer of capacity bytes, or returns null when capacity
// is negative or the buffer cannot be allocated. Width, height and frame rate keep only their low
// 16 bits.
std::unique_ptr<FrameRecord> AllocFrameRecord(int width, int height, int frameRate, int capacity) {
  if (capacity < 0) {
    return nullptr;
  }
  auto record = std::make_unique<FrameRecord>();
  try {
    record->data = std::make_unique<uint8_t[]>(static_cast<size_t>(capacity));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  record->format = -1;
  record->width = static_cast<uint16_t>(width);
  record->height = static_cast<uint16_t>(height);
  record->frameRate = static_cast<uint16_t>(frameRate);
  record->capacity = capacity;
  return record;
}
