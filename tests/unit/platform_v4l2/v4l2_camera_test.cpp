// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/v4l2/v4l2_camera.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_v4l2_device.h"

namespace {

using namespace std::chrono_literals;

// Runs V4l2Camera against a fake V4L2 system, so no hardware is needed. The fixture offers one
// camera with four modes; a test opens its node, may set a format, and streams into a
// CountingSink. Buffers arrive on their own while the test runs, so the tests wait on the fake's
// delivery count before they look at the sink. Failures during streaming are read back as events,
// and controls are listed and written through the same device.
constexpr uint32_t kYuyv = V4L2_PIX_FMT_YUYV;
constexpr uint32_t kMjpeg = V4L2_PIX_FMT_MJPEG;

// The fields are atomic because the test reads them while the stream is still writing.
class CountingSink : public ICameraSampleSink {
 public:
  void OnCameraSample(uint8_t* data, int32_t size, int32_t) override {
    lastSize = size;
    firstByte = data[0];
    // Raised last, so a reader that sees the new count also sees the size and first byte of that
    // buffer or of a later one.
    ++count;
  }
  std::atomic<int> count{0};
  std::atomic<int32_t> lastSize{0};
  std::atomic<uint8_t> firstByte{0};
};

class V4l2CameraTest : public testing::Test {
 protected:
  V4l2CameraTest()
      : fake_(std::make_shared<FakeV4l2System>()),
        camera_(fake_->Add(MakeFakeCamera({{kMjpeg, 640, 480, 1, 30},
                                           {kYuyv, 640, 480, 1, 30},
                                           {kYuyv, 640, 480, 1, 15},
                                           {kYuyv, 320, 240, 1, 30}}))),
        device_(fake_) {
    camera_->framePeriodMs = 2;
  }

