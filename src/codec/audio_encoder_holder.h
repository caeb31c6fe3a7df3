// SPDX-License-Identifier: GPL-2.0-or-later
// A video core instance's AAC encoder: the object of the audio encoder
// library, opened for the instance's PCM format.
#pragma once

#include <cstdint>

#include "codec/audio_encoder_library.h"
#include "media/aac_audio_specific_config.h"
#include "runtime/lock.h"

class AudioEncoderHolder {
 public:
  explicit AudioEncoderHolder(AudioEncoderLibrary& library = AudioEncoderLibrary::Instance());
  ~AudioEncoderHolder();
  AudioEncoderHolder(const AudioEncoderHolder&) = delete;
  AudioEncoderHolder& operator=(const AudioEncoderHolder&) = delete;

  // Loads the library if needed and sets the encoder up for the PCM format
  // and the AAC stream (the default one at 24 kbit/s, another at its own
  // bit rate); on failure the library is unloaded again.
  bool Open(int32_t channels, int32_t bitsPerSample, int32_t sampleRate,
            const AacStreamFormat& stream = kDefaultAacStream);
  // One AAC frame out of a PCM block. Blocks of 1024 bytes or less are
  // refused: they are too short to be one frame's worth.
  bool Encode(const uint8_t* pcm, int32_t length, uint8_t* out, int32_t capacity, int32_t* outLength);
  // A further frame of the last block (streams above 22 050 Hz make more
  // than one per block); false when none is left.
  bool TakeFrame(uint8_t* out, int32_t capacity, int32_t* outLength);
  void Close();
  bool IsOpen();

 private:
  Lock lock_;
  AudioEncoderLibrary& library_;
  AudioEncodec* encoder_ = nullptr;  // guarded by lock_; owned by library_
};
