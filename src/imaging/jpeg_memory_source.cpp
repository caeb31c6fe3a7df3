// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/jpeg_memory_source.h"

namespace {

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void InitSource(j_decompress_ptr info) {
  auto* source = reinterpret_cast<JpegMemorySource*>(info->src);
  source->manager.next_input_byte = source->start;
  source->manager.bytes_in_buffer = source->size;
}

// There is never more data. Returning FALSE would mean "suspended", which a
// caller that reads whole pictures cannot resume from: it would never get
// another row. Feeding an end-of-image marker ends the picture instead.
boolean FillInputBuffer(j_decompress_ptr info) {
  WARNMS(info, JWRN_JPEG_EOF);
  info->src->next_input_byte = kEndOfImage;
  info->src->bytes_in_buffer = sizeof kEndOfImage;
  return TRUE;
}

// A damaged length field can ask for more than is left: stop at the end.
void SkipInputData(j_decompress_ptr info, long count) {
  if (count <= 0) {
    return;
  }
  jpeg_source_mgr* manager = info->src;
  while (static_cast<size_t>(count) > manager->bytes_in_buffer) {
    count -= static_cast<long>(manager->bytes_in_buffer);
    FillInputBuffer(info);
  }
  manager->next_input_byte += count;
  manager->bytes_in_buffer -= static_cast<size_t>(count);
}

void TermSource(j_decompress_ptr) {}

}  // namespace

void AttachJpegMemorySource(j_decompress_ptr info, JpegMemorySource* source, const uint8_t* start,
                            size_t size) {
  source->manager.init_source = InitSource;
  source->manager.fill_input_buffer = FillInputBuffer;
  source->manager.skip_input_data = SkipInputData;
  source->manager.resync_to_restart = jpeg_resync_to_restart;
  source->manager.term_source = TermSource;
  source->manager.next_input_byte = nullptr;
  source->manager.bytes_in_buffer = 0;
  source->start = start;
  source->size = size;
  info->src = &source->manager;
}
