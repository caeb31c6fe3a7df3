// SPDX-License-Identifier: GPL-2.0-or-later
// The camera settings window on a real X server, driven by xdotool as a
// user would: a slider moved reaches the camera, the close button ends it,
// and a server that goes away ends it too.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "capture/web_cam_driver.h"
#include "fake_v4l2_device.h"
#include "platform/settings_window.h"
#include "shell_command.h"
#include "test_screen.h"

// After gtest: Xlib's None macro clashes with a gtest name.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using Layout = SettingsWindowLayout;

// What the command printed, without the line end.
std::string Output(const std::string& command) {
  std::string text = ShellOutput(command);
  // The window id goes into the middle of later shell commands, where a line end left on it would
  // cut the command in two.
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

void Xdotool(const std::string& arguments) {
  ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0) << arguments;
}

class CameraSettingsWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "needs the test services' X server";
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr) << "no X server at " << getenv("DISPLAY");
    parent_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 300, 200, 0, 0, 0);
    XMapWindow(display_, parent_);
    // XSync returns once the server has handled the requests, so the parent exists before any
    // other connection names it.
    XSync(display_, False);
    camera_ = fake_.system->Add(MakeFakeCamera({{V4L2_PIX_FMT_YUYV, 320, 240, 1, 15}}));
    camera_->card = "Settings Test Camera";
    camera_->controls = TypicalCameraControls();
    // The size has to be set before the device is opened, and it matches the one mode the fake
    // camera lists.
    driver_.SetFormat(320, 240, 15);
    ASSERT_TRUE(driver_.CreateDeviceCapture(u"/dev/video0"));
  }
  void TearDown() override {
    driver_.DestroyCapture();
    if (display_ != nullptr) {
      XCloseDisplay(display_);
    }
  }
  std::vector<std::pair<uint32_t, int64_t>> Writes() {
    // The window's thread may be adding writes at this moment, so the list is copied under the
    // camera's own lock.
    std::lock_guard<std::mutex> guard(camera_->mutex);
    return camera_->controlWrites;
  }

  FakeV4l2Installation fake_;
  std::shared_ptr<FakeCamera> camera_;
  WebCamDriver driver_;
  Display* display_ = nullptr;
  Window parent_ = 0;
};

TEST_F(CameraSettingsWindowTest, ASliderMovedReachesTheCameraAndCloseReturnsTrue) {
  // ShowPropertyPages returns only when the window closes, so it gets its own thread while this
  // one moves the pointer.
  std::future<bool> shown =
      std::async(std::launch::async, [&] { return driver_.ShowPropertyPages(parent_, 40, 30); });
  const std::string window =
      Output("timeout 10 xdotool search --sync --onlyvisible --name 'Settings Test Camera'");
  ASSERT_FALSE(window.empty()) << "the window did not appear";
  std::this_thread::sleep_for(200ms);  // its first drawing

  // Brightness (0..255) is the first row: from its left end to three quarters.
  const int y = Layout::RowCentreY(0);
  const int from = Layout::kControlLeft;
  // Three quarters of the way along the slider, which for a range of 0 to 255 is 191.25 and
  // reaches the camera as 191.
  const int to = Layout::kControlLeft + (Layout::kControlRight - Layout::kControlLeft) * 3 / 4;
  Xdotool("mousemove --window " + window + " " + std::to_string(from) + " " + std::to_string(y) +
          " mousedown 1 mousemove --window " + window + " " + std::to_string(to) + " " + std::to_string(y) +
          " sleep 0.2 mouseup 1");
  // Gain (row 3) is greyed: a click there writes nothing.
  Xdotool("mousemove --window " + window + " " + std::to_string(to) + " " +
          std::to_string(Layout::RowCentreY(3)) + " click 1");
  // Gives a write caused by the click on the greyed row time to arrive; without the wait its
  // absence would prove nothing.
  std::this_thread::sleep_for(300ms);
  const auto writes = Writes();
  ASSERT_FALSE(writes.empty()) << "the drag reached the camera";
  // Pressing the button at the left end already sets the value there, 0, before the drag begins.
  EXPECT_EQ(writes.front(), (std::pair<uint32_t, int64_t>{V4L2_CID_BRIGHTNESS, 0}));
  EXPECT_EQ(writes.back(), (std::pair<uint32_t, int64_t>{V4L2_CID_BRIGHTNESS, 191})) << "255 x 3/4, rounded";
  // A write for any other control would mean that the greyed row had reacted.
  for (const auto& write : writes) {
    EXPECT_EQ(write.first, uint32_t(V4L2_CID_BRIGHTNESS));
  }

  // The close button sits below the rows, so its position depends on how many there are, greyed
  // ones included.
  const size_t rows = 8;
  Xdotool("mousemove --window " + window + " " + std::to_string(Layout::CloseLeft() + 10) + " " +
          std::to_string(Layout::CloseTop(rows) + 10) + " click 1");
  ASSERT_EQ(shown.wait_for(5s), std::future_status::ready) << "closing ends the modal call";
  EXPECT_TRUE(shown.get());
}

TEST_F(CameraSettingsWindowTest, NoWindowForABadParentOrACameraWithoutControls) {
  // The camera still has its controls here, so only the parent can be the reason for the refusal.
  // The next check turns this round: a good parent and no controls.
  EXPECT_FALSE(driver_.ShowPropertyPages(0x7ffffff, 0, 0)) << "not a window";
  camera_->controls.clear();
  EXPECT_FALSE(driver_.ShowPropertyPages(parent_, 0, 0));
  // A driver that never opened a device has no camera to ask for controls.
  WebCamDriver unopened;
  EXPECT_FALSE(unopened.ShowPropertyPages(parent_, 0, 0));
}

// One slider, for a window that needs no camera behind it.
class OneSlider : public SettingsWindowModel {
 public:
  std::vector<SettingsRow> Rows() override {
    SettingsRow brightness;
    brightness.label = "Brightness";
    brightness.maximum = 255;
    return {brightness};
  }
  // The test moves no slider, so there is nothing to pass on.
  void Change(size_t, int64_t) override {}
};

TEST(SettingsWindowDisplayLoss, TheWindowClosesWhenTheServerGoesAway) {
  // A server of its own, because the test kills it and the shared one must stay up for the other
  // tests.
  PrivateXvfb server;
  ASSERT_TRUE(server.Start("640x480x24")) << "could not start Xvfb";
  // Set before the window's thread starts, since Xlib takes the display's name from this variable.
  setenv("DISPLAY", server.name().c_str(), 1);
  OneSlider model;
  SettingsWindowCloser closer;
  std::future<bool> shown = std::async(
      std::launch::async, [&] { return RunModalSettingsWindow(0, 10, 10, "Display Loss", model, closer); });
  EXPECT_FALSE(Output("timeout 10 xdotool search --sync --onlyvisible --name 'Display Loss'").empty())
      << "the window did not appear";

  // Only after the window was seen, so that the loss hits a running event loop and not the
  // opening.
  server.Kill();
  ASSERT_EQ(shown.wait_for(5s), std::future_status::ready) << "the window waits for a server that is gone";
  // Losing the server counts as the window having closed, not as a failure to show it.
  EXPECT_TRUE(shown.get());
  // The variable belongs to the whole process, so tests that run later need the shared display
  // back.
  setenv("DISPLAY", kServiceDisplay24.c_str(), 1);
}

}  // namespace
