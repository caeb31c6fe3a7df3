// SPDX-License-Identifier: GPL-2.0-or-later
// The module's X error handler beside a host's own: errors on the module's
// connections fail the module's calls and never reach the host's handler;
// errors on the host's connection still do. A process of its own, because
// the handlers are installed once per process.
#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>

#include <atomic>

#include "capture/desktop_driver.h"
#include "test_screen.h"
#include "unit/capture_desktop/frame_sink.h"

namespace {

std::atomic<int> g_hostErrors{0};
std::atomic<int> g_lastHostError{0};

int HostHandler(Display*, XErrorEvent* event) {
  ++g_hostErrors;
  g_lastHostError = event->error_code;
  return 0;
}

TEST(X11ErrorChain, ModuleErrorsStayWithTheModuleAndHostErrorsReachTheHost) {
  ASSERT_FALSE(kServiceDisplay24.empty()) << "no display: start the test services";
  // The host installs its handler and opens its connection first.
  XSetErrorHandler(&HostHandler);
  Display* host = XOpenDisplay(kServiceDisplay24.c_str());
  ASSERT_NE(host, nullptr);
  setenv("DISPLAY", kServiceDisplay24.c_str(), 1);

  {
    DesktopDriver driver;
    LogCapture log;
    const Rect region{0, 0, 64, 64};
    EXPECT_FALSE(driver.CreateDesktopCapture(0x7fffff0, &region));  // a BadWindow on our side
    EXPECT_EQ(driver.GetErrorCode(), 6);
    EXPECT_EQ(g_hostErrors.load(), 0);

    // A capture that runs while the host makes errors of its own.
    FrameSink sink;
    driver.SetNotify(&sink);
    driver.SetFormat(64, 64, 30);
    ASSERT_TRUE(driver.CreateDesktopCapture(0, &region));
    ASSERT_TRUE(driver.Start());
    ASSERT_TRUE(sink.WaitFor(1));
    XMapWindow(host, 0x7fffff0);
    XSync(host, False);
    EXPECT_TRUE(sink.WaitFor(3)) << "the module's capture goes on";
    driver.Stop();
  }
  EXPECT_EQ(g_hostErrors.load(), 1);
  EXPECT_EQ(g_lastHostError.load(), BadWindow);
  XCloseDisplay(host);
}

}  // namespace
