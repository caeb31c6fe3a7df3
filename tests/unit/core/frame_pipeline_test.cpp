// SPDX-License-Identifier: GPL-2.0-or-later
// The frame pipeline between fakes of the send queue, the recorder and the
// preview, with the real converter, overlay and H.264 encoder and a clock
// the test moves: no display and no server.
#include "core/frame_pipeline.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/format_codes.h"
#include "imaging/jpeg_decodec.h"
#include "imaging/real_time_shot_image.h"
#include "kavo/events.h"
#include "media/sequence_header_record.h"
#include "runtime/debug_log.h"

namespace {

// Feeds desktop frames to a FramePipeline one at a time and watches what comes out through fakes.
// The sender, recorder and preview append to one shared log, so the order of calls across them can
// be compared as a single list. The fixture opens the encoder, hands it over and fills the screen;
// the tests then change settings_, the sender's answer or now_ between frames, and the pipeline
// follows. Snapshots are read back through the RealTimeShotImage singleton, which is shared by the
// whole process.
constexpr int kWidth = 320;
constexpr int kHeight = 240;
// In memory order: blue, green, red. The halves differ in every channel, so a flipped picture or
// swapped channels show.
constexpr uint8_t kTopColour[3] = {40, 80, 160};
constexpr uint8_t kBottomColour[3] = {200, 20, 90};

// Numbers copied out of the frame record, so the tests can look at them after the call has ended.
struct SentVideo {
  int32_t frameType;
  int32_t length;
  int32_t inputFrameRate;
};

class FakeSender : public IMediaSender {
 public:
  explicit FakeSender(std::vector<std::string>& log) : log_(log) {}
  int32_t SendVideo(const FrameRecord& frame, int32_t inputFrameRate) override {
    // Logged and kept whatever the answer is: a frame the queue refuses still counts in sent.
    log_.push_back("send");
    sent.push_back({frame.frameType, frame.length, inputFrameRate});
    return answer;
  }
  bool SendAudio(const EncodedAudio&) override { return true; }
  void SetSequenceHeader(const uint8_t* record) override {
    int32_t length = 0;
    const uint8_t* body = AvcSequenceHeaderBody(record, &length);
    // The body is copied, so it stays comparable after the encoder is reopened; a record without a
    // body leaves the vector empty.
    sequenceHeader = body != nullptr ? std::vector<uint8_t>(body, body + length) : std::vector<uint8_t>{};
  }

  // What SendVideo returns: 1 for a frame taken, -1 for one the queue did not take. Tests change
  // it between frames.
  int32_t answer = 1;
  std::vector<SentVideo> sent;
  std::vector<uint8_t> sequenceHeader;  // the last one handed over

 private:
  std::vector<std::string>& log_;
};

class FakeRecorder : public IMediaRecorder {
 public:
  explicit FakeRecorder(std::vector<std::string>& log) : log_(log) {}
  bool WriteVideo(const FrameRecord* frame) override {
    log_.push_back("record");
    lengths.push_back(frame->length);
    return true;
  }
  bool WriteAudio(const EncodedAudio*) override { return true; }

  std::vector<int32_t> lengths;

 private:
  std::vector<std::string>& log_;
};

class FakePreview : public IFramePreview {
 public:
  explicit FakePreview(std::vector<std::string>& log) : log_(log) {}
  bool ShowFrame(uint8_t* pixels, int32_t width, int32_t height, int32_t length) override {
    log_.push_back("show");
    picture.assign(pixels, pixels + length);
    // Three bytes a pixel without row padding, 230400 for 320 x 240; Shown() computes its offsets
    // on this.
    EXPECT_EQ(width * height * 3, length);
    return true;
  }
  // The encoder's reconstruction is shown; decoding the unit again is the
  // way for an encoder without one.
  bool ShowEncodedFrame(const FrameRecord* frame) override {
    // No expected log contains these strings, so a pipeline that takes this way fails the
    // comparison.
    log_.push_back(frame->frameType != 0 ? "decode key" : "decode inter");
    return true;
  }
  bool ShowDecodedPicture(const PlanarView& picture, int32_t frameType) override {
    log_.push_back(frameType != 0 ? "show key" : "show inter");
    EXPECT_GT(picture.width, 0);
    EXPECT_GT(picture.height, 0);
    return true;
  }
  void SetAudioLevel(int32_t) override {}

  std::vector<uint8_t> picture;

 private:
  std::vector<std::string>& log_;
};

class FakeEvents : public CStreamNotify {
 public:
  void OnNotify(int32_t type, int32_t a, intptr_t b, intptr_t) override {
    // A failed ASSERT returns from the method, so b is read as statistics only for the event that
    // carries them. The struct is copied because only a pointer arrives.
    ASSERT_EQ(type, EventStatistics);
    ASSERT_EQ(a, 0);
    statistics.push_back(*reinterpret_cast<const VideoStatistics*>(b));
  }
  void OnStreamData(int32_t, const void*, void*, int32_t, uint8_t*) override {}

