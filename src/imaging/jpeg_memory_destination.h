// SPDX-License-Identifier: GPL-2.0-or-later
// A libjpeg data destination over a caller's buffer of fixed capacity.
#pragma once

#include <cstdint>

#include "imaging/jpeg_library.h"

struct JpegMemoryDestination {
  jpeg_destination_mgr manager;  // first, so the library's pointer is ours
  uint8_t* start;
  size_t capacity;
  size_t used;  // set when the compression finishes
};

// A stream that outgrows the capacity is a fatal error of the compressor
// (it goes to the error manager): nothing is written past the buffer.
void AttachJpegMemoryDestination(j_compress_ptr info, JpegMemoryDestination* destination, uint8_t* start,
                                 size_t capacity);
