// SPDX-License-Identifier: GPL-2.0-or-later
#include "preview/video_render.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/preview_window.h"
#include "platform/text_renderer.h"
#include "preview/alpha_picture.h"
#include "preview/video_alpha_render.h"
#include "runtime/debug_log.h"

namespace AlphaGUI {

namespace {
// Scales a 24-bit picture into a top-down buffer the size of the destination rectangle, paints the
// overlays into that buffer and hands it to the window system. Attach sets the rectangle,
// EnsureBuffer must then make room for it, and Present draws; without enough room nothing reaches
// the window. Present also moves the level bars on a timer before it draws. The audio level, bar
// heights and overlay switch are atomic, but the buffer and rectangle are not, so callers must
// serialise the calls that use them.
constexpr uint8_t kBarColour[3] = {0x42, 0xFF, 0x42};  // blue, green, red
constexpr uint8_t kTimeColour[3] = {0xFF, 0xFF, 0xFF};
constexpr uint32_t kBarIntervalMs = 200;
constexpr int32_t kMinDrawnSize = 120;
constexpr int32_t kMaxDrawnSize = 2000;
}  // namespace

VideoRender::VideoRender(PreviewWindowSystem* windows, TickSource ticks)
    : windows_(windows), ticks_(ticks), timeText_(CreateTextRenderer("Arial", 12)) {}

// Defaulted here because the header only forward-declares ITextRenderer, and unique_ptr needs the
// complete type to delete it.
VideoRender::~VideoRender() = default;

void VideoRender::Attach(WindowHandle window, const Rect& destRect) {
  window_ = window;
  destRect_ = destRect;
  // Restarts the bar timer, so the bars next move 200 ms after attaching.
  lastBarTick_ = ticks_();
}

bool VideoRender::EnsureBuffer(int32_t, int32_t) {
  const int32_t w = destRect_.right - destRect_.left;
  const int32_t h = destRect_.bottom - destRect_.top;
  if (w <= 0 || h <= 0) {
    return false;
  }
  // Room is counted from the destination rectangle, not the picture: 320 x 240 needs 230,400
  // bytes.
  const size_t required = static_cast<size_t>(w) * static_cast<size_t>(h) * 3;
  if (output_.size() >= required) {
    return true;
  }
  try {
    output_.assign(required, 0);
  } catch (const std::exception& e) {
    // An empty buffer makes the size check in Blit refuse to draw.
    output_.clear();
    DebugLog("%s", e.what());
    return false;
  }
  return true;
}

bool VideoRender::Present(uint8_t* pixels, int32_t width, int32_t height, bool bottomUp, uint32_t elapsedMs,
                          const Rect& timeAnchor, VideoAlphaRender* windowScaleControls) {
  const uint32_t now = ticks_();
  if (now - lastBarTick_ >= kBarIntervalMs) {
    const int32_t level = std::clamp(audioLevel_.load(), 2, 22);
    for (std::atomic<int32_t>& bar : barTops_) {
      int32_t top = 24 - (rand() % level);
      if (top % 2 != 0) {
        top += 1;
      }
      bar = top;
    }
    lastBarTick_ = ticks_();
  }
  Blit(pixels, width, height, bottomUp, elapsedMs, timeAnchor, windowScaleControls);
  return true;
}

bool VideoRender::Blit(uint8_t* bits, int32_t width, int32_t height, bool bottomUp, uint32_t elapsedMs,
                       const Rect& timeAnchor, VideoAlphaRender* windowScaleControls) {
  if (bits == nullptr || !DrawnSize(width, height)) {
    return false;
  }
  const int32_t w = destRect_.right - destRect_.left;
  const int32_t h = destRect_.bottom - destRect_.top;
  if (w <= 0 || h <= 0 || output_.size() < static_cast<size_t>(w) * static_cast<size_t>(h) * 3) {
    return false;
  }
  uint8_t* canvas = bits;
  if (width != w || height != h || bottomUp) {
    Stretch(bits, width, height, bottomUp, w, h);
    canvas = output_.data();
  }
  if (windowScaleControls != nullptr) {
    windowScaleControls->DrawControls({canvas, w, h, w * 3, 3, false, destRect_.left, destRect_.top});
  }
  if (overlayEnabled_) {
    DrawLevelBars(canvas, w, h);
    if (elapsedMs != 0) {
      DrawElapsedTime(canvas, elapsedMs, timeAnchor, w, h);
    }
  }
  return windows_->PutImage(window_, destRect_.left, destRect_.top, canvas, w, h);
}

// Nearest neighbour, like a colour-on-colour stretch: each output pixel
// takes the source pixel it falls on.
void VideoRender::Stretch(const uint8_t* bits, int32_t width, int32_t height, bool bottomUp, int32_t outWidth,
                          int32_t outHeight) {
  const size_t stride = static_cast<size_t>(width) * 3;
  // At equal size both strides match, so whole rows are copied and only their order may change.
  if (width == outWidth && height == outHeight) {
    for (int32_t y = 0; y < outHeight; ++y) {
      const int32_t sourceRow = bottomUp ? height - 1 - y : y;
      std::memcpy(output_.data() + static_cast<size_t>(y) * stride,
                  bits + static_cast<size_t>(sourceRow) * stride, stride);
    }
    return;
  }
  std::vector<int32_t>& columns = columnMap_;
  columns.resize(static_cast<size_t>(outWidth));
  for (int32_t x = 0; x < outWidth; ++x) {
    // Computed once per picture and reused for each row. Going from 640 to 320 columns, output
    // column 100 takes source column 200, byte offset 600.
    columns[static_cast<size_t>(x)] = static_cast<int32_t>(static_cast<int64_t>(x) * width / outWidth) * 3;
  }
  for (int32_t y = 0; y < outHeight; ++y) {
    const int32_t fromTop = static_cast<int32_t>(static_cast<int64_t>(y) * height / outHeight);
    // In a bottom-up picture of 480 rows, the top output row comes from source row 479.
    const int32_t sourceRow = bottomUp ? height - 1 - fromTop : fromTop;
    const uint8_t* in = bits + static_cast<size_t>(sourceRow) * stride;
    uint8_t* out = output_.data() + static_cast<size_t>(y) * static_cast<size_t>(outWidth) * 3;
    for (int32_t x = 0; x < outWidth; ++x) {
      const uint8_t* p = in + columns[static_cast<size_t>(x)];
      out[0] = p[0];
      out[1] = p[1];
      out[2] = p[2];
      out += 3;
    }
  }
}

void VideoRender::FillRect(uint8_t* canvas, int32_t left, int32_t top, int32_t right, int32_t bottom,
                           int32_t outWidth, int32_t outHeight, const uint8_t colour[3]) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, outWidth);
  bottom = std::min(bottom, outHeight);
  for (int32_t y = top; y < bottom; ++y) {
    uint8_t* row = canvas + static_cast<size_t>(y) * static_cast<size_t>(outWidth) * 3;
    for (int32_t x = left; x < right; ++x) {
      row[x * 3 + 0] = colour[0];
      row[x * 3 + 1] = colour[1];
      row[x * 3 + 2] = colour[2];
    }
  }
}

