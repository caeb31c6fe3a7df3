// SPDX-License-Identifier: GPL-2.0-or-later
// The Wayland screen cast through the host interface: a refusal in the
// desktop's dialog is StartPreview's error code; the user's "stop
// sharing" reaches the host as the device-lost event, and the next
// StartPreview shows the screen again.
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "core/new_video_instance.h"
#include "integration/core/core_test_support.h"
#include "integration/desktop/test_screen.h"
#include "runtime/debug_log.h"
#include "test_wayland_session.h"

// Xlib after the rest: its macros clash with GoogleTest's names.
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;

std::string DumpLog() {
  std::lock_guard<std::mutex> guard(g_logMutex);
  std::string all;
  for (const std::string& line : g_log) {
    all += line;
  }
  return all;
}

constexpr Colour kShared = {40, 200, 90};

class PortalCoreTest : public testing::Test {
 protected:
  // One desktop for the suite: the preview's connection to the display
  // lives as long as the process.
  static void SetUpTestSuite() { session_ = new TestWaylandSession; }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }
  void SetUp() override {
    SetLogSink(&CaptureLog);
    ASSERT_TRUE(started_ || (started_ = session_->Start())) << "the headless Wayland session did not start";
    session_->Answer("grant");
    ASSERT_TRUE(screen_.Open(session_->Get("KAVO_WAYLAND_X11_DISPLAY").c_str())) << screen_.error();
    screen_.CreateWindow(0, 0, 640, 360, {{0, 0, 640, 360, kShared}});
    host_ = screen_.CreateWindow(0, 0, 160, 120, {});
    core_ = std::make_unique<NewVideoInstance>();
    core_->SetNotify(&events_);
    core_->SetPreviewMode(1);
    core_->EnableAlpha(false);
    UseDesktop();
    ASSERT_TRUE(core_->Initialized());
  }
  void UseDesktop() {
    const Rect region = {0, 0, 640, 360};
    ASSERT_TRUE(core_->SwitchToDesktop(true, DefaultRootWindow(screen_.display()), &region));
  }
  void TearDown() override {
    if (core_) {
      core_->Cleanup();
      core_.reset();
    }
    SetLogSink(nullptr);
  }

  // Whether the preview in the host's window shows the shared colour.
  bool PreviewShowsTheScreen() {
    for (int attempt = 0; attempt < 40; ++attempt) {
      std::this_thread::sleep_for(100ms);
      XImage* image = XGetImage(screen_.display(), host_, 80, 60, 1, 1, AllPlanes, ZPixmap);
      if (!image) {
        continue;
      }
      const unsigned long pixel = XGetPixel(image, 0, 0);
      XDestroyImage(image);
      const int r = int(pixel >> 16 & 0xff), g = int(pixel >> 8 & 0xff), b = int(pixel & 0xff);
      if (std::abs(r - kShared.r) < 16 && std::abs(g - kShared.g) < 16 && std::abs(b - kShared.b) < 16) {
        return true;
      }
    }
    return false;
  }

  static inline TestWaylandSession* session_ = nullptr;
  static inline bool started_ = false;
  TestScreen screen_;
  Window host_ = 0;
  IKVideoCoreBase* corePointer_ = nullptr;
  HostEvents events_{&corePointer_};
  std::unique_ptr<NewVideoInstance> core_;
  Rect preview_ = {0, 0, 160, 120};
};

TEST_F(PortalCoreTest, RefusalIsStartPreviewsErrorCode) {
  session_->Answer("refuse");
  EXPECT_EQ(core_->StartPreview(host_, &preview_), ECANCELED);
  EXPECT_EQ(core_->GetState(), 0);
  EXPECT_EQ(LogCount("vc: StartPreview: Create Desktop Capture Faild!"), 1);
}

TEST_F(PortalCoreTest, StoppedSharingIsDeviceLostAndTheNextPreviewWorks) {
  ASSERT_EQ(core_->StartPreview(host_, &preview_), 0);
  EXPECT_TRUE(PreviewShowsTheScreen());
  ASSERT_TRUE(session_->CloseSessions());
  EXPECT_TRUE(events_.WaitFor(EventVideoDeviceLost, 5s));
  core_->StopPreview();
  UseDesktop();  // StopPreview forgets the region
  ASSERT_EQ(core_->StartPreview(host_, &preview_), 0) << DumpLog();
  EXPECT_TRUE(PreviewShowsTheScreen());
}

}  // namespace
