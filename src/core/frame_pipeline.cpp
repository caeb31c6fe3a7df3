// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/frame_pipeline.h"

#include "capture/wave_process.h"
#include "core/publish_test_report.h"
#include "core/quality_table.h"
#include "imaging/format_codes.h"
#include "imaging/real_time_shot_image.h"
#include "kavo/events.h"
#include "media/aac_audio_specific_config.h"
#include "runtime/debug_log.h"
#include "runtime/tick_count.h"

namespace {

// These are shortest gaps, not timers: the first two are tested after an encoded frame and the
// third when an audio block arrives, so nothing is reported while no media flows.
constexpr uint32_t kStatisticsIntervalMs = 3000;
constexpr uint32_t kSampleIntervalMs = 5000;
constexpr uint32_t kLevelIntervalMs = 180;

// Swaps whole three-byte pixels from both ends towards the middle, in place. With a width of 5,
// pixels 0 and 4 change places, then 1 and 3, and 2 stays. Rows are taken as packed, width * 3
// bytes each with no padding.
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

}  // namespace

// Runs the pipeline on the system tick count; the other constructor takes any tick source, and
// every time read in this class goes through it.
FramePipeline::FramePipeline(VideoCoreSettings& settings, const Outputs& outputs)
    : FramePipeline(settings, outputs, std::make_unique<Overlay>(outputs.statistics), GetTickCount) {}

FramePipeline::FramePipeline(VideoCoreSettings& settings, const Outputs& outputs,
                             std::unique_ptr<Overlay> overlay, TickSource ticks)
    : settings_(settings), outputs_(outputs), overlay_(std::move(overlay)), ticks_(std::move(ticks)) {}

// Takes ownership of both. ProcessVideo drops frames until buffers_ is set, and the encoder should
// already be open, since nothing here opens it.
void FramePipeline::StartVideo(std::unique_ptr<PictureBuffers> buffers,
                               std::unique_ptr<H264EncoderWrapper> encoder) {
  buffers_ = std::move(buffers);
  videoEncoder_ = std::move(encoder);
}

void FramePipeline::StopVideo() {
  if (videoEncoder_) {
    videoEncoder_->Close();
    videoEncoder_.reset();
  }
  buffers_.reset();
}

const uint8_t* FramePipeline::SequenceHeader() const {
  return videoEncoder_ ? videoEncoder_->GetSequenceHeader() : nullptr;
}

void FramePipeline::RequestKeyFrame() {
  if (videoEncoder_) {
    videoEncoder_->RequestKeyFrame();
  }
}

// Only creates the holder; the library is loaded when StartAudio opens it. Without this call
// StartAudio returns false.
void FramePipeline::LoadAudioEncoder() { audioEncoder_ = std::make_unique<AudioEncoderHolder>(); }

bool FramePipeline::StartAudio(const AudioFormatSetting& format) {
  // Room for one second of PCM: 2 channels of 16 bits at 44100 Hz give 176400 bytes.
  const int32_t capacity =
      static_cast<int32_t>(format.channels * format.bitsPerSample * format.sampleRate / 8);
  // The packet is built locally and stored only once the encoder has opened, so a failed start
  // does not replace audioPacket_, which ProcessAudio tests before encoding.
  auto packet = std::make_unique<EncodedAudio>();
  packet->data = std::make_unique<uint8_t[]>(static_cast<size_t>(capacity));
  packet->capacity = capacity;
  const AacStreamFormat& stream = settings_.streamFormat.audio;
  if (!audioEncoder_ || !audioEncoder_->Open(format.channels, format.bitsPerSample,
                                             static_cast<int32_t>(format.sampleRate), stream)) {
    return false;
  }
  audioPacket_ = std::move(packet);
  audioClock_ = std::make_unique<AudioFrameClock>(stream.sampleRate, kAacFrameSamples);
  return true;
}

// The holder is kept, so StartAudio can open it again without another LoadAudioEncoder.
void FramePipeline::StopAudio() {
  if (audioEncoder_) {
    audioEncoder_->Close();
  }
  audioPacket_.reset();
}

void FramePipeline::Release() {
  videoEncoder_.reset();
  audioEncoder_.reset();
  buffers_.reset();
}

void FramePipeline::RestartGate(uint32_t intervalMs) {
  gateIntervalMs_ = intervalMs;
  gateTick_ = 0;
}

