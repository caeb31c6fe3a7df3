// SPDX-License-Identifier: GPL-2.0-or-later
#include "capture/web_cam_driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_v4l2_device.h"
#include "frame_sink.h"
#include "imaging/format_codes.h"

namespace {

using namespace std::chrono_literals;

// These tests drive the webcam driver from format request to delivered frame, using installed fake
// V4L2 cameras and sinks that collect what the driver hands out. The usual order is to set the
// sink and format, create the capture for a device path, start, wait for frames and stop. They
// cover error codes, the choice of mode, thinning, row order, MJPEG decoding, damaged samples and
// unplugging. Frames arrive while the test thread runs on, so tests wait on counts from the sink
// or the camera before they judge a result.
constexpr uint32_t kYuyv = V4L2_PIX_FMT_YUYV;
constexpr uint32_t kMjpeg = V4L2_PIX_FMT_MJPEG;
constexpr uint32_t kBgr24 = V4L2_PIX_FMT_BGR24;

class EventSink : public FrameSink {
 public:
  // Counts just the notifications of type 2, the lost-camera event, and drops the others.
  void OnNotify(int32_t type, int32_t, intptr_t, intptr_t) override {
    if (type == 2) {
      ++lostEvents;
    }
  }
  // Atomic because the tests poll it while the driver may be raising the event from another
  // thread.
  std::atomic<int> lostEvents{0};
};

// A JPEG of width x height: red above, blue below (as R, G, B in memory).
std::vector<uint8_t> TwoColourJpeg(int width, int height) {
  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
      // Only the first and third bytes of a pixel are set; the middle one keeps the zero from the
      // vector. At height 240, rows 0 to 119 are red and 120 to 239 blue.
      p[0] = y < height / 2 ? 255 : 0;
      p[2] = y < height / 2 ? 0 : 255;
    }
  }
  // The extra 4096 bytes leave room for the JPEG headers even when the picture is tiny; the buffer
  // is cut to the encoded size afterwards.
  std::vector<uint8_t> jpeg(rgb.size() + 4096);
  int32_t size = 0;
  JpegDecodec codec;
  EXPECT_TRUE(codec.Encode(width, height, rgb.data(), jpeg.data(), int32_t(jpeg.size()), &size));
  jpeg.resize(size_t(size));
  return jpeg;
}

class WebCamDriverTest : public testing::Test {
 protected:
  WebCamDriverTest() { driver_.SetNotify(&sink_); }
  // Stops delivery before the capture is taken down, while the sink and the fake installation
  // still exist.
  ~WebCamDriverTest() override {
    driver_.Stop();
    driver_.DestroyCapture();
  }

  std::shared_ptr<FakeCamera> AddCamera(std::vector<CameraMode> modes) {
    auto camera = fake_.system->Add(MakeFakeCamera(std::move(modes)));
    // One frame every 3 ms instead of the mode's nominal rate keeps the tests short. The
    // negotiated rate still comes from the mode, so rate checks are not affected.
    camera->framePeriodMs = 3;
    return camera;
  }
  // Opens the camera at 320x240 with target rate 15 (the default request).
  void OpenAt(uint16_t width, uint16_t height, uint16_t rate = 15) {
    driver_.SetFormat(width, height, rate);
    ASSERT_TRUE(driver_.CreateDeviceCapture(u"/dev/video0")) << driver_.GetErrorCode();
  }

  FakeV4l2Installation fake_;
  EventSink sink_;
  // Declared last so that it is destroyed first: it holds a pointer to the sink and uses cameras
  // of the fake installation.
  WebCamDriver driver_;
};

