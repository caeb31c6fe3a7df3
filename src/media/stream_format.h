// SPDX-License-Identifier: GPL-2.0-or-later
// The broadcast's picture size, frame rate and AAC stream, as the host
// chose them; what the stream's announcements say about it.
#pragma once

#include <cstdint>

#include "media/aac_audio_specific_config.h"

struct StreamFormat {
  int32_t width = 320;
  int32_t height = 240;
  int32_t frameRate = 10;
  AacStreamFormat audio = kDefaultAacStream;

  // 320 x 240 at 10: the stream keeps its fixed announcements.
  bool IsDefaultVideo() const { return width == 320 && height == 240 && frameRate == 10; }
  bool IsDefaultAudio() const { return audio == kDefaultAacStream; }
};
