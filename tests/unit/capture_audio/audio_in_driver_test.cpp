// SPDX-License-Identifier: GPL-2.0-or-later
#include "capture/audio_in_driver.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "audio_test_support.h"
#include "capture/audio_interface.h"
#include "capture/wave_process.h"
#include "fake_audio_engine.h"
#include "runtime/debug_log.h"

namespace {

using namespace std::chrono_literals;

// Tests AudioInDriver from opening a device through block delivery to shutdown, against two engine
// libraries. With the real engine a test tone arrives in its own time, so those tests wait on a
// FakeStreamNotify for a number of deliveries. With the fake engine the test pushes blocks itself
// and compares the recorded engine calls with an expected list. Further tests cover libraries the
// loader refuses and a folder with no library at all. All of them go through the shared
// IAudioInterface instance, which each test unloads before choosing a folder.
class DriverWithTestTone : public testing::Test {
 protected:
  void SetUp() override {
    IAudioInterface::Instance().Unload();
    IAudioInterface::Instance().SetLibraryDirectory(RealEngineDirectory());
  }
  void TearDown() override {
    // The driver goes before the library, whose code it may still need while stopping. It also has
    // to go before notify_, which is declared after driver_ and would otherwise be destroyed
    // first.
    driver_.reset();
    IAudioInterface::Instance().Unload();
  }

  // The notify is set before the device is opened so that the first block is not lost. A failed
  // ASSERT returns from this helper only; the calling test carries on with its next line.
  void OpenAndStart() {
    driver_->SetNotify(&notify_);
    ASSERT_TRUE(driver_->OpenDevice(kAudioTestToneId));
    ASSERT_TRUE(driver_->Start());
  }

  // 8192 bytes of 16-bit stereo at 44100 Hz last about 46 ms, so a tone delivered in real time
  // would add about three blocks during this wait.
  bool DeliveryHasEnded() {
    const size_t before = notify_.Count();
    std::this_thread::sleep_for(150ms);
    return notify_.Count() == before;
  }

