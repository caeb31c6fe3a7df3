// SPDX-License-Identifier: GPL-2.0-or-later
// The video core's settings and its publish test report, without any
// capture: nothing here needs a display or a server.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/new_video_instance.h"
#include "core/publish_test_report.h"
#include "core/quality_table.h"
#include "media/media_statistics.h"
#include "runtime/debug_log.h"

namespace {

// Settings, quality levels and the publish test report are checked through the core's own calls,
// with the log silenced for the length of each test. Most tests build a fresh NewVideoInstance or
// quality record, so they do not depend on each other. The report test is different: its samples
// go into a list that outlives it, which is why it has to stay at the end.
void Quiet(const char*) {}

class CoreSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogSink(&Quiet); }
  void TearDown() override { SetLogSink(nullptr); }
};

TEST_F(CoreSettingsTest, Defaults) {
  NewVideoInstance core;
  const VideoCoreSettings& s = core.Settings();
  EXPECT_EQ(s.videoFormat.format, 24);
  EXPECT_EQ(s.videoFormat.frameRate, 10);
  EXPECT_EQ(s.videoFormat.width, 320);
  EXPECT_EQ(s.videoFormat.height, 240);
  EXPECT_EQ(s.audioFormat.channels, 2);
  EXPECT_EQ(s.audioFormat.sampleRate, 44100u);
  EXPECT_EQ(s.server.port, 1935);
  EXPECT_EQ(s.timeStampOn, 1);
  EXPECT_EQ(s.cursorHighlight, -1);
  EXPECT_EQ(s.previewMode, 1);
  EXPECT_EQ(core.GetState(), 0);
}

// Only 3 is replaced; 5 is stored as given, so the setter does not clamp to a range.
TEST_F(CoreSettingsTest, PreviewModeThreeIsStoredAsTwo) {
  NewVideoInstance core;
  const struct { int32_t given, stored; } cases[] = {{3, 2}, {5, 5}, {1, 1}, {0, 0}};
  for (const auto& c : cases) {
    core.SetPreviewMode(c.given);
    EXPECT_EQ(core.Settings().previewMode, c.stored) << c.given;
  }
}

TEST_F(CoreSettingsTest, RefusedServerKeepsTheOldOne) {
  NewVideoInstance core;
  RtmpServerSettings server = {};
  const std::u16string good = u"rtmp://example.org/live/a";
  std::copy(good.begin(), good.end(), server.url);
  ASSERT_TRUE(core.SetRTMPServer(&server));
  RtmpServerSettings shorter = {};
  // This URL is refused for its nine characters, and neither it nor the null pointer may disturb
  // the stored one.
  const std::u16string nine = u"rtmp://ab";
  std::copy(nine.begin(), nine.end(), shorter.url);
  EXPECT_FALSE(core.SetRTMPServer(&shorter));
  EXPECT_FALSE(core.SetRTMPServer(nullptr));
  EXPECT_EQ(std::u16string(core.Settings().server.url), good);
  // A URL that fills its field is kept terminated.
  RtmpServerSettings full;
  // The field is filled with no terminator at all, so the last element of the stored copy must
  // have been overwritten with zero.
  std::fill(std::begin(full.url), std::end(full.url), u'a');
  EXPECT_TRUE(core.SetRTMPServer(&full));
  EXPECT_EQ(core.Settings().server.url[4095], u'\0');
}

// The unknown levels 7 and -1 get the rates of level 2, yet the record keeps the number that was
// asked for. The statistics must receive the same two rates as the record.
TEST_F(CoreSettingsTest, QualityTable) {
  const struct {
    int32_t level, bitRate, frameRate;
  } table[] = {{0, 54, 10}, {1, 108, 10}, {2, 100, 10}, {3, 160, 15}, {7, 100, 10}, {-1, 100, 10}};
  for (const auto& row : table) {
    VideoQuality quality = {10, 0, 0, 0};
    MediaStatistics statistics;
    ApplyQualityLevel(&quality, row.level, statistics);
    EXPECT_EQ(quality.level, row.level);
    EXPECT_EQ(quality.bitRate, row.bitRate) << row.level;
    EXPECT_EQ(quality.frameRate, row.frameRate) << row.level;
    EXPECT_EQ(statistics.qualityBitRate.load(), row.bitRate);
    EXPECT_EQ(statistics.qualityFrameRate.load(), row.frameRate);
  }
}

// The last test of this program: it fills the process-wide sample list.
TEST_F(CoreSettingsTest, TestReportCopiesAtMostThreeHundredSamples) {
  FillTestReportStart(u"rtmp://host/app/key", 100, 10);
  for (int i = 0; i < 450; ++i) {
    AppendTestSample({i, 24, 10, 0, 100 / 320.0f});
  }
  // There is room for 1000 samples, so the limit of 300 comes from the report and not from this
  // buffer.
  std::vector<PublishTestSample> samples(1000);
  PublishTestReport report;
  int32_t count = 0;
  ASSERT_TRUE(CopyTestReport(&report, samples.data(), 1000, &count));
  EXPECT_EQ(count, 300);
  EXPECT_EQ(report.sampleCount, 300);
  EXPECT_EQ(report.five, 5);
  // Sample 299 carries 299, which means the first 300 samples are kept; keeping the latest would
  // put 449 here.
  EXPECT_EQ(samples[299].videoSendRate, 299);
  EXPECT_EQ(report.bitRate, 100);
  EXPECT_EQ(report.sixtyFour, 64);
  EXPECT_EQ(report.frameRate, 10);
  EXPECT_EQ(std::string(report.url), "rtmp://host/app/key");
  EXPECT_EQ(std::string(report.testName).rfind("kavo_video_test_out_", 0), 0u);
  EXPECT_EQ(strlen(report.startTime), 14u);
  // A smaller buffer limits the copy to its own size, and the earlier copy has not used up the
  // samples.
  ASSERT_TRUE(CopyTestReport(&report, samples.data(), 7, &count));
  EXPECT_EQ(count, 7);
}

}  // namespace
