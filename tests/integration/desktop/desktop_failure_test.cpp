// SPDX-License-Identifier: GPL-2.0-or-later
// Bad input and a changing screen under a real X server: invalid and
// destroyed windows, resized windows, regions the server cannot give, and
// an X server that goes away. None of it may end the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <unistd.h>

#include "capture/desktop_driver.h"
#include "platform/desktop_display.h"
#include "test_screen.h"
#include "unit/capture_desktop/frame_sink.h"

namespace {

using namespace std::chrono_literals;

class DesktopFailure : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.Open(kServiceDisplay24.c_str())) << screen_.error();
    setenv("DISPLAY", kServiceDisplay24.c_str(), 1);
    window_ = screen_.CreateWindow(200, 150, 160, 120, {{0, 0, 160, 120, {0, 0, 248}}});
    driver_.SetNotify(&sink_);
    driver_.SetFormat(100, 80, 30);
  }
  void TearDown() override {
    driver_.Stop();
    if (window_) {
      screen_.Destroy(window_);
    }
  }

  LogCapture log_;
  TestScreen screen_;
  Window window_ = 0;
  FrameSink sink_;
  DesktopDriver driver_;
};

TEST_F(DesktopFailure, HandlesThatAreNoWindowsFailWithCode6) {
  // Never created; the id of a destroyed window; and 0 with no display
  // problem is the desktop, so it is not among them.
  const Window destroyed = screen_.CreateWindow(0, 0, 10, 10, {});
  screen_.Destroy(destroyed);
  for (const WindowHandle handle : {WindowHandle{0x7ffffff}, WindowHandle{destroyed}}) {
    LogCapture log;
    const Rect region{1, 2, 3, 4};
    EXPECT_FALSE(driver_.CreateDesktopCapture(handle, &region));
    EXPECT_EQ(driver_.GetErrorCode(), 6);
    EXPECT_TRUE(log.Has("Create Desktop Capture Failed! Invalid Wnd=" +
                        std::to_string(static_cast<int>(handle)) + ",left=1,top=2,right=3,bottom=4\n"))
        << log.All();
  }
  const Rect region{0, 0, 10, 10};
  EXPECT_TRUE(driver_.CreateDesktopCapture(0, &region));
}

TEST_F(DesktopFailure, InvertedAndHugeRegionsEndTheThreadWithoutAFrame) {
  const Rect regions[] = {{50, 50, 10, 60}, {0, 0, 100000, 10}, {0, 0, 0, 0}};
  for (const Rect& region : regions) {
    LogCapture log;
    ASSERT_TRUE(driver_.CreateDesktopCapture(window_, &region));
    ASSERT_TRUE(driver_.Start());
    driver_.Stop();
    EXPECT_EQ(sink_.Count(), 0u);
    EXPECT_EQ(driver_.GetErrorCode(), 22);
    EXPECT_TRUE(log.Has("InitCapture: CreateCompatibleBitmap() Dst Failed! Error:22\n")) << log.All();
  }
}

TEST_F(DesktopFailure, DestroyedWindowFailsEachFrameWithBadWindowUntilStopped) {
  const Rect region{0, 0, 100, 80};
  ASSERT_TRUE(driver_.CreateDesktopCapture(window_, &region));
  ASSERT_TRUE(driver_.Start());
  ASSERT_TRUE(sink_.WaitFor(1));
  screen_.Destroy(window_);
  window_ = 0;
  std::this_thread::sleep_for(300ms);
  const size_t afterLoss = sink_.Count();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sink_.Count(), afterLoss);
  EXPECT_EQ(driver_.GetErrorCode(), BadWindow);
  EXPECT_TRUE(log_.Has("CaptureDesktop: Bitblt() Failed! Error:3\n")) << log_.All();
  EXPECT_TRUE(driver_.Stop());
}

