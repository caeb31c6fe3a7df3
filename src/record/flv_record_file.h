// SPDX-License-Identifier: GPL-2.0-or-later
// A recording file in FLV: the writer, and the sequence headers that go out
// just before the first video and the first audio frame. The video starts
// with a key frame: inter frames before it are left out.
#pragma once

#include <array>
#include <cstdint>

#include "media/sequence_header_record.h"
#include "record/flv_writer.h"
#include "record/record_file.h"

// The recorder's name for the size of the encoder's sequence header record.
inline constexpr int kSequenceHeaderSize = kSequenceHeaderRecordSize;

class FlvRecordFile : public RecordFile {
 public:
  explicit FlvRecordFile(TickSource ticks) : writer_(std::move(ticks)) {}
  ~FlvRecordFile() override { Close(); }

  bool Open(const char* path, const RecordVideoFormat& video, const RecordAudioFormat& audio) override;
  bool Close() override;
  bool WriteVideo(const FrameRecord& frame) override;
  bool WriteAudio(const uint8_t* data, int32_t length, int32_t ageMs) override;
  void SetSequenceHeader(const uint8_t* record) override;
  void SetAudioFormat(const RecordAudioFormat& audio) override;

 private:
  // A failed sequence header ends the file.
  void Abandon();

  std::array<uint8_t, kSequenceHeaderSize> sequenceHeader_{};
  Flash::FLVWriter writer_;
  bool audioConfigPending_ = true;
  bool videoConfigPending_ = true;
};
