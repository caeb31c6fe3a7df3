// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/jpeg_memory_destination.h"

namespace {

// Lets libjpeg write its stream straight into one fixed buffer. Attaching only stores the
// callbacks and the buffer; jpeg_start_compress then calls InitDestination to set the write
// position, and jpeg_finish_compress calls TermDestination, which derives the length from how far
// that position has moved.
JpegMemoryDestination* DestinationOf(j_compress_ptr info) {
  return reinterpret_cast<JpegMemoryDestination*>(info->dest);
}

void InitDestination(j_compress_ptr info) {
  JpegMemoryDestination* destination = DestinationOf(info);
  destination->used = 0;
  destination->manager.next_output_byte = destination->start;
  destination->manager.free_in_buffer = destination->capacity;
}

// libjpeg calls this as soon as the last free byte is used, so a stream must stay at least one
// byte below capacity. ERREXIT leaves through error_exit; the return only satisfies the signature.
boolean EmptyOutputBuffer(j_compress_ptr info) {
  ERREXIT(info, JERR_BUFFER_SIZE);
  return FALSE;
}

void TermDestination(j_compress_ptr info) {
  JpegMemoryDestination* destination = DestinationOf(info);
  destination->used = static_cast<size_t>(destination->manager.next_output_byte - destination->start);
}

}  // namespace

void AttachJpegMemoryDestination(j_compress_ptr info, JpegMemoryDestination* destination, uint8_t* start,
                                 size_t capacity) {
  destination->manager.init_destination = InitDestination;
  destination->manager.empty_output_buffer = EmptyOutputBuffer;
  destination->manager.term_destination = TermDestination;
  destination->start = start;
  destination->capacity = capacity;
  destination->used = 0;
  info->dest = &destination->manager;
}
