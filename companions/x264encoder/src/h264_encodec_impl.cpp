// SPDX-License-Identifier: GPL-2.0-or-later
#include <new>

#include "h264_encodec.h"
#include "x264_encodec.h"

// Keeps one shared factory; a failed allocation gives null instead of throwing, and freeing also
// clears the caller's pointer.
H264EncodecImpl* H264EncodecImpl::Instance() {
  static H264EncodecImpl instance;
  return &instance;
}

H264Encodec* H264EncodecImpl::AllocEncodec() { return new (std::nothrow) X264Encodec(); }

void H264EncodecImpl::FreeEncodec(H264Encodec*& encodec) {
  delete encodec;
  encodec = nullptr;
}