TEST_F(WebCamDriverTest, GraphBuildingFailuresCarryTheirCodes) {
  auto camera = AddCamera({{kYuyv, 640, 480, 1, 15}});
  EXPECT_EQ(driver_.GetErrorCode(), 13) << "the initial code";
  EXPECT_FALSE(driver_.CreateDeviceCapture(nullptr));
  EXPECT_EQ(driver_.GetErrorCode(), 87);
  EXPECT_FALSE(driver_.CreateDeviceCapture(u""));
  EXPECT_EQ(driver_.GetErrorCode(), 87);
  EXPECT_FALSE(driver_.Start());
  EXPECT_EQ(driver_.GetErrorCode(), 87) << "Start without a graph";
  EXPECT_FALSE(driver_.CreateDeviceCapture(u"/dev/Video0"));
  EXPECT_EQ(driver_.GetErrorCode(), 19) << "the search is exact, case included";

  // A new driver, because the fixture's one already carries code 19 from the failed search.
  WebCamDriver fresh;
  fresh.SetFormat(320, 240, 15);
  EXPECT_FALSE(fresh.CreateDeviceCapture(u"/dev/video0"));
  EXPECT_EQ(fresh.GetErrorCode(), 13) << "a size the camera does not offer";
  EXPECT_EQ(camera->openCount, 0) << "a failed build releases the device";

  // The camera can still capture but no longer offers streaming I/O, and that is what turns the
  // result into code 170.
  camera->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE;
  EXPECT_FALSE(driver_.CreateDeviceCapture(u"/dev/video0"));
  EXPECT_EQ(driver_.GetErrorCode(), 170) << "nothing to stream from";

  const Rect region{0, 0, 10, 10};
  EXPECT_FALSE(driver_.CreateDesktopCapture(1, &region));
  EXPECT_EQ(driver_.GetErrorCode(), 170) << "the other driver's call keeps the code";
}

