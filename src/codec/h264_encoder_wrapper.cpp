// SPDX-License-Identifier: GPL-2.0-or-later
#include "codec/h264_encoder_wrapper.h"

#include <cstddef>
#include <cstring>

// The encoder fills its own copy of the table; the two layouts must agree
// for the copy into the frame record.
static_assert(sizeof(NalTable) == sizeof(H264NalTable));
// Equal size alone would not catch two fields swapped in one of the structs, so each field's
// offset is checked as well.
static_assert(offsetof(NalTable, nalCount) == offsetof(H264NalTable, nalCount));
static_assert(offsetof(NalTable, nalStart) == offsetof(H264NalTable, nalStart));
static_assert(offsetof(NalTable, nalEnd) == offsetof(H264NalTable, nalEnd));
static_assert(kMaxNalUnits == kH264MaxNalUnits);

H264EncoderWrapper::~H264EncoderWrapper() { delete encoder_; }

// A held encoder is freed before the new one is allocated, so a failed Open does not bring the old
// one back. SetParams comes before Init, so the quality values are in place when Init sets up the
// size.
bool H264EncoderWrapper::Open(int32_t width, int32_t height, int32_t frameRate, const VideoQuality& quality) {
  LockGuard guard(lock_);
  H264EncodecImpl* library = H264EncodecImpl::Instance();
  if (encoder_ != nullptr) {
    library->FreeEncodec(encoder_);
  }
  encoder_ = library->AllocEncodec();
  if (encoder_ == nullptr) {
    return false;
  }
  const H264QualityParams params = {quality.keyParam, quality.bitRate, quality.frameRate, quality.level};
  encoder_->SetParams(&params);
  if (!encoder_->Init(width, height, frameRate)) {
    library->FreeEncodec(encoder_);
    return false;
  }
  return true;
}

bool H264EncoderWrapper::Encode(const uint8_t* picture, int32_t length, uint8_t* out, int32_t capacity,
                                int32_t* outLength, int32_t* frameType, NalTable* nals) {
  LockGuard guard(lock_);
  if (encoder_ == nullptr || nals == nullptr) {
    return false;
  }
  // The encoder writes to a local table, so the caller's nals stays untouched when encoding fails.
  H264NalTable table{};
  if (!encoder_->Encode(picture, length, out, capacity, outLength, frameType, &table)) {
    return false;
  }
  memcpy(nals, &table, sizeof(table));
  return true;
}

void H264EncoderWrapper::RequestKeyFrame() {
  LockGuard guard(lock_);
  if (encoder_ != nullptr) {
    encoder_->RequestKeyFrame();
  }
}

// Chroma is interleaved: with a step of 2, one plane reads bytes 0, 2, 4 and the other, starting
// at chroma + 1, reads 1, 3, 5. No pixels are copied, and the lock no longer covers them once this
// returns.
bool H264EncoderWrapper::GetReconstructedPlanes(PlanarView* view) {
  LockGuard guard(lock_);
  H264PictureView planes;
  if (view == nullptr || encoder_ == nullptr || !encoder_->GetReconstructedPlanes(&planes)) {
    return false;
  }
  *view = {planes.luma, planes.lumaStride, planes.chroma, planes.chroma + 1, planes.chromaStride,
           2,           planes.width,      planes.height};
  return true;
}

// The object stays held after this; it goes with the wrapper or at the next Open.
void H264EncoderWrapper::Close() {
  LockGuard guard(lock_);
  if (encoder_ != nullptr) {
    encoder_->Close();
  }
}

const uint8_t* H264EncoderWrapper::GetSequenceHeader() {
  LockGuard guard(lock_);
  if (encoder_ == nullptr) {
    return nullptr;
  }
  return reinterpret_cast<const uint8_t*>(encoder_->GetSequenceHeader());
}
