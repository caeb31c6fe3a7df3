// SPDX-License-Identifier: GPL-2.0-or-later
// What a recording file announces about its streams, taken from the video
// core's video and audio format settings.
#pragma once

#include <cstdint>

#include "media/aac_audio_specific_config.h"

struct RecordVideoFormat {
  uint16_t frameRate;
  uint16_t width;
  uint16_t height;
};

struct RecordAudioFormat {
  uint8_t channels;
  int32_t sampleRate;                          // Hz
  AacStreamFormat stream = kDefaultAacStream;  // what the audio tags carry
};
