// SPDX-License-Identifier: GPL-2.0-or-later
#include "record/flv_record_file.h"

#include <cstring>

bool FlvRecordFile::Open(const char* path, const RecordVideoFormat& video, const RecordAudioFormat& audio) {
  if (!writer_.Open(path, video, audio)) {
    return false;
  }
  audioConfigPending_ = true;
  videoConfigPending_ = true;
  return true;
}

bool FlvRecordFile::Close() {
  bool complete = true;
  if (writer_.IsOpen()) {
    const bool finished = writer_.Finish();
    const bool closed = writer_.Close();
    complete = finished && closed;
  }
  audioConfigPending_ = true;
  videoConfigPending_ = true;
  return complete;
}

void FlvRecordFile::Abandon() {
  writer_.Finish();
  writer_.Close();
}

bool FlvRecordFile::WriteVideo(const FrameRecord& frame) {
  if (videoConfigPending_) {
    // A recording started while publishing joins the encoder between two
    // key frames: the inter frames before the next one refer to pictures
    // this file never got, so the file begins with that key frame.
    if (frame.frameType == 0) {
      return true;
    }
    videoConfigPending_ = false;
    int32_t length = 0;
    const uint8_t* body = AvcSequenceHeaderBody(sequenceHeader_.data(), &length);
    if (body == nullptr || !writer_.WriteVideoConfig(body, length)) {
      Abandon();
      return false;
    }
  }
  return writer_.WriteVideoFrame(frame);
}

bool FlvRecordFile::WriteAudio(const uint8_t* data, int32_t length, int32_t ageMs) {
  if (audioConfigPending_) {
    audioConfigPending_ = false;
    if (!writer_.WriteAudioConfig()) {
      Abandon();
      return false;
    }
  }
  return writer_.WriteAudioFrame(data, length, ageMs);
}

void FlvRecordFile::SetSequenceHeader(const uint8_t* record) {
  if (record != nullptr) {
    memcpy(sequenceHeader_.data(), record, sequenceHeader_.size());
  }
}

void FlvRecordFile::SetAudioFormat(const RecordAudioFormat& audio) {
  if (audioConfigPending_) {
    writer_.SetAudioFormat(audio);
  }
}
