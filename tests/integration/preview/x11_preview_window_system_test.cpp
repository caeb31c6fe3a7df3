// SPDX-License-Identifier: GPL-2.0-or-later
// Pictures drawn into host windows of the screen's visuals, read back with
// the test's own connection.
#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "platform/preview_window.h"

namespace {

using namespace std::chrono_literals;

// Several steps of four pixels and a rest of five.
constexpr int kWidth = 21;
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
  // Every pixel its own colour: a pixel moved or a channel swapped shows.
  std::vector<uint8_t> bgr;
  std::vector<unsigned long> given;
  for (int i = 0; i < kWidth * kHeight; ++i) {
    const uint8_t b = static_cast<uint8_t>(i);
    const uint8_t g = static_cast<uint8_t>(0x80 + i);
    const uint8_t r = static_cast<uint8_t>(0xff - i);
    bgr.insert(bgr.end(), {b, g, r});
    given.push_back(static_cast<unsigned long>(r) << 16 | static_cast<unsigned long>(g) << 8 | b);
  }
  for (const Case& c : cases) {
    const Window window = CreateWindowOfDepth(display, c.depth);
    ASSERT_NE(window, 0u) << "no TrueColor visual of depth " << c.depth;
    const std::unique_ptr<PreviewWindowSystem> windows = CreatePreviewWindowSystem();
    ASSERT_TRUE(windows->PutImage(window, 0, 0, bgr.data(), kWidth, kHeight));
    std::vector<unsigned long> expected;
    for (unsigned long pixel : given) {
      expected.push_back(c.alpha | pixel);
    }
    // The put returns once sent; the server draws it a moment later.
    std::vector<unsigned long> shown;
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (shown != expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
      XImage* image = XGetImage(display, window, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
      ASSERT_NE(image, nullptr);
      shown.clear();
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          shown.push_back(XGetPixel(image, x, y));
        }
      }
      XDestroyImage(image);
    }
    EXPECT_EQ(shown, expected) << "depth " << c.depth;
    XDestroyWindow(display, window);
  }
  XCloseDisplay(display);
}

}  // namespace
