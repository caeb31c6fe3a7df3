// SPDX-License-Identifier: GPL-2.0-or-later
// A scripted screen for the desktop driver: a picture in a screen format,
// windows at known places, a cursor, and failures on demand. The test keeps
// the shared state; the driver owns the display.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/screen_pixel.h"
#include "platform/desktop_display.h"

// Stands in for a real screen: a test writes picture, windows, cursor and planned failures into
// the shared state, and the display answers the driver's calls from it. In a capture the driver
// opens the display, prepares a region size, then grabs pixels, and Release drops the region
// again. The mutex guards the state between the test's thread and the capture thread; the counters
// are atomic, so tests read them without it. Errors are kept in the display itself, where
// LastError returns the latest.
struct FakeScreenState {
  static constexpr WindowHandle kRoot = 1;

  std::mutex mutex;
  int32_t width = 64;
  int32_t height = 48;
  int32_t format = 19;  // what the probe answers
  std::vector<Bgr> picture = std::vector<Bgr>(64 * 48, Bgr{0, 0, 0});
  // The root window must stay in the map with the screen's size, since DesktopWindow hands out its
  // handle and the lookups find it here.
  std::map<WindowHandle, Rect> windows{{kRoot, {0, 0, 64, 48}}};

  bool openFails = false;
  int32_t openError = 111;
  int grabFailures = 0;  // the next n grabs fail with grabError
  int32_t grabError = 8;

  bool hasCursor = false;
  // Its pixel pointer leads into cursorPixels, so the two have to change together.
  CursorImage cursor;
  std::vector<uint32_t> cursorPixels;

  // Counted on the capture thread, read by the test's.
  std::atomic<int> opens{0};
  std::atomic<int> prepares{0};
  std::atomic<int> releases{0};

  // Calls at with the mutex held, so at must not lock it. The picture needs width * height entries
  // beforehand, as nothing is resized here.
  void Fill(const std::function<Bgr(int, int)>& at) {
    std::lock_guard<std::mutex> guard(mutex);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        picture[size_t(y) * width + x] = at(x, y);
      }
    }
  }
  void SetCursor(int x, int y, int xhot, int yhot, int w, int h, uint32_t argb) {
    std::lock_guard<std::mutex> guard(mutex);
    hasCursor = true;
    // Filled before cursor is set, because assign may move the pixels to a new address.
    cursorPixels.assign(size_t(w) * h, argb);
    cursor = {x, y, xhot, yhot, w, h, cursorPixels.data()};
  }
};

// The two query interfaces are private bases, so callers reach them through Windows() and
// Screen(), which return this same object.
class FakeDesktopDisplay : public IDesktopDisplay, IWindowQuery, IScreenGrabber {
 public:
  explicit FakeDesktopDisplay(std::shared_ptr<FakeScreenState> state) : s_(std::move(state)) {}

  bool Open() override {
    std::lock_guard<std::mutex> guard(s_->mutex);
    // Counted before the failure check, so refused attempts are included.
    ++s_->opens;
    if (s_->openFails) {
      lastError_ = s_->openError;
      return false;
    }
    return true;
  }
  void Release() override {
    std::lock_guard<std::mutex> guard(s_->mutex);
    ++s_->releases;
    region_.clear();
    // With the size back at zero, a Grab gives an empty picture until PrepareRegion is called
    // again.
    regionWidth_ = regionHeight_ = 0;
  }
  IWindowQuery& Windows() override { return *this; }
  IScreenGrabber& Screen() override { return *this; }
  int32_t LastError() override { return lastError_; }

  WindowHandle DesktopWindow() override { return FakeScreenState::kRoot; }
  bool IsWindow(WindowHandle window) override {
    std::lock_guard<std::mutex> guard(s_->mutex);
    return s_->windows.count(window) != 0;
  }
  bool GetWindowRect(WindowHandle window, Rect* rect) override {
    std::lock_guard<std::mutex> guard(s_->mutex);
    auto it = s_->windows.find(window);
    if (it == s_->windows.end()) {
      lastError_ = 3;  // the X code for a bad window
      return false;
    }
    *rect = it->second;
    return true;
  }
  bool ScreenToClient(WindowHandle window, int32_t* x, int32_t* y) override {
    Rect rect;
    // GetWindowRect takes the mutex itself, so it must not be held here: std::mutex cannot be
    // locked twice by one thread. On failure x and y stay as they were.
    if (!GetWindowRect(window, &rect)) {
      return false;
    }
    *x -= rect.left;
    *y -= rect.top;
    return true;
  }

  int32_t ProbeScreenFormat() override {
    std::lock_guard<std::mutex> guard(s_->mutex);
    return s_->format;
  }
  bool PrepareRegion(int32_t width, int32_t height) override {
    std::lock_guard<std::mutex> guard(s_->mutex);
    ++s_->prepares;
    // A refused size still counts as a prepare and leaves the size from before in place.
    if (width <= 0 || height <= 0) {
      lastError_ = 22;
      return false;
    }
    regionWidth_ = width;
    regionHeight_ = height;
    return true;
  }
  bool Grab(int32_t x, int32_t y, ScreenPixels* pixels) override {
    std::lock_guard<std::mutex> guard(s_->mutex);
    // The failures come first and use themselves up, so Grab recovers without help from the test.
    if (s_->grabFailures > 0) {
      --s_->grabFailures;
      lastError_ = s_->grabError;
      return false;
    }
    const int32_t format = s_->format;
    // An unknown format gets 4 bytes per pixel and is stored as format 19 below, so the grab works
    // and the caller has to judge the format.
    const int bpp = IsScreenFormat(format) ? ScreenBytesPerPixel(format) : 4;
    // At 20 columns of 2 bytes the stride is 44, not 40; a reader that takes rows as packed would
    // slip by 4 bytes with each row.
    const int stride = regionWidth_ * bpp + 4;  // padded, like X rows can be
    // The zero fill is what makes pixels off the screen black. The buffer is reused, so a grabbed
    // picture holds until the next Grab or Release.
    region_.assign(size_t(stride) * regionHeight_, 0);
    for (int row = 0; row < regionHeight_; ++row) {
      for (int col = 0; col < regionWidth_; ++col) {
        // Added in 64 bits, so a region near the int32 limits cannot overflow before the bounds
        // check.
        const int64_t sx = int64_t{x} + col, sy = int64_t{y} + row;
        if (sx < 0 || sy < 0 || sx >= s_->width || sy >= s_->height) {
          continue;  // off the screen: black
        }
        uint8_t* p = region_.data() + size_t(row) * stride + col * bpp;
        const Bgr c = s_->picture[size_t(sy) * s_->width + sx];
        if (!DispatchScreenFormat(format, [&]<int32_t F>() { StorePixel<F>(p, c); })) {
          StorePixel<19>(p, c);
        }
      }
    }
    *pixels = {region_.data(), regionWidth_, regionHeight_, stride, bpp};
    return true;
  }
  bool ReadCursor(CursorImage* cursor) override {
    std::lock_guard<std::mutex> guard(s_->mutex);
    if (!s_->hasCursor) {
      return false;
    }
    *cursor = s_->cursor;
    return true;
  }

 private:
  std::shared_ptr<FakeScreenState> s_;
  int32_t lastError_ = 0;
  int32_t regionWidth_ = 0;
  int32_t regionHeight_ = 0;
  std::vector<uint8_t> region_;
};