void VideoRender::DrawLevelBars(uint8_t* canvas, int32_t outWidth, int32_t outHeight) {
  for (int32_t i = 0; i < 5; ++i) {
    const int32_t left = 6 + 5 * i;
    const int32_t top = barTops_[i] >= 24 ? 21 : barTops_[i].load();
    for (int32_t y = 23; y > top; y -= 3) {
      FillRect(canvas, left, y < 2 ? 0 : y - 2, left + 4, y, outWidth, outHeight, kBarColour);
    }
  }
}

void VideoRender::DrawElapsedTime(uint8_t* canvas, uint32_t elapsedMs, const Rect& anchor, int32_t outWidth,
                                  int32_t outHeight) {
  if (timeText_ == nullptr) {
    return;
  }
  timeText_->DrawText(ElapsedTimeText(elapsedMs).c_str(), anchor.left - destRect_.left + 20,
                      anchor.top - destRect_.top + 6, kTimeColour, canvas, outWidth, outHeight);
}

bool VideoRender::DrawnSize(int32_t width, int32_t height) {
  return width > kMinDrawnSize && width < kMaxDrawnSize && height > kMinDrawnSize && height < kMaxDrawnSize;
}

std::string VideoRender::ElapsedTimeText(uint32_t elapsedMs) {
  char text[128] = {};
  const uint32_t seconds = elapsedMs / 1000;
  // 3,725,000 ms gives 01:02:05. Hours do not wrap at 24 and may take more than two digits.
  snprintf(text, sizeof text, "%02u:%02u:%02u", elapsedMs / 3600000u, (seconds % 3600u) / 60u, seconds % 60u);
  return text;
}

}  // namespace AlphaGUI
