// SPDX-License-Identifier: GPL-2.0-or-later
// Where the frame pipeline writes its encoded media while recording.
#pragma once

#include "media/frame_record.h"

class IMediaRecorder {
 public:
  virtual ~IMediaRecorder() = default;
  virtual bool WriteVideo(const FrameRecord* frame) = 0;
  virtual bool WriteAudio(const EncodedAudio* frame) = 0;
};