  std::vector<VideoStatistics> statistics;
};

void Quiet(const char*) {}

class FramePipelineTest : public ::testing::Test {
 protected:
  // The pipeline works on the fixture's own settings, fakes and statistics, and the clock reads
  // now_ anew at each call, so a test steers it by changing members.
  FramePipelineTest()
      : pipeline_(settings_, {sender_, recorder_, preview_, statistics_, events_},
                  std::make_unique<Overlay>(statistics_, nullptr), [this] { return now_; }) {
    SetLogSink(&Quiet);
    // With the requested level equal to the one set, the first frame sent has no quality change to
    // apply.
    pipeline_.RequestQualityLevel(settings_.quality.level);
    EXPECT_TRUE(pipeline_.overlay().LoadLogo(205, 204, 128));
    // The encoder is opened first and then moved: from StartVideo on the pipeline owns it.
    auto encoder = std::make_unique<H264EncoderWrapper>();
    EXPECT_TRUE(encoder->Open(kWidth, kHeight, settings_.quality.frameRate, settings_.quality));
    pipeline_.StartVideo(PictureBuffers::Allocate(settings_.videoFormat), std::move(encoder));
    // A desktop frame, 32-bit and bottom row first: its first rows in
    // memory are the bottom of the picture.
    screen_.resize(static_cast<size_t>(kWidth) * kHeight * 4);
    // The first 120 rows in memory get the bottom colour, and the top colour starts at byte 120 *
    // 320 * 4 = 153600. The fourth byte of each pixel stays 0.
    for (int y = 0; y < kHeight; ++y) {
      const uint8_t* colour = y < kHeight / 2 ? kBottomColour : kTopColour;
      for (int x = 0; x < kWidth; ++x) {
        memcpy(&screen_[(static_cast<size_t>(y) * kWidth + x) * 4], colour, 3);
      }
    }
    frame_.format = kFormatRGB32;
    frame_.width = kWidth;
    frame_.height = kHeight;
    // The frame only points into screen_: rewriting the bytes changes the next picture, while
    // resizing the vector would leave this pointer dangling.
    frame_.data = screen_.data();
    frame_.length = frame_.capacity = static_cast<int32_t>(screen_.size());
  }
  ~FramePipelineTest() override {
    // Released while the fakes and the settings are still alive, before any member is destroyed.
    pipeline_.Release();
    SetLogSink(nullptr);
  }

  void Process(int32_t state) { pipeline_.ProcessVideo(frame_, state, nullptr); }
  const uint8_t* Shown(int x, int y) const {
    // Row 0 is the top of the shown picture. Pixel (10, 230) is at byte (230 * 320 + 10) * 3 =
    // 220830.
    return &preview_.picture[(static_cast<size_t>(y) * kWidth + x) * 3];
  }

