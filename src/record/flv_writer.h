// SPDX-License-Identifier: GPL-2.0-or-later
// Writes one FLV file: the header, an onMetaData tag that is rewritten in
// place with the final figures by Finish, the AVC and AAC sequence-header
// tags, and one tag per encoded video frame and AAC frame. Tags are stamped
// with the tick count at the moment they are written, relative to the
// first tag.
#pragma once

#include <cstdint>
#include <vector>

#include "media/frame_record.h"
#include "record/flv_io.h"
#include "record/record_formats.h"
#include "runtime/tick_count.h"

namespace Flash {

class FLVWriter {
 public:
  explicit FLVWriter(TickSource ticks = GetTickCount);
  FLVWriter(const FLVWriter&) = delete;
  FLVWriter& operator=(const FLVWriter&) = delete;
  virtual ~FLVWriter() = default;

  // Creates the file and writes the header and the first onMetaData tag.
  // On failure no file stays open.
  bool Open(const char* path, const RecordVideoFormat& video, const RecordAudioFormat& audio);
  // config: the complete AVC sequence-header tag body as the encoder gives
  // it (17 00 00 00 00, then the AVC decoder configuration record).
  bool WriteVideoConfig(const uint8_t* config, int32_t length);
  bool WriteAudioConfig();
  // The audio of the file from the next audio tag on (its sequence header,
  // and the metadata Finish writes).
  void SetAudioFormat(const RecordAudioFormat& audio);
  // Each reference slice of the access unit with its own 4-byte length;
  // parameter sets, SEI and empty units are left out.
  bool WriteVideoFrame(const FrameRecord& frame);
  // One raw AAC frame.
  // ageMs: the tag is stamped that much before now (negative: after;
  // never before 0).
  bool WriteAudioFrame(const uint8_t* data, int32_t length, int32_t ageMs = 0);
  // Appends the last previous-tag size and rewrites the onMetaData tag with
  // the final duration, size and rates. The file stays open; false when a
  // byte of it did not reach the file.
  bool Finish();
  // Closes the file; false when buffered bytes could not be written or any
  // earlier write failed.
  bool Close() { return io_.Close(); }
  bool IsOpen() const { return io_.IsOpen(); }

 private:
  bool WriteHeader();
  bool WriteMetadata();
  // The tag's time stamp; false when the tick count wrapped since the first
  // tag.
  bool NextTimestamp(uint32_t* timestamp);
  // The previous-tag size and the 11-byte tag header.
  bool WriteTagStart(uint8_t tagType, uint32_t dataSize, uint32_t timestamp);

  TickSource ticks_;
  int32_t videoCodecId_ = -1;
  int32_t audioCodecId_ = -1;
  int32_t width_ = 0;
  int32_t height_ = 0;
  double frameRate_ = 0.0;
  int32_t audioChannels_ = 0;
  int32_t audioSampleRate_ = 0;
  std::vector<uint8_t> audioConfig_;  // the AAC sequence header tag body
  bool firstTag_ = true;
  int64_t startTick_ = 0;
  int64_t lastTimestamp_ = 0;
  int64_t duration_ = 0;
  int64_t videoBytes_ = 0;
  int64_t fileSize_ = 0;
  uint32_t lastTagSize_ = 0;
  FLVIO io_;
  std::vector<uint8_t> tagBuffer_;
};

}  // namespace Flash
