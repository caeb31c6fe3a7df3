// SPDX-License-Identifier: GPL-2.0-or-later
// What the video core does with each captured picture and sound block.
#include <cstring>
#include <vector>

#include "capture/wave_process.h"
#include "core/new_video_instance.h"
#include "core/publish_test_report.h"
#include "core/quality_table.h"
#include "core/rate_window.h"
#include "imaging/format_codes.h"
#include "imaging/real_time_shot_image.h"
#include "runtime/debug_log.h"
#include "runtime/process_statistics.h"
#include "runtime/tick_count.h"
#include "transmit/transmit_factory.h"

namespace {

constexpr uint32_t kStatisticsIntervalMs = 3000;
constexpr uint32_t kSampleIntervalMs = 5000;
constexpr uint32_t kLevelIntervalMs = 180;

// Module-wide measurement state.
InputRateWindow g_inputRate;
ByteRateWindow g_videoRate;
ByteRateWindow g_audioRate;

void MirrorRows(uint8_t* pixels, int width, int height) {
  for (int y = 0; y < height; ++y) {
    uint8_t* row = pixels + static_cast<size_t>(y) * width * 3;
    for (int i = 0; i < width / 2; ++i) {
      uint8_t* a = row + i * 3;
      uint8_t* b = row + (width - 1 - i) * 3;
      for (int k = 0; k < 3; ++k) {
        const uint8_t t = a[k];
        a[k] = b[k];
        b[k] = t;
      }
    }
  }
}

void TurnUpsideDown(uint8_t* pixels, int width, int height) {
  if (pixels == nullptr || width > 2048 || height < 2) {
    return;
  }
  const size_t stride = static_cast<size_t>(width) * 3;
  std::vector<uint8_t> row(stride);
  for (int i = 0; i < height / 2; ++i) {
    uint8_t* top = pixels + i * stride;
    uint8_t* bottom = pixels + (height - 1 - i) * stride;
    memcpy(row.data(), top, stride);
    memcpy(top, bottom, stride);
    memcpy(bottom, row.data(), stride);
  }
}

}  // namespace

void NewVideoInstance::VideoPath(VideoFrame* frame, const void* source) {
  const uint32_t now = GetTickCount();
  if (gateTick_ == 0 || now - gateTick_ <= gateInterval_) {
    gateTick_ = now;
    return;
  }
  int32_t inputRate = 0;
  if (g_inputRate.Count(now, &inputRate)) {
    ProcessStatistics().inputFrameRate = inputRate;
  }

  LockGuard guard(lock_);
  if (frame == nullptr || (desktopMode_ != 0 && source != nullptr) || state_ == State_StopPreview) {
    return;
  }
  if (!rgbFrame_ || !yuvFrame_ || !encodedFrame_) {
    return;
  }
  // The working picture: a 24-bit driver frame is used in place.
  uint8_t* picture = frame->data;
  const int width = frame->width;
  const int height = frame->height;
  int32_t pictureLength = frame->length;
  if (frame->format != kFormatRGB24) {
    const int32_t length = width * height * 3;
    if (length > rgbFrame_->capacity) {
      return;
    }
    rgbFrame_->format = kFormatRGB24;
    rgbFrame_->width = frame->width;
    rgbFrame_->height = frame->height;
    rgbFrame_->length = length;
    if (!ToRGB24(converter_, frame->data, rgbFrame_->data, frame->width, frame->height, frame->format)) {
      return;
    }
    FlipRows(width, height, rgbFrame_->data);
    picture = rgbFrame_->data;
    pictureLength = length;
  }
  if (picture == nullptr || static_cast<int64_t>(pictureLength) < static_cast<int64_t>(width) * height * 3) {
    return;
  }
  if (settings_->mirror != 0) {
    MirrorRows(picture, width, height);
  }
  if (settings_->upsideDown != 0) {
    TurnUpsideDown(picture, width, height);
  }
  overlay_.ApplyOverlay(picture, width, height, settings_->timeStampOn != 0);
  RealTimeShotImage::Instance().Update(picture, pictureLength, width, height);

  if (state_ == State_Preview && settings_->previewMode == 1) {
    preview_.ShowFrame(picture, width, height, pictureLength);
    return;
  }
  const int32_t yuvLength = width * height * 3 / 2;
  if (yuvLength > yuvFrame_->capacity) {
    return;
  }
  yuvFrame_->format = kFormatYV12;
  yuvFrame_->width = frame->width;
  yuvFrame_->height = frame->height;
  yuvFrame_->length = yuvLength;
  if (!ToPlanarYUV(converter_, picture, yuvFrame_->data, frame->width, frame->height, kFormatRGB24)) {
    return;
  }
  encodedFrame_->format = kFormatH264;
  encodedFrame_->width = frame->width;
  encodedFrame_->height = frame->height;
  if (!Encode()) {
    return;
  }
  if (state_ == State_Preview) {
    preview_.ShowEncodedFrame(encodedFrame_.get());
  } else {
    if (settings_->recording != 0) {
      recorder_.WriteVideo(encodedFrame_.get());
    }
    if (TransmitFactory::Instance().SendVideo(*encodedFrame_) != -1) {
      ApplyPendingQuality();
    }
    preview_.ShowEncodedFrame(encodedFrame_.get());
    VideoStatistics& stats = ProcessStatistics();
    AddToStatistic(stats.videoFrames, 1);
    AddToStatistic(stats.totalBytes, encodedFrame_->length);
  }
  AfterEncodedFrame();
}