TEST_F(WebCamDriverTest, NegotiationPrefersTheExactModeThenTheTablesOrder) {
  struct Case {
    const char* name;
    std::vector<CameraMode> modes;
    int32_t format;
    uint16_t rate;
  };
  // In the first case both 15 fps modes fit and MJPEG wins by being listed earlier. In the second
  // the 640x480 mode is passed over although its rate is 15, since the size must match. In the
  // third no mode runs at 15, and YUY2 wins although MJPEG is listed first.
  const Case cases[] = {
      {"15 fps offered: taken in the camera's order",
       {{kMjpeg, 320, 240, 1, 30}, {kMjpeg, 320, 240, 1, 15}, {kYuyv, 320, 240, 1, 15}},
       kFormatMJPG,
       15},
      {"the size at 30 only: opened at 30",
       {{kYuyv, 640, 480, 1, 15}, {kYuyv, 320, 240, 1, 30}},
       kFormatYUY2,
       30},
      {"no 15 fps: YUY2 wins over MJPEG",
       {{kMjpeg, 320, 240, 1, 30}, {kYuyv, 320, 240, 1, 30}},
       kFormatYUY2,
       30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeV4l2Installation fake;
    auto camera = fake.system->Add(MakeFakeCamera(c.modes));
    WebCamDriver driver;
    // No case offers the requested 10 fps; the modes opened run at 15 or 30, and the reported rate
    // is the mode's own, not the target.
    driver.SetFormat(320, 240, 10);
    ASSERT_TRUE(driver.CreateDeviceCapture(u"/dev/video0"));
    const CaptureFormat* format = driver.GetFormat();
    EXPECT_EQ(format->format, c.format);
    EXPECT_EQ(format->frameRate, c.rate);
    EXPECT_EQ(format->width, 320);
    EXPECT_EQ(format->height, 240);
    // No frame has been delivered yet, so the measured rate starts out as the negotiated one.
    EXPECT_EQ(driver.MeasuredRate(), c.rate);
  }
}

TEST_F(WebCamDriverTest, LayoutsWithoutAFormatCodeAreNeverNegotiated) {
  struct Case {
    const char* name;
    std::vector<CameraMode> modes;
    bool opens;
    int32_t format;
  };
  // In the first case H.264 precedes MJPEG at the same rate and must be passed over, while YUYV at
  // 5 fps shows that a usable layout at another rate does not win. The grey cases offer nothing
  // else, so the open has to fail at either rate.
  const Case cases[] = {
      {"an H.264 mode at the exact rate before MJPEG",
       {{kYuyv, 640, 480, 1, 5}, {V4L2_PIX_FMT_H264, 640, 480, 1, 15}, {kMjpeg, 640, 480, 1, 15}},
       true,
       kFormatMJPG},
      {"an infrared camera at the exact rate", {{V4L2_PIX_FMT_GREY, 640, 480, 1, 15}}, false, kFormatUnset},
      {"an infrared camera at another rate", {{V4L2_PIX_FMT_GREY, 640, 480, 1, 30}}, false, kFormatUnset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeV4l2Installation fake;
    fake.system->Add(MakeFakeCamera(c.modes));
    WebCamDriver driver;
    driver.SetFormat(640, 480, 15);
    const bool opened = driver.CreateDeviceCapture(u"/dev/video0");
    EXPECT_EQ(opened, c.opens);
    if (opened) {
      EXPECT_EQ(driver.GetFormat()->format, c.format);
    } else {
      EXPECT_EQ(driver.GetErrorCode(), 13) << "no format fitted";
    }
  }
}

TEST_F(WebCamDriverTest, RefusedLayoutsAreSkipped) {
  // MJPEG is the exact match at 15 fps, so YUYV at 30 can be chosen only after the camera has
  // refused MJPEG.
  auto camera = AddCamera({{kMjpeg, 320, 240, 1, 15}, {kYuyv, 320, 240, 1, 30}});
  camera->refusedFourccs = {kMjpeg};
  OpenAt(320, 240);
  EXPECT_EQ(driver_.GetFormat()->format, kFormatYUY2);
  EXPECT_EQ(driver_.GetFormat()->frameRate, 30);
}

TEST_F(WebCamDriverTest, DeliversFramesFromItsDeviceStringAndRestartsAfterStop) {
  auto camera = AddCamera({{kYuyv, 320, 240, 1, 15}});
  OpenAt(320, 240);
  ASSERT_TRUE(driver_.Start());
  ASSERT_TRUE(sink_.WaitFor(3));
  const CopiedFrame frame = sink_.Last();
  EXPECT_EQ(frame.record.format, kFormatYUY2);
  EXPECT_EQ(frame.record.frameRate, 15);
  // YUYV packs two bytes per pixel: 320 * 240 * 2 = 153600.
  EXPECT_EQ(frame.record.length, 320 * 240 * 2);
  EXPECT_EQ(frame.record.capacity, 0);

  ASSERT_TRUE(driver_.Stop());
  // Read after Stop has returned, so a frame that arrived during the stop is already in the count.
  const size_t stopped = sink_.Count();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(sink_.Count(), stopped) << "nothing while stopped";
  ASSERT_TRUE(driver_.Start());
  EXPECT_TRUE(sink_.WaitFor(stopped + 3)) << "Start after Stop delivers again";

  ASSERT_TRUE(driver_.Pause());
  // A frame dequeued before the pause may still reach the sink; once two
  // more are dequeued it has.
  ASSERT_TRUE(camera->WaitForMoreDelivered(2));
  const size_t paused = sink_.Count();
  // Waiting on the camera's own count shows that frames still flow during the pause; an unchanged
  // sink count alone could also mean a stalled stream.
  ASSERT_TRUE(camera->WaitForMoreDelivered(3));
  EXPECT_EQ(sink_.Count(), paused) << "frames flow on but reach no sink";
  ASSERT_TRUE(driver_.Start());
  EXPECT_TRUE(sink_.WaitFor(paused + 3));
}

TEST_F(WebCamDriverTest, ASecondCreateReplacesTheFirstCapture) {
  auto camera = AddCamera({{kYuyv, 320, 240, 1, 15}});
  OpenAt(320, 240);
  ASSERT_TRUE(driver_.Start());
  ASSERT_TRUE(driver_.CreateDeviceCapture(u"/dev/video0"));
  EXPECT_EQ(camera->openCount, 1) << "the first descriptor is closed";
  // The replacement capture is built but idle: running does not carry over from the first one, so
  // Start is needed again.
  EXPECT_FALSE(camera->streaming);
  ASSERT_TRUE(driver_.Start());
  EXPECT_TRUE(sink_.WaitFor(sink_.Count() + 3));
}

TEST_F(WebCamDriverTest, ThirtyFramesASecondThinnedToTenKeepsOneInThree) {
  auto camera = AddCamera({{kYuyv, 320, 240, 1, 30}});
  OpenAt(320, 240, 10);
  ASSERT_TRUE(driver_.Start());
  ASSERT_TRUE(camera->WaitForDelivered(90));
  // Thinning from 30 to 10 should pass about 30 of the 90 frames; the tolerance of 0.05 accepts 26
  // to 34, which leaves room for frames still on their way when the count is read.
  const double kept = double(sink_.Count()) / 90;
  driver_.Stop();
  EXPECT_NEAR(kept, 1.0 / 3, 0.05) << sink_.Count() << " of 90";
  EXPECT_EQ(driver_.ThinMode(), 1);
}

TEST_F(WebCamDriverTest, PlanarLayoutsSwapTheirCodesAndRgbLayoutsKeepTheirRowsRight) {
  struct Case {
    uint32_t fourcc;
    int32_t format;
  };
  // The pair is crossed on purpose: YUV420 is reported as YV12 and YVU420 as I420.
  const Case cases[] = {{V4L2_PIX_FMT_YUV420, kFormatYV12}, {V4L2_PIX_FMT_YVU420, kFormatI420}};
  for (const Case& c : cases) {
    FakeV4l2Installation fake;
    auto camera = fake.system->Add(MakeFakeCamera({{c.fourcc, 32, 16, 1, 15}}));
    camera->framePeriodMs = 3;
    WebCamDriver driver;
    FrameSink sink;
    driver.SetNotify(&sink);
    driver.SetFormat(32, 16, 15);
    ASSERT_TRUE(driver.CreateDeviceCapture(u"/dev/video0"));
    ASSERT_TRUE(driver.Start());
    ASSERT_TRUE(sink.WaitFor(1));
    // The sink is declared after the driver and so is destroyed first; delivery has to end before
    // this scope does.
    driver.Stop();
    EXPECT_EQ(sink.Last().record.format, c.format);
  }

  // Row y of the camera's picture holds the byte y everywhere.
  auto rows = [](uint32_t bytesPerPixel) {
    return [bytesPerPixel](const CameraMode& mode, uint32_t) {
      std::vector<uint8_t> bytes(size_t(mode.width) * mode.height * bytesPerPixel);
      for (size_t i = 0; i < bytes.size(); ++i) {
        // Dividing the byte offset by the row size gives the row number. At 32 pixels of 3 bytes a
        // row is 96 bytes, so byte 95 holds 0 and byte 96 holds 1.
        bytes[i] = uint8_t(i / (mode.width * bytesPerPixel));
      }
      return bytes;
    };
  };
  auto firstRowOf = [&](uint32_t fourcc, uint32_t bytesPerPixel) {
    FakeV4l2Installation fake;
    auto camera = fake.system->Add(MakeFakeCamera({{fourcc, 32, 16, 1, 15}}));
    camera->framePeriodMs = 3;
    camera->frame = rows(bytesPerPixel);
    WebCamDriver driver;
    FrameSink sink;
    driver.SetNotify(&sink);
    driver.SetFormat(32, 16, 15);
    EXPECT_TRUE(driver.CreateDeviceCapture(u"/dev/video0"));
    EXPECT_TRUE(driver.Start());
    EXPECT_TRUE(sink.WaitFor(1));
    driver.Stop();
    return sink.Last().bytes.at(0);
  };
  // The picture has 16 rows, numbered 0 to 15, so the first byte delivered tells the order: 0
  // means the top row came first, 15 the bottom row.
  EXPECT_EQ(firstRowOf(kBgr24, 3), 0) << "24-bit rows go out as they came: top first";
  EXPECT_EQ(firstRowOf(V4L2_PIX_FMT_XBGR32, 4), 15)
      << "32-bit rows bottom first, as the converter reads them";
}

TEST_F(WebCamDriverTest, MjpegFramesDecodeToTopDownBgr) {
  const std::vector<uint8_t> jpeg = TwoColourJpeg(320, 240);
  auto camera = AddCamera({{kMjpeg, 320, 240, 1, 15}});
  camera->frame = [jpeg](const CameraMode&, uint32_t) { return jpeg; };
  OpenAt(320, 240);
  ASSERT_TRUE(driver_.Start());
  ASSERT_TRUE(sink_.WaitFor(2));
  const CopiedFrame frame = sink_.Last();
  EXPECT_EQ(frame.record.format, kFormatRGB24);
  ASSERT_EQ(frame.record.length, 320 * 240 * 3);
  const uint8_t* top = &frame.bytes[0];
  // Row 239 is the last of 240 and starts at byte 239 * 960 = 229440.
  const uint8_t* bottom = &frame.bytes[size_t(239) * 320 * 3];
  // JPEG is lossy, so each channel may differ from the pure colour by up to 8.
  EXPECT_NEAR(top[0], 0, 8);
  EXPECT_NEAR(top[2], 255, 8) << "red above, red last in B G R";
  EXPECT_NEAR(bottom[0], 255, 8);
  EXPECT_NEAR(bottom[2], 0, 8);
}

TEST_F(WebCamDriverTest, BadSamplesGoMissingAndTheDriverStaysUsable) {
  struct Case {
    const char* name;
    uint32_t fourcc;
    std::vector<uint8_t> bytes;
    uint32_t bufferBytes;
    bool delivered;  // as a frame of length 0 at most
  };
  const std::vector<uint8_t> jpeg = TwoColourJpeg(640, 480);  // larger than the negotiated size
  // The sizes sit close to the limits. The YUYV buffer has 76810 bytes, more than width x height
  // (76800) but far below the 153600 a frame needs. The second case caps the buffer at 76799, one
  // byte below width x height. The last JPEG, 240x320, also has 76800 pixels, so comparing pixel
  // counts would not catch it.
  const Case cases[] = {
      {"short YUYV buffer", kYuyv, std::vector<uint8_t>(320 * 240 + 10, 1), 0, false},
      {"buffer below width x height", kMjpeg, jpeg, 320 * 240 - 1, false},
      {"not a JPEG", kMjpeg, std::vector<uint8_t>(5000, 0x5a), 0, true},
      {"a JPEG larger than the camera's size", kMjpeg, jpeg, 0, true},
      {"a JPEG of the same pixel count in another shape", kMjpeg, TwoColourJpeg(240, 320), 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeV4l2Installation fake;
    auto camera = fake.system->Add(MakeFakeCamera({{c.fourcc, 320, 240, 1, 15}}));
    camera->framePeriodMs = 3;
    // Captures the case by reference, which holds because the camera and driver live only within
    // this pass of the loop.
    camera->frame = [&](const CameraMode&, uint32_t) { return c.bytes; };
    camera->bufferBytes = c.bufferBytes;
    WebCamDriver driver;
    FrameSink sink;
    driver.SetNotify(&sink);
    driver.SetFormat(320, 240, 15);
    ASSERT_TRUE(driver.CreateDeviceCapture(u"/dev/video0"));
    ASSERT_TRUE(driver.Start());
    ASSERT_TRUE(camera->WaitForDelivered(5));
    driver.Stop();
    // Samples that are too short never reach the sink, while a JPEG that cannot be used still
    // arrives as a frame of length 0.
    if (c.delivered) {
      ASSERT_GT(sink.Count(), 0u);
      EXPECT_EQ(sink.Last().record.length, 0);
    } else {
      EXPECT_EQ(sink.Count(), 0u);
    }
    camera->frame = nullptr;  // the camera recovers: the same driver goes on
    ASSERT_TRUE(driver.Start());
    if (c.fourcc == kYuyv) {
      EXPECT_TRUE(sink.WaitFor(1));
    }
    driver.Stop();
  }
}

TEST_F(WebCamDriverTest, UnpluggingRaisesEventTwoAtTheNextPoll) {
  auto camera = AddCamera({{kYuyv, 320, 240, 1, 15}});
  OpenAt(320, 240);
  ASSERT_TRUE(driver_.Start());
  ASSERT_TRUE(sink_.WaitFor(2));
  camera->Remove();
  // Polls for up to 40 * 10 ms = 400 ms and leaves as soon as the event is counted.
  for (int i = 0; i < 40 && sink_.lostEvents == 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(sink_.lostEvents, 1) << "within the 30 ms poll (and the stream's 100 ms wait)";
  // Several more poll periods go by, so an event repeated at each poll would show up in the count.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(sink_.lostEvents, 1) << "once";
  driver_.Stop();
  driver_.DestroyCapture();
  EXPECT_FALSE(driver_.CreateDeviceCapture(u"/dev/video0")) << "gone";

  // A stream error while running is an error abort: the same event.
  auto failing = MakeFakeCamera({{kYuyv, 320, 240, 1, 15}});
  failing->node = "/dev/video1";
  failing->framePeriodMs = 3;
  // Three good frames come first, so the error strikes a stream that is already running and not
  // the start itself.
  failing->failAfterFrames = 3;
  failing->failErrno = EIO;
  fake_.system->Add(failing);
  EventSink sink;
  WebCamDriver driver;
  driver.SetNotify(&sink);
  driver.SetFormat(320, 240, 15);
  ASSERT_TRUE(driver.CreateDeviceCapture(u"/dev/video1"));
  ASSERT_TRUE(driver.Start());
  for (int i = 0; i < 40 && sink.lostEvents == 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(sink.lostEvents, 1);
  driver.Stop();
  ASSERT_TRUE(driver.Start()) << "the next start opens the stream again";
  driver.Stop();
}

}  // namespace