  // Polls up to 200 times with 5 ms between tries, so it gives up after about a second.
  bool WaitForEvent(CameraEvent* event) {
    for (int i = 0; i < 200; ++i) {
      if (device_.GetEvent(event)) {
        return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // The order matters: camera_ and device_ are both initialised from fake_, and members are
  // destroyed in reverse, so device_ goes first.
  std::shared_ptr<FakeV4l2System> fake_;
  std::shared_ptr<FakeCamera> camera_;
  V4l2Camera device_;
};

// The tests wrap this in EXPECT_TRUE because EXPECT_EQ compares inside gtest's own namespace,
// where an operator from this unnamed namespace is not found.
bool operator==(const CameraMode& a, const CameraMode& b) {
  return a.fourcc == b.fourcc && a.width == b.width && a.height == b.height &&
         a.intervalNumerator == b.intervalNumerator && a.intervalDenominator == b.intervalDenominator;
}

// Three refusals with different codes: a node that does not exist, one that can only output, and
// one that captures but offers read/write in place of streaming.
TEST_F(V4l2CameraTest, OpenRefusesNodesThatCannotCaptureOrStream) {
  EXPECT_EQ(device_.Open("/dev/video9"), ENOENT);
  camera_->capabilities = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING;
  EXPECT_EQ(device_.Open("/dev/video0"), ENODEV);
  camera_->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE;
  EXPECT_EQ(device_.Open("/dev/video0"), ICameraDevice::kNotStreamable);
  EXPECT_FALSE(device_.IsOpen());
  EXPECT_EQ(camera_->openCount, 0) << "every refused descriptor is closed";
}

TEST_F(V4l2CameraTest, CapabilitiesKeepTheCamerasOrderAndListRangesAsCommonSizes) {
  // The numbers are minimum, maximum and step, for the width and then the height. 640x360 is
  // listed because 340 is 17 steps of 20 and 160 is 4 steps of 40.
  camera_->ranges.push_back({V4L2_PIX_FMT_BGR24, {300, 700, 20, 200, 500, 40}});
  ASSERT_EQ(device_.Open("/dev/video0"), 0);
  const std::vector<CameraMode> modes = device_.Capabilities();
  const std::vector<CameraMode> expected = {
      {kMjpeg, 640, 480, 1, 30},
      {kYuyv, 640, 480, 1, 30},
      {kYuyv, 640, 480, 1, 15},
      {kYuyv, 320, 240, 1, 30},
      // 300..700 step 20 by 200..500 step 40: 352x288 is off the step, 800x600 too large;
      // the range names no intervals
      {V4L2_PIX_FMT_BGR24, 320, 240, 0, 0},
      {V4L2_PIX_FMT_BGR24, 640, 360, 0, 0},
      {V4L2_PIX_FMT_BGR24, 640, 480, 0, 0},
  };
  ASSERT_EQ(modes.size(), expected.size());
  for (size_t i = 0; i < modes.size(); ++i) {
    EXPECT_TRUE(modes[i] == expected[i]) << i << ": " << modes[i].width << "x" << modes[i].height;
  }
}

TEST_F(V4l2CameraTest, SetFormatAsksForSizeAndIntervalAndReadsBackWhatTheCameraChose) {
  ASSERT_EQ(device_.Open("/dev/video0"), 0);
  // The camera lists this size at 30 first, so reading back 15 shows that the interval was passed
  // on and not just the size.
  ASSERT_EQ(device_.SetFormat({kYuyv, 640, 480, 1, 15}), 0);
  CameraMode mode;
  ASSERT_TRUE(device_.GetFormat(&mode));
  EXPECT_TRUE(mode == (CameraMode{kYuyv, 640, 480, 1, 15}));
  // 320x240 exists at 30 only: the camera picks its nearest interval
  ASSERT_EQ(device_.SetFormat({kYuyv, 320, 240, 1, 15}), 0);
  ASSERT_TRUE(device_.GetFormat(&mode));
  EXPECT_TRUE(mode == (CameraMode{kYuyv, 320, 240, 1, 30}));
  // From here the fake turns MJPEG down although it lists the mode, and SetFormat has to return
  // the error code.
  camera_->refusedFourccs = {kMjpeg};
  EXPECT_EQ(device_.SetFormat({kMjpeg, 640, 480, 1, 30}), EINVAL);
}

TEST_F(V4l2CameraTest, StreamingHandsOverEveryBufferPausesAndStops) {
  ASSERT_EQ(device_.Open("/dev/video0"), 0);
  ASSERT_EQ(device_.SetFormat({kYuyv, 320, 240, 1, 30}), 0);
  CountingSink sink;
  ASSERT_EQ(device_.StartStreaming(&sink), 0);
  ASSERT_TRUE(camera_->WaitForDelivered(10));
  // One less than delivered, as the tenth buffer may still be on its way to the sink.
  EXPECT_GE(sink.count, 9);
  // YUYV takes two bytes a pixel, so a full frame is 153600 bytes.
  EXPECT_EQ(sink.lastSize, 320 * 240 * 2);
  EXPECT_TRUE(device_.PauseStreaming());
  // A buffer dequeued before the pause may still reach the sink; once two
  // more are dequeued it has.
  ASSERT_TRUE(camera_->WaitForMoreDelivered(2));
  const int paused = sink.count;
  ASSERT_TRUE(camera_->WaitForMoreDelivered(5));
  EXPECT_EQ(sink.count, paused) << "buffers flow on but reach no sink";
  // Starting again after a pause resumes the stream without a stop or a new format in between.
  ASSERT_EQ(device_.StartStreaming(&sink), 0);
  ASSERT_TRUE(camera_->WaitForMoreDelivered(5));
  EXPECT_GT(sink.count, paused);
  device_.StopStreaming();
  EXPECT_FALSE(camera_->streaming);
  // a new format and a new stream after a stop
  ASSERT_EQ(device_.SetFormat({kYuyv, 640, 480, 1, 30}), 0);
  ASSERT_EQ(device_.StartStreaming(&sink), 0);
  ASSERT_TRUE(camera_->WaitForMoreDelivered(3));
  // Gives the last delivered buffer time to reach the sink, so that lastSize belongs to the new
  // format.
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(sink.lastSize, 640 * 480 * 2);
}

TEST_F(V4l2CameraTest, BytesUsedBeyondTheMappedBufferAreCut) {
  // The fake reports 999 bytes more than a 320x240 YUYV frame holds. The sink has to see 153600
  // bytes, since reading further would leave the mapped buffer.
  camera_->frame = [](const CameraMode&, uint32_t) { return std::vector<uint8_t>(320 * 240 * 2 + 999, 7); };
  ASSERT_EQ(device_.Open("/dev/video0"), 0);
  ASSERT_EQ(device_.SetFormat({kYuyv, 320, 240, 1, 30}), 0);
  CountingSink sink;
  ASSERT_EQ(device_.StartStreaming(&sink), 0);
  ASSERT_TRUE(camera_->WaitForDelivered(3));
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(sink.lastSize, 320 * 240 * 2);
}

// Both ways of losing the camera, removal and ENODEV, have to give kDeviceLost, while EIO gives
// kErrorAbort.
TEST_F(V4l2CameraTest, RemovalIsDeviceLostAndOtherFailuresAreErrorAbort) {
  struct Case {
    const char* name;
    int failErrno;
    bool remove;
    CameraEvent expected;
  };
  const Case cases[] = {{"unplugged", 0, true, CameraEvent::kDeviceLost},
                        {"ENODEV from DQBUF", ENODEV, false, CameraEvent::kDeviceLost},
                        {"EIO from DQBUF", EIO, false, CameraEvent::kErrorAbort}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto camera = MakeFakeCamera({{kYuyv, 320, 240, 1, 30}});
    // Cameras from earlier cases stay in the shared fake, so each one needs a node name of its
    // own.
    camera->node = std::string("/dev/video-") + c.name;
    camera->framePeriodMs = 2;
    // The DQBUF cases fail by themselves after three frames. For the unplugged case 0 leaves the
    // camera running until Remove is called below.
    camera->failAfterFrames = c.failErrno != 0 ? 3 : 0;
    camera->failErrno = c.failErrno;
    fake_->Add(camera);
    V4l2Camera device(fake_);
    ASSERT_EQ(device.Open(camera->node), 0);
    CountingSink sink;
    ASSERT_EQ(device.StartStreaming(&sink), 0);
    ASSERT_TRUE(camera->WaitForDelivered(3));
    if (c.remove) {
      camera->Remove();
    }
    CameraEvent event{};
    bool got = false;
    // WaitForEvent polls the fixture's device_, but the event belongs to the local device, hence a
    // loop of its own.
    for (int i = 0; i < 200 && !got; ++i) {
      got = device.GetEvent(&event);
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(event, c.expected);
    // GetEvent hands an event over once; a second one here would make the caller handle the same
    // failure twice.
    EXPECT_FALSE(device.GetEvent(&event)) << "one event per failure";
    device.Close();  // after a failure the device closes cleanly
  }
}

// Ten controls go in and seven come out: the class heading, the disabled control and the string
// are dropped. Inactive and read-only controls stay in the list, marked as such.
TEST_F(V4l2CameraTest, ControlsListShownTypesWithTheirMenusAndSetOneAtOnce) {
  auto control = [](uint32_t id, uint32_t type, const char* name, int64_t min, int64_t max, uint32_t flags) {
    FakeControl c;
    c.id = id;
    c.type = type;
    c.name = name;
    c.minimum = min;
    c.maximum = max;
    c.flags = flags;
    return c;
  };
  camera_->controls = {
      control(V4L2_CID_USER_CLASS, V4L2_CTRL_TYPE_CTRL_CLASS, "User Controls", 0, 0, 0),
      control(V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, "Brightness", 0, 255, V4L2_CTRL_FLAG_SLIDER),
      control(V4L2_CID_CONTRAST, V4L2_CTRL_TYPE_INTEGER, "Contrast", 0, 255, V4L2_CTRL_FLAG_DISABLED),
      control(V4L2_CID_AUTOGAIN, V4L2_CTRL_TYPE_BOOLEAN, "Gain, Automatic", 0, 1, V4L2_CTRL_FLAG_UPDATE),
      control(V4L2_CID_GAIN, V4L2_CTRL_TYPE_INTEGER, "Gain", 0, 100, V4L2_CTRL_FLAG_INACTIVE),
      control(V4L2_CID_POWER_LINE_FREQUENCY, V4L2_CTRL_TYPE_MENU, "Power Line Frequency", 0, 3, 0),
      control(V4L2_CID_USER_BASE + 0x1000, V4L2_CTRL_TYPE_INTEGER_MENU, "Integer Menu", 0, 2, 0),
      control(V4L2_CID_USER_BASE + 0x1001, V4L2_CTRL_TYPE_STRING, "String", 0, 32, 0),
      control(V4L2_CID_USER_BASE + 0x1002, V4L2_CTRL_TYPE_INTEGER, "Read Only", 0, 9,
              V4L2_CTRL_FLAG_READ_ONLY),
      control(V4L2_CID_USER_BASE + 0x1003, V4L2_CTRL_TYPE_BUTTON, "Reset", 0, 0, 0),
  };
  // Indexes here count the fake's full list. Brightness is 1 here but 0 in the queried list, where
  // the class heading is gone.
  camera_->controls[1].value = 128;
  camera_->controls[5].menu = {{0, "Disabled"}, {1, "50 Hz"}, {3, "Auto"}};  // index 2 refused
  camera_->controls[6].menu = {{0, "1"}, {2, "-7"}};
  ASSERT_EQ(device_.Open("/dev/video0"), 0);
  const std::vector<CameraControl> controls = device_.QueryControls();
  std::vector<std::string> names;
  for (const CameraControl& c : controls) {
    names.push_back(c.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Brightness", "Gain, Automatic", "Gain", "Power Line Frequency",
                                             "Integer Menu", "Read Only", "Reset"}));
  ASSERT_EQ(controls.size(), 7u);
  EXPECT_EQ(controls[0].value, 128);
  EXPECT_TRUE(controls[1].updatesOthers);
  EXPECT_TRUE(controls[2].inactive);
  ASSERT_EQ(controls[3].menu.size(), 3u);
  // The entry keeps the camera's index 3 although it sits at position 2, because the refused index
  // 2 leaves a gap. The index, not the position, is the value that selects a menu entry.
  EXPECT_EQ(controls[3].menu[2].index, 3);
  EXPECT_EQ(controls[3].menu[2].label, "Auto");
  ASSERT_EQ(controls[4].menu.size(), 2u);
  EXPECT_EQ(controls[4].menu[1].label, "-7");
  EXPECT_TRUE(controls[5].readOnly);
  EXPECT_EQ(controls[6].type, CameraControlType::kButton);

  EXPECT_EQ(device_.SetControl(V4L2_CID_BRIGHTNESS, 77), 0);
  // Exactly one write shows that setting one control does not send the others along.
  ASSERT_EQ(camera_->controlWrites.size(), 1u);
  EXPECT_EQ(camera_->controlWrites[0], (std::pair<uint32_t, int64_t>{V4L2_CID_BRIGHTNESS, 77}));
  EXPECT_EQ(device_.QueryControls()[0].value, 77);
  // A read-only control is listed, but writing it has to fail with EACCES.
  EXPECT_EQ(device_.SetControl(V4L2_CID_USER_BASE + 0x1002, 1), EACCES);
}

}  // namespace
