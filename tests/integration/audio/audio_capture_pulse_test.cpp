// SPDX-License-Identifier: GPL-2.0-or-later
// The module's audio side against the test services' PulseAudio daemon:
// the microphone list a host sees, and the driver capturing the test
// microphone while a tone plays into the null sink.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "audio_test_support.h"
#include "capture/audio_device_list.h"
#include "capture/audio_in_driver.h"
#include "capture/audio_interface.h"
#include "capture/wave_process.h"
#include "pulse_tone_player.h"

namespace {

using namespace std::chrono_literals;

// Points the process-wide audio interface at the real engine library and checks the module's
// capture path from both ends. One test asks for the device list and looks for the test microphone
// by name and id; the other opens that microphone by the same id and examines the blocks the
// driver hands to its notify object. Unloading before the directory is set and again after each
// test keeps an engine loaded by one test from carrying over to the next.
class ModuleAudioWithServer : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(ServiceVariable("PULSE_SERVER").empty()) << "start the test services first";
    ASSERT_FALSE(ServiceVariable("KAVO_PULSE_SINK").empty());
    IAudioInterface::Instance().Unload();
    IAudioInterface::Instance().SetLibraryDirectory(RealEngineDirectory());
  }
  void TearDown() override { IAudioInterface::Instance().Unload(); }
};

TEST_F(ModuleAudioWithServer, ListsTheTestMicrophoneForTheHost) {
  std::vector<AudioDeviceRecord> records(8);
  const int32_t count = QueryAudioDeviceList(records.data(), static_cast<int32_t>(records.size()));
  ASSERT_GE(count, 1);
  const AudioDeviceRecord* microphone = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    if (std::u16string(records[static_cast<size_t>(i)].name) == u"KavoTestMicrophone") {
      microphone = &records[static_cast<size_t>(i)];
    }
  }
  ASSERT_NE(microphone, nullptr);
  EXPECT_EQ(0, memcmp(microphone->deviceId, kTestMicrophoneId, 16));
}

TEST_F(ModuleAudioWithServer, DriverDeliversTheToneFromTheTestMicrophone) {
  PulseTonePlayer player(ServiceVariable("KAVO_PULSE_SINK"));
  ASSERT_TRUE(player.Playing()) << player.Error();
  // Declared before the driver, so it is destroyed after it: the driver is given a bare pointer to
  // this object.
  FakeStreamNotify notify;
  AudioInDriver driver;
  driver.SetNotify(&notify);
  driver.SetFormat(2, 16, 44100);
  ASSERT_TRUE(driver.OpenDevice(kTestMicrophoneId));
  ASSERT_TRUE(driver.Start());
  // The result is kept and asserted only after Stop and Close, so a timeout still shuts the device
  // down.
  const bool arrived = notify.WaitFor(20, 10s);
  driver.Stop();
  driver.Close();
  ASSERT_TRUE(arrived);

  const std::vector<FakeStreamNotify::Delivery> deliveries = notify.Deliveries();
  int32_t loudest = 0;
  for (const FakeStreamNotify::Delivery& delivery : deliveries) {
    EXPECT_EQ(delivery.type, 16);
    // 16-bit stereo at 44100 Hz is 176400 bytes a second, so 8192 bytes hold 2048 frames, about 46
    // ms.
    EXPECT_EQ(delivery.block.length, 8192);
    EXPECT_EQ(delivery.block.length2, 8192);
    EXPECT_EQ(delivery.block.sampleRate, 44100);
    // The maximum over the blocks counts, so quiet ones before the tone arrives do no harm.
    loudest = std::max(loudest, WaveProcess::Instance().Level(delivery.bytes.data(), delivery.block.length));
  }
  // Silence is 11; the tone's peak of 12000 gives 15.
  EXPECT_GE(loudest, 14);
}

}  // namespace