  VideoCoreSettings settings_;
  MediaStatistics statistics_;
  std::vector<std::string> log_;
  FakeSender sender_{log_};
  FakeRecorder recorder_{log_};
  FakePreview preview_{log_};
  FakeEvents events_;
  uint32_t now_ = 10000;
  // Declared after everything it is given: members are built in this order and destroyed in
  // reverse, so the pipeline never outlives the log, the fakes or the clock value.
  FramePipeline pipeline_;
  std::vector<uint8_t> screen_;
  VideoFrame frame_;
};

TEST_F(FramePipelineTest, RawPreviewShowsTheConvertedPictureTopRowFirstWithTheLogo) {
  Process(State_Preview);
  // A single entry: the raw preview neither records nor sends.
  ASSERT_EQ(log_, std::vector<std::string>{"show"});
  EXPECT_EQ(0, memcmp(Shown(10, 10), kTopColour, 3));
  EXPECT_EQ(0, memcmp(Shown(10, kHeight - 10), kBottomColour, 3));
  EXPECT_EQ(0, memcmp(Shown(200, kHeight - 1), kBottomColour, 3)) << "left of the logo";
  // The area right of and below the logo's corner has 115 x 36 = 4140 pixels. Counting the changed
  // ones proves the blending without tying the test to the logo's exact shape.
  int marked = 0;
  for (int y = 204; y < kHeight; ++y) {
    for (int x = 205; x < kWidth; ++x) {
      marked += memcmp(Shown(x, y), kBottomColour, 3) != 0;
    }
  }
  EXPECT_GT(marked, 100) << "the logo is blended in";
  EXPECT_TRUE(sender_.sent.empty());
}

TEST_F(FramePipelineTest, EncodedFrameIsRecordedThenSentThenShownAndCounted) {
  // The settings are read for each frame, so switching recording on or off needs no restart.
  settings_.recording = 1;
  Process(State_Publish);
  Process(State_Publish);
  const std::vector<std::string> expected = {"record", "send", "show key", "record", "send", "show inter"};
  EXPECT_EQ(log_, expected);
  ASSERT_EQ(sender_.sent.size(), 2u);
  EXPECT_EQ(sender_.sent[0].frameType, 1);
  EXPECT_EQ(sender_.sent[1].frameType, 0);
  // Equal lengths show that the recorder and the queue get the same encoded unit.
  EXPECT_EQ(recorder_.lengths, (std::vector<int32_t>{sender_.sent[0].length, sender_.sent[1].length}));
  EXPECT_EQ(statistics_.videoFrames.load(), 2);
  // Each unit counts once, although it was both recorded and sent.
  EXPECT_EQ(statistics_.totalBytes.load(), sender_.sent[0].length + sender_.sent[1].length);

  // Not recording, and the encoded preview before publishing: shown only.
  log_.clear();
  settings_.recording = 0;
  // In this mode State_Preview encodes as well, with the same encoder, so the fourth picture is an
  // inter frame; it is shown but not sent.
  settings_.previewMode = 2;
  Process(State_Publish);
  Process(State_Preview);
  EXPECT_EQ(log_, (std::vector<std::string>{"send", "show inter", "show inter"}));
}

// The centre of the snapshot's upper half, blue, green, red.
std::array<int, 3> SnapshotUpperColour() {
  std::vector<uint8_t> jpeg(64 * 1024);
  int32_t written = 0;
  EXPECT_TRUE(
      RealTimeShotImage::Instance().GetShotImage(jpeg.data(), static_cast<uint32_t>(jpeg.size()), &written));
  std::vector<uint8_t> bgr(kWidth * kHeight * 3);
  // Width and height go in as the room in bgr and come back as the snapshot's size, half of the
  // picture each way.
  int32_t length = 0, width = kWidth, height = kHeight;
  JpegDecodec decoder;
  EXPECT_TRUE(decoder.Decode(jpeg.data(), written, bgr.data(), &length, &width, &height));
  EXPECT_EQ(width, kWidth / 2);
  // For 160 x 120 this is pixel (80, 30), well inside the upper half, so a snapshot stored upside
  // down gives the other colour.
  const uint8_t* p = &bgr[(static_cast<size_t>(height / 4) * width + width / 2) * 3];
  return {p[0], p[1], p[2]};
}

void ExpectNear(const std::array<int, 3>& seen, const uint8_t* colour) {
  for (int c = 0; c < 3; ++c) {
    // JPEG coding and the colour conversion shift the values a little; the two test colours are
    // much further apart than 12.
    EXPECT_NEAR(seen[c], colour[c], 12) << "channel " << c;
  }
}

// The snapshot keeps the buffer the picture is in and hands back another:
// the next picture must not write into the one kept.
TEST_F(FramePipelineTest, TheSnapshotIsTheLastPictureEncodedAndTheNextOneLeavesItAlone) {
  Process(State_Publish);  // converted into the pipeline's own buffer
  ExpectNear(SnapshotUpperColour(), kTopColour);
  // Now both halves have the bottom colour, so the upper half changes only if the snapshot follows
  // the new picture.
  for (size_t i = 0; i < screen_.size(); i += 4) {
    memcpy(&screen_[i], kBottomColour, 3);
  }
  Process(State_Publish);
  ExpectNear(SnapshotUpperColour(), kBottomColour);

  // A driver's 24-bit picture, top row first, in a buffer it lets go.
  const int32_t bytes = kWidth * kHeight * 3;
  int32_t capacity = bytes;
  std::unique_ptr<uint8_t[]> driverBuffer(new uint8_t[bytes]);
  VideoFrame driverFrame = frame_;
  driverFrame.format = kFormatRGB24;
  // Pointers to the owner and its capacity let the pipeline keep this buffer and put another in
  // its place.
  driverFrame.buffer = &driverBuffer;
  driverFrame.bufferCapacity = &capacity;
  // Neighbouring rounds differ in colour, so a snapshot left over from the round before is
  // noticed.
  for (const uint8_t* colour : {kTopColour, kBottomColour, kTopColour}) {
    for (int32_t i = 0; i < bytes; i += 3) {
      memcpy(&driverBuffer[i], colour, 3);
    }
    const uint8_t* filled = driverBuffer.get();
    // Set again each round, because the previous round replaced the buffer.
    driverFrame.data = driverBuffer.get();
    driverFrame.length = driverFrame.capacity = bytes;
    pipeline_.ProcessVideo(driverFrame, State_Publish, nullptr);
    ExpectNear(SnapshotUpperColour(), colour);
    EXPECT_NE(driverBuffer.get(), filled) << "the snapshot keeps the filled buffer";
    // The next round writes a whole picture into whatever came back, so it must be large enough.
    EXPECT_GE(capacity, bytes);
  }
}

TEST_F(FramePipelineTest, QualityChangeReopensTheEncoderAtTheNextFrameTheQueueTakes) {
  Process(State_Publish);
  pipeline_.RequestQualityLevel(3);
  sender_.answer = -1;
  Process(State_Publish);
  EXPECT_EQ(settings_.quality.level, 2) << "a frame the queue did not take applies nothing";
  sender_.answer = 1;
  Process(State_Publish);
  EXPECT_EQ(settings_.quality.level, 3);
  EXPECT_EQ(settings_.quality.bitRate, 160);
  EXPECT_EQ(settings_.quality.frameRate, 15);
  EXPECT_EQ(statistics_.qualityBitRate.load(), 160);
  EXPECT_EQ(statistics_.qualityFrameRate.load(), 15);
  Process(State_Publish);
  Process(State_Publish);
  ASSERT_EQ(sender_.sent.size(), 5u);
  // The third frame is taken and applies the change, but it was encoded before that and is still
  // an inter frame. The reopened encoder's key frame is the fourth.
  const int32_t types[] = {1, 0, 0, 1, 0};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(sender_.sent[i].frameType, types[i]) << "frame " << i;
  }
}

