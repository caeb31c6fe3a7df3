// SPDX-License-Identifier: GPL-2.0-or-later
// What the video core does with each captured picture and sound block:
// conversion to the working picture, flips, overlays and the snapshot, the
// raw or encoded preview, the encoders, and the hand-over to the recorder
// and the send queue, with the rates measured on the way.
//
// Threads: PassGate runs on the video driver's thread without a lock, and
// RequestQualityLevel on any thread; every other call is made under the
// owner's lock, which also guards the settings the pipeline reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "capture/capture_driver.h"
#include "codec/audio_encoder_holder.h"
#include "codec/h264_encoder_wrapper.h"
#include "core/picture_buffers.h"
#include "core/rate_window.h"
#include "core/video_core_settings.h"
#include "imaging/img_convert_ex.h"
#include "imaging/overlay.h"
#include "media/audio_frame_clock.h"
#include "media/media_statistics.h"
#include "preview/frame_preview.h"
#include "record/media_recorder.h"
#include "runtime/stream_notify.h"
#include "runtime/tick_count.h"
#include "transmit/media_sender.h"

class FramePipeline {
 public:
  // Where the pipeline's results go; none is owned.
  struct Outputs {
    IMediaSender& sender;
    IMediaRecorder& recorder;
    IFramePreview& preview;
    MediaStatistics& statistics;
    // Hears the statistics event.
    CStreamNotify& events;
  };

  // settings: the owner's, read at every frame; the quality and the video
  // format's frame rate are written when a quality level is applied.
  FramePipeline(VideoCoreSettings& settings, const Outputs& outputs);
  // With the given overlay and clock (tests give a fixed face and time).
  FramePipeline(VideoCoreSettings& settings, const Outputs& outputs, std::unique_ptr<Overlay> overlay,
                TickSource ticks);
  FramePipeline(const FramePipeline&) = delete;
  FramePipeline& operator=(const FramePipeline&) = delete;

  Overlay& overlay() { return *overlay_; }

  // A video run: the pipeline takes the buffers and the open encoder.
  void StartVideo(std::unique_ptr<PictureBuffers> buffers, std::unique_ptr<H264EncoderWrapper> encoder);
  // Closes the encoder and frees the buffers.
  void StopVideo();
  // The encoder's sequence header record, or null without an encoder.
  const uint8_t* SequenceHeader() const;
  // The next encoded frame is a key frame; nothing without an encoder.
  void RequestKeyFrame();

  // An audio run: the AAC encoder is made by LoadAudioEncoder (at start-up)
  // and opened here for the format, with a packet buffer of one second of
  // PCM. False, with nothing kept, when either fails.
  void LoadAudioEncoder();
  bool StartAudio(const AudioFormatSetting& format);
  void StopAudio();
  // Drops both encoders and all buffers.
  void Release();

  // The level SetVideoQuality asked for, applied at the next frame the send
  // queue takes.
  void RequestQualityLevel(int32_t level) { pendingLevel_ = level; }
  int32_t RequestedQualityLevel() const { return pendingLevel_; }

  // The first frame after RestartGate, and every frame less than
  // intervalMs after the one before it, is let through no further; the
  // others are counted into the input frame rate.
  void RestartGate(uint32_t intervalMs);
  bool PassGate(uint32_t now);
  // The statistics event every 3 s and a test sample every 5 s from now on.
  void RestartReports(uint32_t now);

  // state: the core's state (kavo/records.h); driver: the one producing the
  // frames, told the frame rate of a newly applied quality level, or null.
  void ProcessVideo(const VideoFrame& frame, int32_t state, ICaptureDriver* driver);
  void ProcessAudio(const AudioBlock* block, int32_t state);

 private:
  // The working picture: frame itself when it is 24-bit, else converted.
  uint8_t* WorkingPicture(const VideoFrame& frame, int32_t* length);
  bool Encode(const uint8_t* picture, const VideoFrame& frame);
  void KeepForSnapshot(const VideoFrame& frame, uint8_t* picture, int32_t length);
  void ShowEncoded(const FrameRecord& encoded);
  void ApplyPendingQuality(ICaptureDriver* driver);
  void AfterEncodedFrame();
  // Hands the encoded audio packet to the recorder and the send queue.
  void SendAudioPacket();

  VideoCoreSettings& settings_;
  const Outputs outputs_;
  std::unique_ptr<Overlay> overlay_;
  const TickSource ticks_;
  ImgConvertEx converter_;
  std::unique_ptr<PictureBuffers> buffers_;
  std::unique_ptr<H264EncoderWrapper> videoEncoder_;
  std::unique_ptr<AudioEncoderHolder> audioEncoder_;
  std::unique_ptr<EncodedAudio> audioPacket_;
  // Stamps the frames of a chosen AAC stream, which come several a block.
  std::unique_ptr<AudioFrameClock> audioClock_;
  std::atomic<int32_t> pendingLevel_{0};

  // Restarted under the owner's lock while the video driver's thread reads
  // them without it.
  std::atomic<uint32_t> gateTick_{0};
  std::atomic<uint32_t> gateIntervalMs_{0};
  // The video driver's thread only.
  InputRateWindow inputRate_;

  ByteRateWindow videoRate_;
  ByteRateWindow audioRate_;
  uint32_t lastStatisticsTick_ = 0;
  uint32_t lastSampleTick_ = 0;
  uint32_t lastLevelTick_ = 0;
};
