// SPDX-License-Identifier: GPL-2.0-or-later
// The engine against the test services' PulseAudio daemon: its test
// microphone (a remap of the null sink's monitor) listed and captured
// while a tone plays into the sink.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "block_recorder.h"
#include "engine_library.h"
#include "pulse_tone_player.h"

namespace {

using namespace std::chrono_literals;

// Runs the engine against a live PulseAudio daemon through its public interface. SetUp requires
// the service variables and fails, rather than skips, when they are absent; a fatal failure there
// also keeps the test body from running. The tests then list devices, select one by identifier,
// and capture from it while a player feeds the sink, judging the recorded blocks by size, pitch,
// loudness and pace.
class EngineWithServer : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(ServiceVariable("PULSE_SERVER").empty()) << "start the test services first";
    ASSERT_EQ(ServiceVariable("KAVO_PULSE_MIC"), "kavo_test_mic");
    ASSERT_FALSE(ServiceVariable("KAVO_PULSE_SINK").empty());
    ASSERT_NE(library_.Engine(), nullptr);
    devices_ = library_.Engine()->GetDeviceManager();
  }

  std::vector<CollectedDevices::Device> List() {
    CollectedDevices list;
    devices_->ListDevices(&list);
    return list.devices;
  }

  EngineLibrary library_;
  IAudioDeviceManager* devices_ = nullptr;
};

TEST_F(EngineWithServer, ListsTheTestMicrophoneWithAStableIdAndNoMonitors) {
  const std::vector<CollectedDevices::Device> first = List();
  // Points into first, which therefore must stay unchanged until the checks below are done.
  const CollectedDevices::Device* microphone = nullptr;
  for (const CollectedDevices::Device& device : first) {
    EXPECT_EQ(device.sourceName.find(u".monitor"), std::u16string::npos) << "a monitor is listed";
    if (device.sourceName == u"kavo_test_mic") {
      microphone = &device;
    }
  }
  ASSERT_NE(microphone, nullptr);
  EXPECT_EQ(microphone->name, u"KavoTestMicrophone");
  EXPECT_EQ(0, memcmp(microphone->id, kTestMicrophoneId, 16));

  // Compared index by index, so this relies on the same order in both listings as well as on equal
  // identifiers.
  const std::vector<CollectedDevices::Device> second = List();
  ASSERT_EQ(second.size(), first.size());
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(0, memcmp(first[i].id, second[i].id, 16));
  }
}

struct CaptureCase {
  const char* name;
  const uint8_t* id;
};

constexpr uint8_t kDefaultSource[16] = {};

// WithParamInterface adds the parameter to a fixture that already derives from testing::Test.
class EngineCapture : public EngineWithServer, public testing::WithParamInterface<CaptureCase> {};

TEST_P(EngineCapture, DeliversSteadyFullBlocksOfWhatTheSinkPlays) {
  PulseTonePlayer player(ServiceVariable("KAVO_PULSE_SINK"));
  ASSERT_TRUE(player.Playing()) << player.Error();

  // Neither 0 nor -1, so a SelectDevice that leaves the result alone cannot pass.
  AudioDeviceResult result{-7};
  devices_->Reset(0);
  devices_->SelectDevice(&result, GetParam().id);
  ASSERT_EQ(result.code, 0);
  IAudioCapturer* capturer = library_.Engine()->GetCapturer();
  BlockRecorder recorder;
  capturer->SetNotify(&recorder);
  capturer->Prepare(1);
  ASSERT_TRUE(capturer->StartCapture());
  // Skip the first blocks: the stream may start before the tone reaches it.
  const bool arrived = recorder.WaitForBlocks(30, 10s);
  // Released before the assertion: a failed wait returns from the test at once, and the capture
  // thread must not go on calling the local recorder.
  capturer->Release();
  ASSERT_TRUE(arrived);

  const std::vector<BlockRecorder::Block> blocks = recorder.Blocks();
  for (const BlockRecorder::Block& block : blocks) {
    ASSERT_EQ(block.bytes.size(), 8192u);
  }
  // With 30 blocks awaited, dropping 10 leaves at least 20 to measure.
  const std::vector<BlockRecorder::Block> late(blocks.begin() + 10, blocks.end());
  const std::vector<int16_t> samples = FirstChannel(late);
  // Half the played amplitude leaves room for volume changes on the way and still tells the tone
  // from silence.
  EXPECT_GT(PeakOf(samples), PulseTonePlayer::kAmplitude / 2) << "the tone is not heard";
  EXPECT_NEAR(FrequencyOf(samples, 44100), PulseTonePlayer::kToneHz, 20);
  // 46.4 ms a block on average; the server's clock is only loosely kept.
  const auto span = std::chrono::duration<double, std::milli>(late.back().arrival - late.front().arrival);
  // 20 blocks have 19 gaps between them; at 46.4 ms each the span is about 882 ms.
  const double averageMs = span.count() / static_cast<double>(late.size() - 1);
  EXPECT_GT(averageMs, 30.0);
  EXPECT_LT(averageMs, 70.0);
}

INSTANTIATE_TEST_SUITE_P(Sources, EngineCapture,
                         testing::Values(CaptureCase{"TestMicrophone", kTestMicrophoneId},
                                         CaptureCase{"ServerDefault", kDefaultSource}),
                         [](const testing::TestParamInfo<CaptureCase>& info) { return info.param.name; });

TEST_F(EngineWithServer, RefusesAnIdentifierNoSourceHas) {
  const uint8_t unknown[16] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  // Starts as success, so the -1 must come from the call.
  AudioDeviceResult result{0};
  devices_->SelectDevice(&result, unknown);
  EXPECT_EQ(result.code, -1);
  IAudioCapturer* capturer = library_.Engine()->GetCapturer();
  // The failed selection is remembered: capture refuses to start instead of falling back to the
  // default source.
  EXPECT_FALSE(capturer->StartCapture());
  capturer->Release();
}

}  // namespace
