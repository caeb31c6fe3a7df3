// SPDX-License-Identifier: GPL-2.0-or-later
#include <new>

#include "avcodec_decodec.h"
#include "h264_decodec.h"

// Creates and deletes AvcodecDecodec objects behind the H264Decodec interface; a failed allocation
// gives null, not an exception.
H264DecodeImpl* H264DecodeImpl::Instance() {
  static H264DecodeImpl instance;
  return &instance;
}

H264Decodec* H264DecodeImpl::AllocDecodec() { return new (std::nothrow) AvcodecDecodec(); }

void H264DecodeImpl::FreeDecodec(H264Decodec*& decodec) {
  delete decodec;
  decodec = nullptr;
}
