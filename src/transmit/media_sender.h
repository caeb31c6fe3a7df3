// SPDX-License-Identifier: GPL-2.0-or-later
// Where the frame pipeline hands its encoded media for publishing.
#pragma once

#include <cstdint>

#include "media/frame_record.h"

class IMediaSender {
 public:
  virtual ~IMediaSender() = default;
  // 1 taken; 0 refused with a long queue; -1 not taken otherwise.
  // inputFrameRate: frames per second entering the pipeline, for the
  // group-of-pictures rule.
  virtual int32_t SendVideo(const FrameRecord& frame, int32_t inputFrameRate) = 0;
  // False only when the media cannot be sent at all.
  virtual bool SendAudio(const EncodedAudio& audio) = 0;
  // record: the H.264 encoder's sequence header record, copied for the
  // connects that follow.
  virtual void SetSequenceHeader(const uint8_t* record) = 0;
};