bool NewVideoInstance::Encode() {
  encodedFrame_->length = 0;
  encodedFrame_->frameType = 0;
  encodedFrame_->nals.nalCount = 0;
  if (!videoEncoder_ ||
      !videoEncoder_->Encode(yuvFrame_->data, yuvFrame_->length, encodedFrame_->data, encodedFrame_->capacity,
                             &encodedFrame_->length, &encodedFrame_->frameType, &encodedFrame_->nals)) {
    DebugLog("Encodec() error!");
    return false;
  }
  return true;
}

void NewVideoInstance::ApplyPendingQuality() {
  const int32_t level = pendingLevel_;
  VideoQuality& quality = settings_->quality;
  if (level == quality.level) {
    return;
  }
  ApplyQualityLevel(&quality, level);
  if (videoDriver_) {
    videoDriver_->SetFrameRate(static_cast<uint16_t>(quality.frameRate));
  }
  if (videoEncoder_) {
    videoEncoder_->Close();
    videoEncoder_.reset();
  }
  settings_->videoFormat.frameRate = static_cast<uint16_t>(ProcessStatistics().inputFrameRate);
  videoEncoder_ = std::make_unique<H264EncoderWrapper>();
  TargetBitRate() = quality.bitRate;
  TargetFrameRate() = quality.frameRate;
  videoEncoder_->Open(settings_->videoFormat.width, settings_->videoFormat.height, quality.frameRate,
                      quality);
}

void NewVideoInstance::AfterEncodedFrame() {
  const uint32_t now = GetTickCount();
  VideoStatistics& stats = ProcessStatistics();
  int32_t rate = 0;
  if (g_videoRate.Add(now, encodedFrame_->length, &rate)) {
    stats.videoRate = rate;
  }
  if (now - lastStatsTick_ >= kStatisticsIntervalMs) {
    OnNotify(EventStatistics, 0, reinterpret_cast<intptr_t>(&stats), 0);
    lastStatsTick_ = now;
  }
  if (now - lastSampleTick_ >= kSampleIntervalMs) {
    PublishTestSample sample{};
    sample.videoSendRate = stats.sendRate - stats.audioRate;
    sample.audioRate = stats.audioRate;
    sample.inputFrameRate = static_cast<int16_t>(stats.inputFrameRate);
    sample.targetRatio = static_cast<float>(settings_->quality.bitRate / 320.0);
    AppendTestSample(sample);
    lastSampleTick_ = now;
  }
}

void NewVideoInstance::AudioPath(const AudioBlock* block) {
  LockGuard guard(lock_);
  AudioSeen() = 1;
  if (!audioEncoder_ || state_ != State_Publish || block == nullptr || block->data == nullptr ||
      block->length == 0 || !audioPacket_) {
    return;
  }
  const uint32_t now = GetTickCount();
  if (now - lastLevelTick_ >= kLevelIntervalMs) {
    preview_.SetAudioLevel(WaveProcess::Instance().Level(block->data, block->length));
    lastLevelTick_ = now;
  }
  audioPacket_->reserved = block->reserved;
  audioPacket_->channels = block->channels;
  audioPacket_->bitsPerSample = block->bitsPerSample;
  audioPacket_->sampleRate = block->sampleRate;
  audioPacket_->reserved2 = block->reserved2;
  int32_t rate = 0;
  int32_t encodedBytes = 0;
  if (audioEncoder_->IsOpen() && audioEncoder_->Encode(block->data, block->length, audioPacket_->data,
                                                       audioPacket_->capacity, &audioPacket_->length)) {
    if (settings_->recording != 0) {
      recorder_.WriteAudio(audioPacket_.get());
    }
    TransmitFactory::Instance().SendAudio(*audioPacket_);
    encodedBytes = audioPacket_->length;
    VideoStatistics& stats = ProcessStatistics();
    AddToStatistic(stats.audioFrames, 1);
    AddToStatistic(stats.totalBytes, audioPacket_->length);
  }
  if (g_audioRate.Add(now, encodedBytes, &rate)) {
    ProcessStatistics().audioRate = rate;
  }
}