bool FramePipeline::PassGate(uint32_t now) {
  if (gateTick_ == 0 || now - gateTick_ <= gateIntervalMs_) {
    gateTick_ = now;
    return false;
  }
  int32_t rate = 0;
  if (inputRate_.Count(now, &rate)) {
    outputs_.statistics.inputFrameRate = rate;
  }
  return true;
}

// Counting from now makes the first report of each kind wait a full interval instead of firing on
// the first frame.
void FramePipeline::RestartReports(uint32_t now) {
  lastStatisticsTick_ = now;
  lastSampleTick_ = now;
  lastLevelTick_ = now;
}

// Returns an RGB24 picture that may be modified. A frame already in RGB24 is used in place, so
// later steps write into the driver's own buffer; any other format is converted into
// buffers_->rgb. Null means the picture does not fit or cannot be converted, and the frame is
// dropped.
uint8_t* FramePipeline::WorkingPicture(const VideoFrame& frame, int32_t* length) {
  *length = frame.length;
  if (frame.format == kFormatRGB24) {
    return frame.data;
  }
  FrameRecord& rgb = *buffers_->rgb;
  // A 320x240 frame needs 230400 bytes. The check comes before the conversion, which would
  // otherwise write past the buffer.
  const int32_t rgbLength = frame.width * frame.height * 3;
  if (rgbLength > rgb.capacity) {
    return nullptr;
  }
  rgb.format = kFormatRGB24;
  rgb.width = frame.width;
  rgb.height = frame.height;
  rgb.length = rgbLength;
  if (!ToRGB24(converter_, frame.data, rgb.data.get(), frame.width, frame.height, frame.format)) {
    return nullptr;
  }
  FlipRows(frame.width, frame.height, rgb.data.get());
  *length = rgbLength;
  return rgb.data.get();
}

// Carries one frame from the driver to the screen, the recorder and the sender. The picture is
// changed in place step by step, so the order of the steps decides what the encoder, the snapshot
// and the preview get to see.
void FramePipeline::ProcessVideo(const VideoFrame& frame, int32_t state, ICaptureDriver* driver) {
  if (!buffers_) {
    return;
  }
  const int width = frame.width;
  const int height = frame.height;
  int32_t pictureLength = 0;
  uint8_t* picture = WorkingPicture(frame, &pictureLength);
  // The later steps walk width * height * 3 bytes, so a frame shorter than its stated size must
  // stop here. The product is taken in 64 bits so that it cannot overflow.
  if (picture == nullptr || static_cast<int64_t>(pictureLength) < static_cast<int64_t>(width) * height * 3) {
    return;
  }
  if (settings_.mirror != 0) {
    MirrorRows(picture, width, height);
  }
  if (settings_.upsideDown != 0) {
    FlipRows(width, height, picture);
  }
  // Drawn after mirroring and flipping, so that the overlay itself is not reversed.
  overlay_->ApplyOverlay(picture, width, height, settings_.timeStampOn != 0);

  // This preview mode shows the raw picture and skips the encoder, so neither the encoded frame
  // counts nor the periodic reports advance.
  if (state == State_Preview && settings_.previewMode == 1) {
    // Before the preview draws its controls into the picture.
    RealTimeShotImage::Instance().Update(picture, pictureLength, width, height);
    outputs_.preview.ShowFrame(picture, width, height, pictureLength);
    return;
  }
  // The snapshot is kept even when encoding fails. After KeepForSnapshot the picture pointer may
  // belong to the snapshot, so nothing below uses it.
  const bool coded = Encode(picture, frame);
  KeepForSnapshot(frame, picture, pictureLength);
  if (!coded) {
    return;
  }
  FrameRecord& encoded = *buffers_->encoded;
  // Unsigned subtraction keeps the age right across a wrap of the tick counter. A frame without a
  // capture stamp counts as age 0.
  encoded.ageMs = frame.stamped ? static_cast<int32_t>(ticks_() - frame.captureTick) : 0;
  if (state == State_Preview) {
    ShowEncoded(encoded);
  } else {
    if (settings_.recording != 0) {
      outputs_.recorder.WriteVideo(&encoded);
    }
    const bool taken = outputs_.sender.SendVideo(encoded, outputs_.statistics.inputFrameRate.load()) != -1;
    // Before a quality change closes the encoder that holds the picture.
    ShowEncoded(encoded);
    // A new quality level waits for a frame the sender has accepted; a result of -1 leaves it
    // pending for a later one.
    if (taken) {
      ApplyPendingQuality(driver);
    }
    outputs_.statistics.videoFrames.fetch_add(1, std::memory_order_relaxed);
    outputs_.statistics.totalBytes.fetch_add(encoded.length, std::memory_order_relaxed);
  }
  AfterEncodedFrame();
}

