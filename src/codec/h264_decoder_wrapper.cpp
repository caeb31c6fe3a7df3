// SPDX-License-Identifier: GPL-2.0-or-later
#include "codec/h264_decoder_wrapper.h"

// Holds at most one decoder taken from H264DecodeImpl: Open replaces it, Decode forwards to it,
// and the destructor hands it back to the same library object.
H264DecoderWrapper::~H264DecoderWrapper() {
  if (decoder_ != nullptr) {
    H264DecodeImpl::Instance()->FreeDecodec(decoder_);
  }
}

bool H264DecoderWrapper::Open(int32_t width, int32_t height, int32_t frameRate) {
  H264DecodeImpl* library = H264DecodeImpl::Instance();
  // The old decoder goes back before a new one is requested, so a failed Open does not leave the
  // former one in use.
  if (decoder_ != nullptr) {
    library->FreeDecodec(decoder_);
  }
  decoder_ = library->AllocDecodec();
  if (decoder_ == nullptr) {
    return false;
  }
  if (!decoder_->Init(width, height, frameRate)) {
    library->FreeDecodec(decoder_);
    return false;
  }
  return true;
}

bool H264DecoderWrapper::Decode(const uint8_t* data, int32_t length, uint8_t* out, int32_t capacity,
                                int32_t* outLength, int32_t* frameType) {
  if (decoder_ == nullptr) {
    return false;
  }
  return decoder_->Decode(data, length, out, capacity, outLength, frameType);
}