TEST_F(FramePipelineTest, TheReopenedEncodersSequenceHeaderIsHandedToTheQueueForItsNextConnect) {
  int32_t length = 0;
  const uint8_t* body = AvcSequenceHeaderBody(pipeline_.SequenceHeader(), &length);
  ASSERT_NE(body, nullptr);
  // Copied before the quality change, since the reopen puts a different header in its place.
  const std::vector<uint8_t> before(body, body + length);
  Process(State_Publish);
  pipeline_.RequestQualityLevel(3);
  Process(State_Publish);
  body = AvcSequenceHeaderBody(pipeline_.SequenceHeader(), &length);
  ASSERT_NE(body, nullptr);
  const std::vector<uint8_t> after(body, body + length);
  // Were both headers equal, the comparison below could not tell the new one from the old.
  ASSERT_NE(after, before) << "another level, another SPS";
  EXPECT_EQ(sender_.sequenceHeader, after);
}

TEST_F(FramePipelineTest, StatisticsEventsCarryTheCountsAndTheRatesOfTheClosedWindows) {
  pipeline_.RestartGate(60);
  pipeline_.RestartReports(now_);
  EXPECT_FALSE(pipeline_.PassGate(now_)) << "the first frame after a restart";
  EXPECT_FALSE(pipeline_.PassGate(now_ + 50)) << "too soon after the one before";
  // The loop therefore starts 150 ms after the restart: frame 30 comes at 3050 ms, frame 31 at
  // 3150 ms and frame 60 at 6050 ms.
  now_ += 50;
  // One frame every 100 ms from 150 ms on: events with the 30th and the
  // 60th frame (3 s apart), the rate windows closing with the 31st.
  for (int i = 0; i < 60; ++i) {
    now_ += 100;
    ASSERT_TRUE(pipeline_.PassGate(now_));
    Process(State_Publish);
  }
  ASSERT_EQ(events_.statistics.size(), 2u);
  int32_t firstWindowBytes = 0;
  int32_t allBytes = 0;
  for (size_t i = 0; i < sender_.sent.size(); ++i) {
    // Indices 0 to 30 are the 31 frames of the first window; the frame that closes it still counts
    // in it.
    firstWindowBytes += i <= 30 ? sender_.sent[i].length : 0;
    allBytes += sender_.sent[i].length;
  }
  EXPECT_EQ(events_.statistics[0].videoFrames, 30);
  EXPECT_EQ(events_.statistics[0].inputFrameRate, 0);
  EXPECT_EQ(events_.statistics[0].videoRate, 0);
  const VideoStatistics& reported = events_.statistics[1];
  EXPECT_EQ(reported.videoFrames, 60);
  EXPECT_EQ(reported.totalBytes, allBytes);
  EXPECT_EQ(reported.inputFrameRate, 10);
  // Bits over three seconds in units of 1024, rounded to the nearest: 37500 bytes give 97.66,
  // reported as 98. The second event carries the rate of the window already closed, not of the one
  // still running.
  EXPECT_EQ(reported.videoRate, static_cast<int32_t>(firstWindowBytes * 8 / 3.0 / 1024.0 + 0.5));
  // The queue is told the input rate from its first measurement on.
  EXPECT_EQ(sender_.sent[29].inputFrameRate, 0);
  EXPECT_EQ(sender_.sent[30].inputFrameRate, 10);
}

}  // namespace
