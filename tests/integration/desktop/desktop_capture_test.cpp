// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop driver against a real X server (Xvfb): known rectangles and
// a known cursor drawn by the test's own client, captured by the module
// and compared pixel by pixel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "capture/desktop_driver.h"
#include "test_screen.h"
#include "unit/capture_desktop/frame_sink.h"

namespace {

using namespace std::chrono_literals;

const std::vector<FilledRect> kRects = {
    {10, 10, 100, 90, {248, 0, 0}},      {120, 20, 60, 40, {0, 252, 0}},   {40, 60, 150, 30, {0, 0, 248}},
    {200, 100, 90, 90, {248, 252, 248}}, {7, 130, 33, 41, {128, 64, 200}}, {0, 0, 3, 3, {96, 160, 32}},
};

// What the window shows at (x, y), in the screen's precision.
Colour Expected(int x, int y, int depth) {
  Colour c{0, 0, 0};
  for (const FilledRect& r : kRects) {
    if (x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height) {
      c = r.colour;
    }
  }
  if (depth == 16 || depth == 15) {
    c = {uint8_t(c.r & 0xf8), uint8_t(c.g & (depth == 16 ? 0xfc : 0xf8)), uint8_t(c.b & 0xf8)};
  }
  return c;
}

Colour PixelOf(const CopiedFrame& frame, int x, int y) {
  const uint8_t* p = &frame.bytes[(size_t(y) * frame.record.width + x) * 3];
  return {p[2], p[1], p[0]};
}

struct DisplayCase {
  const char* name;
  std::string (*display)();
  GrabMethod method;
  int depth;
  int32_t screenFormat;
};

std::string Service24() { return kServiceDisplay24; }
std::string Service16() { return kServiceDisplay16; }
// No test service has 5-5-5 pixels: a private server, started once.
std::string Private15() {
  static PrivateXvfb server;
  static const bool started = server.Start("1280x720x15");
  return started ? server.name() : "";
}

class DesktopCapture : public testing::TestWithParam<DisplayCase> {
 protected:
  void SetUp() override {
    const std::string display = GetParam().display();
    const char* name = display.c_str();
    ASSERT_TRUE(screen_.Open(name)) << screen_.error();
    ASSERT_EQ(screen_.Depth(), GetParam().depth);
    // The module opens the default display.
    setenv("DISPLAY", name, 1);
    window_ = screen_.CreateWindow(kLeft, kTop, 300, 200, kRects);
    screen_.MovePointer(5, 700);  // out of every region below
    driver_ = std::make_unique<DesktopDriver>(CreateDesktopDisplay(GetParam().method));
    driver_->SetNotify(&sink_);
    driver_->EnableCaptureCursor(0);
  }
  void TearDown() override {
    if (driver_) {
      driver_->Stop();
      driver_->DestroyCapture();
    }
    if (window_) {
      screen_.Destroy(window_);
    }
  }

  // A fresh capture of region at the output size; the last of two frames.
  CopiedFrame Capture(Rect region, uint16_t width, uint16_t height) {
    driver_->SetFormat(width, height, 30);
    EXPECT_TRUE(driver_->CreateDesktopCapture(window_, &region));
    EXPECT_TRUE(driver_->Start());
    const size_t before = sink_.Count();
    EXPECT_TRUE(sink_.WaitFor(before + 2)) << log_.All();
    driver_->Stop();
    return sink_.Count() > before ? sink_.Last() : CopiedFrame{};
  }

  static constexpr int kLeft = 100;
  static constexpr int kTop = 80;
  LogCapture log_;
  TestScreen screen_;
  Window window_ = 0;
  FrameSink sink_;
  std::unique_ptr<DesktopDriver> driver_;
};

TEST_P(DesktopCapture, RegionOfTheWindowArrivesPixelForPixel) {
  const CopiedFrame frame = Capture({5, 5, 205, 155}, 200, 150);
  ASSERT_EQ(frame.record.width, 200);
  ASSERT_EQ(frame.record.height, 150);
  EXPECT_EQ(frame.record.format, 21);
  EXPECT_EQ(driver_->GetFormat()->format, GetParam().screenFormat);
  for (int y = 0; y < 150; ++y) {
    for (int x = 0; x < 200; ++x) {
      const Colour want = Expected(5 + x, 5 + y, GetParam().depth);
      const Colour got = PixelOf(frame, x, y);
      ASSERT_TRUE(got.r == want.r && got.g == want.g && got.b == want.b)
          << "at " << x << "," << y << ": " << int(got.r) << " " << int(got.g) << " " << int(got.b)
          << " instead of " << int(want.r) << " " << int(want.g) << " " << int(want.b);
    }
  }
}

TEST_P(DesktopCapture, ScaledRegionAveragesWithinATolerance) {
  const CopiedFrame frame = Capture({0, 0, 300, 200}, 150, 100);
  ASSERT_EQ(frame.record.width, 150);
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 150; ++x) {
      int sum[3] = {0, 0, 0};
      for (int k = 0; k < 4; ++k) {
        const Colour c = Expected(2 * x + k % 2, 2 * y + k / 2, GetParam().depth);
        sum[0] += c.r;
        sum[1] += c.g;
        sum[2] += c.b;
      }
      const Colour got = PixelOf(frame, x, y);
      ASSERT_NEAR(got.r, sum[0] / 4.0, 2) << x << "," << y;
      ASSERT_NEAR(got.g, sum[1] / 4.0, 2) << x << "," << y;
      ASSERT_NEAR(got.b, sum[2] / 4.0, 2) << x << "," << y;
    }
  }
}

