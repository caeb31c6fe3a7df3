// SPDX-License-Identifier: GPL-2.0-or-later
// Pictures drawn into host windows of the screen's visuals, read back with
// the test's own connection.
#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/preview_window.h"

namespace {

// Four pixels at a time and a rest of three.
constexpr int kWidth = 7;
constexpr int kHeight = 3;

// A host's window on the first TrueColor visual of depth, mapped.
Window CreateWindowOfDepth(Display* display, int depth) {
  XVisualInfo info;
  if (!XMatchVisualInfo(display, DefaultScreen(display), depth, TrueColor, &info)) {
    return 0;
  }
  const Window root = DefaultRootWindow(display);
  XSetWindowAttributes attributes = {};
  attributes.colormap = XCreateColormap(display, root, info.visual, AllocNone);
  attributes.border_pixel = 0;
  attributes.override_redirect = True;
  const Window window =
      XCreateWindow(display, root, 0, 0, kWidth, kHeight, 0, depth, InputOutput, info.visual,
                    CWColormap | CWBorderPixel | CWOverrideRedirect, &attributes);
  XMapRaised(display, window);
  XSync(display, False);
  return window;
}

// A 32-bit visual's fourth byte is the window's alpha to a compositing
// manager: the preview is drawn opaque there, and in the colours given on
// every visual.
TEST(X11PreviewWindowSystemTest, PicturesAreOpaqueInTheColoursGiven) {
  Display* display = XOpenDisplay(getenv("DISPLAY"));
  ASSERT_NE(display, nullptr) << "no display: start the test services";
  struct Case {
    int depth;
    unsigned long alpha;
  };
  const Case cases[] = {{24, 0}, {32, 0xff000000ul}};
  std::vector<uint8_t> bgr;
  for (int i = 0; i < kWidth * kHeight; ++i) {
    bgr.insert(bgr.end(), {0x30, 0x60, 0x90});
  }
  for (const Case& c : cases) {
    const Window window = CreateWindowOfDepth(display, c.depth);
    ASSERT_NE(window, 0u) << "no TrueColor visual of depth " << c.depth;
    const std::unique_ptr<PreviewWindowSystem> windows = CreatePreviewWindowSystem();
    ASSERT_TRUE(windows->PutImage(window, 0, 0, bgr.data(), kWidth, kHeight));
    XImage* image = XGetImage(display, window, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    std::vector<unsigned long> shown;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        shown.push_back(XGetPixel(image, x, y));
      }
    }
    XDestroyImage(image);
    EXPECT_EQ(shown, std::vector<unsigned long>(kWidth * kHeight, c.alpha | 0x906030ul))
        << "depth " << c.depth;
    XDestroyWindow(display, window);
  }
  XCloseDisplay(display);
}

}  // namespace