// Avoids a copy by swapping buffers where the owner of the picture is known; data pointer and
// capacity are passed together so that they still match after the swap. If no owner is found or
// the exchange is refused, the pixels are copied instead.
void FramePipeline::KeepForSnapshot(const VideoFrame& frame, uint8_t* picture, int32_t length) {
  // Nothing reads the picture after the encoder: the snapshot keeps the
  // buffer holding it, ours or the driver's, and the one it hands back
  // takes the next picture.
  FrameRecord& rgb = *buffers_->rgb;
  std::unique_ptr<uint8_t[]>* buffer = nullptr;
  int32_t* capacity = nullptr;
  if (picture == rgb.data.get()) {
    buffer = &rgb.data;
    capacity = &rgb.capacity;
  } else if (frame.buffer != nullptr && picture == frame.buffer->get()) {
    buffer = frame.buffer;
    capacity = frame.bufferCapacity;
  }
  RealTimeShotImage& snapshot = RealTimeShotImage::Instance();
  if (buffer == nullptr || !snapshot.Exchange(buffer, capacity, frame.width, frame.height)) {
    snapshot.Update(picture, length, frame.width, frame.height);
  }
}

void FramePipeline::ShowEncoded(const FrameRecord& encoded) {
  // What decoding the access unit gives is the encoder's own reconstruction
  // of it: the preview takes that, where the encoder keeps it, rather than
  // decoding the unit again.
  PlanarView reconstructed;
  if (videoEncoder_ && videoEncoder_->GetReconstructedPlanes(&reconstructed)) {
    outputs_.preview.ShowDecodedPicture(reconstructed, encoded.frameType);
  } else {
    outputs_.preview.ShowEncodedFrame(&encoded);
  }
}

// Converts the RGB24 picture to planar 4:2:0 and encodes it into buffers_->encoded, which the
// preview, recorder and sender then share until the next frame overwrites it.
bool FramePipeline::Encode(const uint8_t* picture, const VideoFrame& frame) {
  FrameRecord& yuv = *buffers_->yuv;
  // Full-size luma plus two quarter-size chroma planes: 320x240 gives 115200 bytes.
  const int32_t yuvLength = frame.width * frame.height * 3 / 2;
  if (yuvLength > yuv.capacity) {
    return false;
  }
  yuv.format = kFormatYV12;
  yuv.width = frame.width;
  yuv.height = frame.height;
  yuv.length = yuvLength;
  if (!ToPlanarYUV(converter_, picture, yuv.data.get(), frame.width, frame.height, kFormatRGB24)) {
    return false;
  }
  FrameRecord& encoded = *buffers_->encoded;
  encoded.format = kFormatH264;
  encoded.width = frame.width;
  encoded.height = frame.height;
  // Cleared first so that a failed encode does not leave the previous frame's length, type and NAL
  // count in the record.
  encoded.length = 0;
  encoded.frameType = 0;
  encoded.nals.nalCount = 0;
  if (!videoEncoder_ ||
      !videoEncoder_->Encode(yuv.data.get(), yuv.length, encoded.data.get(), encoded.capacity,
                             &encoded.length, &encoded.frameType, &encoded.nals)) {
    DebugLog("Encodec() error!");
    return false;
  }
  return true;
}

// Runs between two frames, when no encode is under way. The level is read once into a local, so
// the comparison and the change use the same value. The capture rate is changed along with the
// encoder, which is replaced rather than adjusted.
void FramePipeline::ApplyPendingQuality(ICaptureDriver* driver) {
  const int32_t level = pendingLevel_;
  VideoQuality& quality = settings_.quality;
  if (level == quality.level) {
    return;
  }
  const StreamFormat& stream = settings_.streamFormat;
  ApplyQualityLevel(&quality, level, outputs_.statistics, stream.width, stream.height, stream.frameRate);
  if (driver != nullptr) {
    driver->SetFrameRate(static_cast<uint16_t>(quality.frameRate));
  }
  if (videoEncoder_) {
    videoEncoder_->Close();
    videoEncoder_.reset();
  }
  settings_.videoFormat.frameRate = static_cast<uint16_t>(outputs_.statistics.inputFrameRate.load());
  videoEncoder_ = std::make_unique<H264EncoderWrapper>();
  if (videoEncoder_->Open(settings_.videoFormat.width, settings_.videoFormat.height, quality.frameRate,
                          quality)) {
    // Another level gives another SPS: a reconnect must announce this
    // encoder's, not the one StartPublish handed over.
    outputs_.sender.SetSequenceHeader(videoEncoder_->GetSequenceHeader());
  }
}

