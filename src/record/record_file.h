// SPDX-License-Identifier: GPL-2.0-or-later
// One recording file as the recorder drives it.
#pragma once

#include <cstdint>

#include "media/frame_record.h"
#include "record/record_formats.h"

class RecordFile {
 public:
  virtual ~RecordFile() = default;
  // path: UTF-8.
  virtual bool Open(const char* path, const RecordVideoFormat& video, const RecordAudioFormat& audio) = 0;
  // Completes and closes the file; false when some of it did not reach the
  // disk.
  virtual bool Close() = 0;
  virtual bool WriteVideo(const FrameRecord& frame) = 0;
  // ageMs: stamped that much before now (negative: after).
  virtual bool WriteAudio(const uint8_t* data, int32_t length, int32_t ageMs) = 0;
  // record: the H.264 encoder's sequence header record.
  virtual void SetSequenceHeader(const uint8_t* record) = 0;
  // What the audio tags carry, from the first audio tag on; ignored once
  // one is written.
  virtual void SetAudioFormat(const RecordAudioFormat& audio) = 0;
};