TEST_F(DesktopFailure, ResizedWindowKeepsTheFrameSize) {
  const Rect region{0, 0, 100, 80};
  ASSERT_TRUE(driver_.CreateDesktopCapture(window_, &region));
  ASSERT_TRUE(driver_.Start());
  ASSERT_TRUE(sink_.WaitFor(1));
  // Smaller than the region, then larger: the region is measured from the
  // window's corner and shows whatever the screen has there.
  for (const auto& size : {std::pair{40, 30}, std::pair{400, 300}}) {
    screen_.Resize(window_, size.first, size.second);
    const size_t before = sink_.Count();
    ASSERT_TRUE(sink_.WaitFor(before + 3));
    const CopiedFrame frame = sink_.Last();
    EXPECT_EQ(frame.record.width, 100);
    EXPECT_EQ(frame.record.height, 80);
    EXPECT_EQ(frame.record.length, 100 * 80 * 3);
  }
  EXPECT_EQ(driver_.GetErrorCode(), 0) << log_.All();
}

TEST(DesktopServerLoss, AServerThatGoesAwayFailsCallsInsteadOfEndingTheProcess) {
  // The driver reopens the display once the server is gone: on a number the
  // other tests' servers never take (they take the lowest free one), no
  // server answers that.
  PrivateXvfb server;
  ASSERT_TRUE(server.Start("320x240x24", 60000 + getpid() % 5000)) << "could not start Xvfb";
  setenv("DISPLAY", server.name().c_str(), 1);
  LogCapture log;
  FrameSink sink;
  DesktopDriver driver;
  driver.SetNotify(&sink);
  driver.SetFormat(160, 120, 30);
  const Rect region{0, 0, 160, 120};
  ASSERT_TRUE(driver.CreateDesktopCapture(0, &region));
  ASSERT_TRUE(driver.Start());
  ASSERT_TRUE(sink.WaitFor(2));

  server.Kill();
  std::this_thread::sleep_for(400ms);
  const size_t afterLoss = sink.Count();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sink.Count(), afterLoss) << "no frames from a lost server";
  EXPECT_TRUE(log.Has("InitCapture: CreateCompatibleDC() Failed! Error:")) << log.All();
  // The host's thread asks too: a failed answer, not an exit or a hang.
  EXPECT_FALSE(driver.CreateDesktopCapture(0, &region));
  EXPECT_EQ(driver.GetErrorCode(), 6);
  EXPECT_TRUE(driver.Stop());
  setenv("DISPLAY", kServiceDisplay24.c_str(), 1);
}

void Xrandr(const std::string& arguments) {
  ASSERT_EQ(std::system(("xrandr " + arguments).c_str()), 0) << arguments;
}

TEST(DesktopScreenResize, AScreenThatGrewIsGrabbedToItsNewEdge) {
  PrivateXvfb server;
  ASSERT_TRUE(server.Start("320x240x24")) << "could not start Xvfb";
  setenv("DISPLAY", server.name().c_str(), 1);
  // Small when the module connects, then back to the size Xvfb started with.
  Xrandr("--output screen --off --fb 160x120");
  const std::unique_ptr<IDesktopDisplay> display = CreateDesktopDisplay();
  ASSERT_TRUE(display->Open());
  ASSERT_TRUE(display->Screen().PrepareRegion(320, 240));
  Xrandr("--fb 320x240 --output screen --auto");
  TestScreen screen;
  ASSERT_TRUE(screen.Open(server.name().c_str())) << screen.error();
  screen.CreateWindow(0, 0, 320, 240, {{0, 0, 320, 240, {0, 0, 248}}});

  ScreenPixels pixels;
  ASSERT_TRUE(display->Screen().Grab(0, 0, &pixels)) << display->LastError();
  for (const auto& [x, y] : {std::pair{10, 10}, std::pair{310, 230}}) {
    const uint8_t* p = pixels.data + size_t(y) * pixels.stride + size_t(x) * pixels.bytesPerPixel;
    EXPECT_TRUE(p[0] == 248 && p[1] == 0 && p[2] == 0) << "blue at " << x << "," << y;
  }
  Rect desktop{};
  ASSERT_TRUE(display->Windows().GetWindowRect(display->Windows().DesktopWindow(), &desktop));
  EXPECT_EQ(desktop.right, 320);
  EXPECT_EQ(desktop.bottom, 240);
  setenv("DISPLAY", kServiceDisplay24.c_str(), 1);
}

}  // namespace