  std::unique_ptr<AudioInDriver> driver_ = std::make_unique<AudioInDriver>();
  FakeStreamNotify notify_;
};

TEST_F(DriverWithTestTone, StartsWithTheDefaultFormatAndInertReservedOperations) {
  // Read before OpenDevice or SetFormat, so these are the values a new driver begins with.
  const AudioFormat* format = driver_->GetFormat();
  EXPECT_EQ(format->reserved, 0);
  EXPECT_EQ(format->channels, 2);
  EXPECT_EQ(format->bitsPerSample, 16);
  EXPECT_EQ(format->sampleRate, 44100);
  EXPECT_FALSE(driver_->Reserved1(nullptr));
  EXPECT_FALSE(driver_->Reserved2());
  EXPECT_EQ(driver_->Reserved3(), 0);
  EXPECT_EQ(driver_->GetNotify(), nullptr);
}

TEST_F(DriverWithTestTone, StartBeforeOpenDeviceFails) { EXPECT_FALSE(driver_->Start()); }

// With setFormat false the driver keeps its default, and the other three fields are only the
// values expected in the record.
struct FormatCase {
  const char* name;
  bool setFormat;
  uint8_t channels;
  uint16_t bitsPerSample;
  int32_t sampleRate;
};

class DriverBlockRecords : public DriverWithTestTone, public testing::WithParamInterface<FormatCase> {};

TEST_P(DriverBlockRecords, DeliverEveryBlockAsAnAudioRecordLabelledWithTheFormat) {
  const FormatCase& c = GetParam();
  if (c.setFormat) {
    EXPECT_TRUE(driver_->SetFormat(c.channels, c.bitsPerSample, c.sampleRate));
  }
  OpenAndStart();
  // Three blocks let the checks cover later deliveries as well as the first. Five seconds is only
  // the upper limit; the wait ends as soon as the count is reached.
  ASSERT_TRUE(notify_.WaitFor(3, 5s));
  driver_->Stop();

  for (const FakeStreamNotify::Delivery& delivery : notify_.Deliveries()) {
    EXPECT_EQ(delivery.type, 16);
    EXPECT_EQ(delivery.source, nullptr);
    EXPECT_EQ(delivery.reserved, 0);
    // True only if the driver passed a flag pointer and the flag was zero during the call.
    EXPECT_TRUE(delivery.stopFlagClear);
    EXPECT_EQ(delivery.block.reserved, 0);
    EXPECT_EQ(delivery.block.channels, c.channels);
    EXPECT_EQ(delivery.block.bitsPerSample, c.bitsPerSample);
    EXPECT_EQ(delivery.block.sampleRate, c.sampleRate);
    EXPECT_EQ(delivery.block.reserved2, 0);
    // Only the pointer's value is checked here. The samples are read from delivery.bytes, copied
    // during the call, because the buffer itself need not outlive it.
    EXPECT_NE(delivery.block.data, nullptr);
    EXPECT_EQ(delivery.block.length, 8192);
    EXPECT_EQ(delivery.block.length2, 8192);
    EXPECT_EQ(delivery.block.reserved3, 0);
    // The engine's tone at half scale, whatever the label says.
    EXPECT_EQ(WaveProcess::Instance().Level(delivery.bytes.data(), delivery.block.length), 16);
  }
}

// The second case asks for 8-bit mono at 8000 Hz, yet the expected length and level stay the same:
// the format changes the label on the record, not the samples.
INSTANTIATE_TEST_SUITE_P(Formats, DriverBlockRecords,
                         testing::Values(FormatCase{"Default", false, 2, 16, 44100},
                                         FormatCase{"SetFormatOnlyLabels", true, 1, 8, 8000}),
                         [](const testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

enum class Ending { kStop, kClose, kStopThenClose, kCloseThenStop };

class DriverEndings : public DriverWithTestTone, public testing::WithParamInterface<Ending> {};

TEST_P(DriverEndings, EndDeliveryAndLetANewOpenDeviceCaptureAgain) {
  OpenAndStart();
  ASSERT_TRUE(notify_.WaitFor(1, 5s));
  // The second call in the two-step cases must return true as well, although delivery has already
  // ended by then.
  switch (GetParam()) {
    case Ending::kStop:
      EXPECT_TRUE(driver_->Stop());
      break;
    case Ending::kClose:
      EXPECT_TRUE(driver_->Close());
      break;
    case Ending::kStopThenClose:
      EXPECT_TRUE(driver_->Stop());
      EXPECT_TRUE(driver_->Close());
      break;
    case Ending::kCloseThenStop:
      EXPECT_TRUE(driver_->Close());
      EXPECT_TRUE(driver_->Stop());
      break;
  }
  EXPECT_TRUE(DeliveryHasEnded());
  EXPECT_FALSE(driver_->Start()) << "the capturer is gone";

  // notify_ keeps the deliveries of the first run, so only a count above this one proves that
  // capture began again.
  const size_t before = notify_.Count();
  OpenAndStart();
  EXPECT_TRUE(notify_.WaitFor(before + 1, 5s));
}

INSTANTIATE_TEST_SUITE_P(Orders, DriverEndings,
                         testing::Values(Ending::kStop, Ending::kClose, Ending::kStopThenClose,
                                         Ending::kCloseThenStop));

TEST_F(DriverWithTestTone, DeletingARunningDriverEndsDelivery) {
  OpenAndStart();
  ASSERT_TRUE(notify_.WaitFor(1, 5s));
  // notify_ is still alive here, so a late block would be counted rather than lost. The reset in
  // TearDown then finds an empty pointer.
  driver_.reset();
  EXPECT_TRUE(DeliveryHasEnded());
}

TEST_F(DriverWithTestTone, WithoutNotifyBlocksAreDropped) {
  ASSERT_TRUE(driver_->OpenDevice(kAudioTestToneId));
  ASSERT_TRUE(driver_->Start());
  // Gives the tone time to produce blocks while there is nowhere to send them; the notify is then
  // attached to a driver that is already running.
  std::this_thread::sleep_for(200ms);
  driver_->SetNotify(&notify_);
  EXPECT_TRUE(notify_.WaitFor(1, 5s)) << "the driver kept capturing";
}

// The fake engine shows which table positions the driver calls, in order,
// and lets the test push blocks at any moment.
class DriverWithFakeEngine : public testing::Test {
 protected:
  void SetUp() override {
    IAudioInterface& loader = IAudioInterface::Instance();
    loader.Unload();
    loader.SetLibraryDirectory(FakeEngineDirectory());
    ASSERT_NE(loader.Load(), nullptr);
    // The handle is null unless Load has mapped this very file, so the next assertion also
    // confirms that the driver's calls will reach the fake.
    void* library = dlopen((FakeEngineDirectory() + "/libAudioEngine.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    auto getControl =
        reinterpret_cast<GetFakeAudioEngineControlFunction>(dlsym(library, "GetFakeAudioEngineControl"));
    dlclose(library);  // the loader still holds it
    control_ = getControl();
    *control_ = FakeAudioEngineControl{};
  }
  void TearDown() override {
    driver_.reset();
    IAudioInterface::Instance().Unload();
    // Done here so that the sink is removed even when an assertion ends the test early.
    SetLogSink(nullptr);
  }

  // Needs an earlier OpenDevice, during which the driver registers the notify used here. The call
  // runs on the test's own thread, so tests read the count right after it without waiting.
  void PushBlock() {
    const std::vector<uint8_t> bytes(8192, 0);
    control_->notify->OnAudioBlock(bytes.data(), static_cast<int32_t>(bytes.size()));
  }

  FakeAudioEngineControl* control_ = nullptr;
  std::unique_ptr<AudioInDriver> driver_ = std::make_unique<AudioInDriver>();
  FakeStreamNotify notify_;
};

TEST_F(DriverWithFakeEngine, CallsTheEngineInTheFixedOrder) {
  // Sixteen different bytes make a swapped or dropped one visible in the recorded hex text.
  const uint8_t id[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                          0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};
  driver_->SetNotify(&notify_);
  ASSERT_TRUE(driver_->OpenDevice(id));
  ASSERT_TRUE(driver_->Start());
  driver_->Stop();
  driver_->Close();
  // The notify is registered (capturer.16) and the device selected (devices.3) before capture
  // starts (capturer.9). Stop and Close together produce two capturer.10 calls and a single
  // capturer.0, so the capturer is stopped before its release and released once.
  const std::vector<std::string> expected = {"engine.2",
                                             "engine.9",
                                             "capturer.16",
                                             "devices.2(0)",
                                             "devices.3(101112131415161718191a1b1c1d1e1f)",
                                             "capturer.1(1)",
                                             "capturer.9",
                                             "capturer.10",
                                             "capturer.10",
                                             "capturer.0"};
  EXPECT_EQ(control_->calls, expected);
  // The fake counts constructions minus destructions, so zero means that no capturer was leaked.
  EXPECT_EQ(control_->capturersAlive, 0);

  // A new OpenDevice asks the engine for a new capturer; the device manager is kept.
  control_->calls.clear();
  ASSERT_TRUE(driver_->OpenDevice(id));
  EXPECT_EQ(control_->calls[0], "engine.9");
  EXPECT_EQ(control_->capturersAlive, 1);
}

TEST_F(DriverWithFakeEngine, ForwardsBlocksOnlyBetweenStartAndStop) {
  driver_->SetNotify(&notify_);
  ASSERT_TRUE(driver_->OpenDevice(kAudioTestToneId));
  PushBlock();
  EXPECT_EQ(notify_.Count(), 0u) << "forwarded before Start";
  ASSERT_TRUE(driver_->Start());
  PushBlock();
  EXPECT_EQ(notify_.Count(), 1u);
  // Kept so that a block can be sent through the same pointer after Stop, like one already on its
  // way when capture ended. This relies on the registered object outliving Stop.
  audio::IAudioCapturerNotify* registered = control_->notify;
  driver_->Stop();
  // The temporary vector lives until the end of the full expression, so its data stays valid
  // throughout the call.
  registered->OnAudioBlock(std::vector<uint8_t>(8192).data(), 8192);
  EXPECT_EQ(notify_.Count(), 1u) << "forwarded after Stop";
}

// The sink lambda captures nothing, so its lines go to a variable at namespace scope. It keeps its
// contents between tests and is cleared before use.
std::vector<std::string> loggedLines;

TEST_F(DriverWithFakeEngine, AnExceptionFromTheEngineFailsStartWithItsTextLogged) {
  loggedLines.clear();
  SetLogSink([](const char* text) { loggedLines.emplace_back(text); });
  control_->throwOnStart = true;
  ASSERT_TRUE(driver_->OpenDevice(kAudioTestToneId));
  // The fake throws out of StartCapture; Start has to turn that into false instead of letting the
  // exception reach its caller.
  EXPECT_FALSE(driver_->Start());
  // Exactly one line: the successful OpenDevice before it must log nothing.
  ASSERT_EQ(loggedLines.size(), 1u);
  EXPECT_NE(loggedLines[0].find("fake engine refuses to start"), std::string::npos);
}

TEST_F(DriverWithFakeEngine, UnloadShutsTheDeviceManagerDownThenReleasesTheEngine) {
  // Asks for the device manager before the log is cleared, so the list below holds only the calls
  // made by Unload.
  ASSERT_NE(IAudioInterface::Instance().GetDeviceManager(), nullptr);
  control_->calls.clear();
  IAudioInterface::Instance().Unload();
  const std::vector<std::string> expected = {"devices.19", "engine.0"};
  EXPECT_EQ(control_->calls, expected);
  EXPECT_EQ(IAudioInterface::Instance().GetDeviceManager(), nullptr);
  EXPECT_EQ(IAudioInterface::Instance().GetCapturer(), nullptr);
}

class LoaderRefusal : public testing::TestWithParam<const char*> {};

TEST_P(LoaderRefusal, LeavesNothingLoadedAndALaterLoadWorks) {
  const std::string folder = TestProgramDirectory() + "/" + GetParam();
  IAudioInterface& loader = IAudioInterface::Instance();
  loader.Unload();
  loader.SetLibraryDirectory(folder);
  EXPECT_EQ(loader.Load(), nullptr);
  EXPECT_EQ(loader.GetDeviceManager(), nullptr);
  EXPECT_EQ(loader.GetCapturer(), nullptr);
  // RTLD_NOLOAD never loads the file itself, so null shows that a refused library was closed and
  // not merely forgotten.
  EXPECT_EQ(dlopen((folder + "/libAudioEngine.so").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr)
      << "the refused library is still loaded";

  // A refusal must not stick: the same loader has to succeed once it is given a good folder.
  loader.SetLibraryDirectory(RealEngineDirectory());
  EXPECT_NE(loader.Load(), nullptr);
  loader.Unload();
}

// The three fail at different steps: opening the file, finding its export, and getting a non-null
// engine from it.
INSTANTIATE_TEST_SUITE_P(Libraries, LoaderRefusal,
                         testing::Values("no-such-folder", "audio-engine-without-export",
                                         "audio-engine-null-engine"));

TEST(DriverWithoutEngine, OpenDeviceFailsWhenTheLibraryIsMissing) {
  const std::filesystem::path empty =
      std::filesystem::temp_directory_path() / ("kavo-no-engine-" + std::to_string(getpid()));
  std::filesystem::create_directories(empty);
  IAudioInterface& loader = IAudioInterface::Instance();
  loader.Unload();
  loader.SetLibraryDirectory(empty.string());
  AudioInDriver driver;
  // EXPECT rather than ASSERT, so a failure still reaches the removal of the folder at the end.
  EXPECT_FALSE(driver.OpenDevice(kAudioTestToneId));
  EXPECT_FALSE(driver.Start());
  EXPECT_EQ(loader.Load(), nullptr);
  std::filesystem::remove_all(empty);
}

}  // namespace