TEST_P(DesktopCapture, RegionPastTheScreenEdgeIsBlackThere) {
  // Relative to the window: from 20 px left of the screen's left edge and
  // 10 px above its top, 60 x 40 pixels.
  const CopiedFrame frame = Capture({-kLeft - 20, -kTop - 10, -kLeft + 40, -kTop + 30}, 60, 40);
  ASSERT_EQ(frame.record.width, 60);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 60; ++x) {
      const Colour c = PixelOf(frame, x, y);
      ASSERT_TRUE(c.r == 0 && c.g == 0 && c.b == 0) << x << "," << y;
    }
  }
  // And far off every edge: all black, no X error.
  const CopiedFrame far = Capture({5000, 5000, 5100, 5050}, 100, 50);
  ASSERT_EQ(far.record.width, 100);
  for (uint8_t byte : far.bytes) {
    ASSERT_EQ(byte, 0);
  }
  EXPECT_EQ(driver_->GetErrorCode(), 0) << log_.All();
}

TEST_P(DesktopCapture, CursorAndHighlightDiscsAppearAtThePointer) {
  screen_.DefineSolidCursor(window_, 8, 2, 3, {0, 252, 0});
  screen_.MovePointer(kLeft + 150, kTop + 100);
  driver_->EnableCaptureCursor(1);
  // The bounding box of the pixels that are not what the window shows.
  auto changed = [&](const CopiedFrame& frame) {
    Rect box{300, 200, -1, -1};
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 300; ++x) {
        const Colour want = Expected(x, y, GetParam().depth);
        const Colour got = PixelOf(frame, x, y);
        if (got.r != want.r || got.g != want.g || got.b != want.b) {
          box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
                 std::max(box.bottom, y + 1)};
        }
      }
    }
    return box;
  };
  struct Case {
    int32_t setting;
    int size;
    bool cursor;
  };
  for (const Case& c : {Case{-1, 8, true}, Case{0, 16, false}, Case{79, 48, false}, Case{1000, 64, false}}) {
    SCOPED_TRACE(c.setting);
    driver_->SetCursorBrightness(c.setting);
    // Again each time: other tests may move the shared pointer.
    screen_.MovePointer(kLeft + 150, kTop + 100);
    const CopiedFrame frame = Capture({0, 0, 300, 200}, 300, 200);
    ASSERT_EQ(frame.record.width, 300);
    const Rect box = changed(frame);
    // Top-left corner of the image at the pointer less the hotspot; a
    // disc's faint edge may match the ground, so allow a pixel.
    EXPECT_NEAR(box.left, 148, c.cursor ? 0 : 1);
    EXPECT_NEAR(box.top, 97, c.cursor ? 0 : 1);
    EXPECT_NEAR(box.right - box.left, c.size, c.cursor ? 0 : 2);
    EXPECT_NEAR(box.bottom - box.top, c.size, c.cursor ? 0 : 2);
    const Colour middle = PixelOf(frame, 148 + c.size / 2, 97 + c.size / 2);
    if (c.cursor) {
      EXPECT_TRUE(middle.g >= 248 && middle.r == 0 && middle.b == 0);
    } else {
      EXPECT_TRUE(middle.r >= 248 && middle.g == 0 && middle.b == 0);
    }
  }
  // The cursor of each frame is where the pointer was at that frame's grab.
  driver_->SetCursorBrightness(-1);
  screen_.MovePointer(kLeft + 40, kTop + 30);
  const Rect moved = changed(Capture({0, 0, 300, 200}, 300, 200));
  EXPECT_EQ(moved.left, 38);
  EXPECT_EQ(moved.top, 27);
  driver_->EnableCaptureCursor(0);
  const CopiedFrame frame = Capture({0, 0, 300, 200}, 300, 200);
  EXPECT_EQ(changed(frame).right, -1) << "neither cursor nor disc";
}

INSTANTIATE_TEST_SUITE_P(
    Displays, DesktopCapture,
    testing::Values(DisplayCase{"Depth24SharedMemory", &Service24, GrabMethod::kSharedMemory, 24, 19},
                    DisplayCase{"Depth24PlainRequests", &Service24, GrabMethod::kPlainRequests, 24, 19},
                    DisplayCase{"Depth16SharedMemory", &Service16, GrabMethod::kSharedMemory, 16, 14},
                    DisplayCase{"Depth15SharedMemory", &Private15, GrabMethod::kSharedMemory, 15, 13}),
    [](const testing::TestParamInfo<DisplayCase>& info) { return info.param.name; });

}  // namespace
