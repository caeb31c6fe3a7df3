// SPDX-License-Identifier: GPL-2.0-or-later
#include "codec/audio_encoder_holder.h"

namespace {

// Keeps one use of the shared AAC encoder for its owner: Open takes and configures it, Encode and
// TakeFrame pass data through it, and Close gives it back. Each call on the encoder is made under
// lock_, so Close cannot release the object in the middle of an Encode.
constexpr int32_t kAacBitRateBps = 24000;
constexpr int32_t kShortestBlock = 1024;

}  // namespace

AudioEncoderHolder::AudioEncoderHolder(AudioEncoderLibrary& library) : library_(library) {}

AudioEncoderHolder::~AudioEncoderHolder() { Close(); }

bool AudioEncoderHolder::Open(int32_t channels, int32_t bitsPerSample, int32_t sampleRate,
                              const AacStreamFormat& stream) {
  LockGuard guard(lock_);
  // A holder that is already open keeps the use it has, so opening again does not raise the
  // library's count and one Close still balances it.
  if (encoder_ == nullptr) {
    encoder_ = library_.Acquire();
  }
  if (encoder_ == nullptr) {
    return false;
  }
  // The default stream is what the library makes unless told otherwise.
  const bool isDefault = stream == kDefaultAacStream;
  const bool formatSet = isDefault || encoder_->SetOutputFormat(stream.channels, stream.sampleRate);
  if (!formatSet || !encoder_->Init(channels, bitsPerSample, sampleRate,
                                    isDefault ? kAacBitRateBps : AacStreamBitRate(stream))) {
    library_.Release();
    encoder_ = nullptr;
    return false;
  }
  return true;
}

bool AudioEncoderHolder::Encode(const uint8_t* pcm, int32_t length, uint8_t* out, int32_t capacity,
                                int32_t* outLength) {
  LockGuard guard(lock_);
  if (encoder_ == nullptr || pcm == nullptr || out == nullptr || length <= kShortestBlock) {
    return false;
  }
  return encoder_->Encode(pcm, length, out, capacity, outLength);
}

bool AudioEncoderHolder::TakeFrame(uint8_t* out, int32_t capacity, int32_t* outLength) {
  LockGuard guard(lock_);
  return encoder_ != nullptr && encoder_->TakeFrame(out, capacity, outLength);
}

void AudioEncoderHolder::Close() {
  LockGuard guard(lock_);
  if (encoder_ == nullptr) {
    return;
  }
  // The encoder is closed before Release, which may unload the library its code lives in.
  encoder_->Close();
  library_.Release();
  encoder_ = nullptr;
}

bool AudioEncoderHolder::IsOpen() {
  LockGuard guard(lock_);
  return encoder_ != nullptr;
}
