// SPDX-License-Identifier: GPL-2.0-or-later
// A libjpeg data source over bytes already in memory.
#pragma once

#include <cstdint>

#include "imaging/jpeg_library.h"

struct JpegMemorySource {
  jpeg_source_mgr manager;  // first, so the library's pointer is the source's
  const uint8_t* start;
  size_t size;
};

// Reads size bytes at start. A stream that ends before its end-of-image
// marker reads as if the marker followed, so a truncated frame still ends.
void AttachJpegMemorySource(j_decompress_ptr info, JpegMemorySource* source, const uint8_t* start,
                            size_t size);
