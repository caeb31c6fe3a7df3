// SPDX-License-Identifier: GPL-2.0-or-later
// The video core's recorder: one FLV file at a time, fed with the encoded
// frames of the pipeline. The end of a recording and every write failure
// reach the video core as EventRecordStatus:
//   (3, 0, 7, address of the path)  the recording ended without a failure
//   (3, 1, 7, address of the path)  it ended after a write failure
//   (3, 1, 7, seconds)              a write failed, seconds into the recording
// The path's address stays valid until the next Start.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "media/frame_record.h"
#include "record/flv_writer.h"
#include "record/media_recorder.h"
#include "record/record_file.h"
#include "record/record_formats.h"
#include "runtime/lock.h"
#include "runtime/stream_notify.h"

class RecordImpl : public IMediaRecorder {
 public:
  // Units of the path field, terminator included; longer paths are refused.
  static constexpr int kPathUnits = 260;

  explicit RecordImpl(TickSource ticks = GetTickCount);
  RecordImpl(const RecordImpl&) = delete;
  RecordImpl& operator=(const RecordImpl&) = delete;
  ~RecordImpl() override;

  // The video core; not owned.
  void SetNotifyTarget(CStreamNotify* target) { notifyTarget_ = target; }

  // Opens a new FLV file at path (UTF-16, zero-terminated), finishing one
  // that is still open. False, with nothing created, for a null or empty
  // path, one that does not fit the path field or UTF-8 buffer, one with
  // unpaired surrogates, or a file that cannot be created.
  bool Start(const char16_t* path, const RecordVideoFormat& video, const RecordAudioFormat& audio);
  // Finishes and closes the file; sends the end event when a recording was
  // running.
  void Stop();
  // False without an open file or for a frame whose length exceeds its
  // buffer (no event then); false with (3, 1, 7, seconds) when the write
  // failed, and the file stays open.
  bool WriteVideo(const FrameRecord* frame) override;
  // As WriteVideo, but a failed write closes the file: later frames are
  // refused until the next Start.
  bool WriteAudio(const EncodedAudio* frame) override;
  // record: the H.264 encoder's sequence header record (4368 bytes).
  void SetSequenceHeader(const uint8_t* record);
  // The audio the file will carry, for a file that has no audio tag yet.
  void SetAudioFormat(const RecordAudioFormat& audio);

  // The path of the current or last recording.
  const char16_t* fileName() const { return fileName_; }

 private:
  void NotifyWriteFailure();
  void Notify(int32_t a, intptr_t c);

  TickSource ticks_;
  Lock lock_;  // guards file_ and every call into it, and fileName_
  std::unique_ptr<RecordFile> file_;
  CStreamNotify* notifyTarget_ = nullptr;
  std::atomic<bool> fileOk_{false};
  std::atomic<uint32_t> startTick_{0};
  char16_t fileName_[kPathUnits] = {};
  std::atomic<bool> recording_{false};
};