// Runs for previewed and published frames alike, once the encoded record is filled, because the
// video rate is computed from its length. A rate is stored only when the counter says it has a new
// one.
void FramePipeline::AfterEncodedFrame() {
  const uint32_t now = ticks_();
  MediaStatistics& statistics = outputs_.statistics;
  int32_t rate = 0;
  if (videoRate_.Add(now, buffers_->encoded->length, &rate)) {
    statistics.videoRate = rate;
  }
  if (now - lastStatisticsTick_ >= kStatisticsIntervalMs) {
    outputs_.events.OnNotify(EventStatistics, 0, reinterpret_cast<intptr_t>(statistics.PublishRecord()), 0);
    lastStatisticsTick_ = now;
  }
  if (now - lastSampleTick_ >= kSampleIntervalMs) {
    PublishTestSample sample{};
    // sendRate covers both streams, so taking away the audio share leaves the video.
    sample.videoSendRate = statistics.sendRate - statistics.audioRate;
    sample.audioRate = statistics.audioRate;
    sample.inputFrameRate = static_cast<int16_t>(statistics.inputFrameRate);
    // The double divisor keeps the fraction: a bitRate of 480 gives 1.5.
    sample.targetRatio = static_cast<float>(settings_.quality.bitRate / 320.0);
    AppendTestSample(sample);
    lastSampleTick_ = now;
  }
}

// Needs audioPacket_ to be set and filled, which ProcessAudio ensures.
void FramePipeline::SendAudioPacket() {
  EncodedAudio& packet = *audioPacket_;
  if (settings_.recording != 0) {
    outputs_.recorder.WriteAudio(&packet);
  }
  outputs_.sender.SendAudio(packet);
  outputs_.statistics.audioFrames.fetch_add(1, std::memory_order_relaxed);
  outputs_.statistics.totalBytes.fetch_add(packet.length, std::memory_order_relaxed);
}

void FramePipeline::ProcessAudio(const AudioBlock* block, int32_t state) {
  // Set before any check, so audio counts as seen even outside publishing or with an empty block.
  outputs_.statistics.audioSeen = true;
  if (!audioEncoder_ || state != State_Publish || block == nullptr || block->data == nullptr ||
      block->length == 0 || !audioPacket_) {
    return;
  }
  const uint32_t now = ticks_();
  // Limits the level meter to one update per 180 ms, however short the blocks are.
  if (now - lastLevelTick_ >= kLevelIntervalMs) {
    outputs_.preview.SetAudioLevel(WaveProcess::Instance().Level(block->data, block->length));
    lastLevelTick_ = now;
  }
  EncodedAudio& packet = *audioPacket_;
  packet.reserved = block->reserved;
  packet.channels = block->channels;
  packet.bitsPerSample = block->bitsPerSample;
  packet.sampleRate = block->sampleRate;
  packet.reserved2 = block->reserved2;
  int32_t encodedBytes = 0;
  // A chosen stream above 22 050 Hz makes more than one frame of a block.
  for (bool encoded =
           audioEncoder_->IsOpen() && audioEncoder_->Encode(block->data, block->length, packet.data.get(),
                                                            packet.capacity, &packet.length);
       encoded; encoded = audioEncoder_->TakeFrame(packet.data.get(), packet.capacity, &packet.length)) {
    // Each frame is sent before TakeFrame reuses the same packet buffer. Stamp is asked once per
    // frame, so frames from one block can carry different ages although now is the same.
    packet.ageMs = static_cast<int32_t>(now - audioClock_->Stamp(now));
    SendAudioPacket();
    encodedBytes += packet.length;
  }
  int32_t rate = 0;
  // Bytes are summed over the whole block and added once. A block that yields no frame still adds
  // 0, so the measured rate can fall.
  if (audioRate_.Add(now, encodedBytes, &rate)) {
    outputs_.statistics.audioRate = rate;
  }
}
