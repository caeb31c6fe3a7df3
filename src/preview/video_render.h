// SPDX-License-Identifier: GPL-2.0-or-later
// Stretches a 24-bit picture into the preview rectangle of the host's
// window and draws the audio level bars and the recording time over it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kavo/platform_types.h"
#include "runtime/tick_count.h"

class ITextRenderer;
class PreviewWindowSystem;

namespace AlphaGUI {

class VideoAlphaRender;

class VideoRender {
 public:
  VideoRender(PreviewWindowSystem* windows, TickSource ticks);
  ~VideoRender();

  void Attach(WindowHandle window, const Rect& destRect);
  void SetAudioLevel(int32_t level) { audioLevel_.exchange(level); }
  void SetOverlayEnabled(bool on) { overlayEnabled_ = on ? 1 : 0; }

  // Makes room for the stretched picture; false when it cannot be had.
  bool EnsureBuffer(int32_t width, int32_t height);
  // pixels: width x height, 3 bytes per pixel, bottom row first when bottomUp.
  // A picture of the rectangle's size, top row first, is drawn over where
  // it lies (no copy); any other is stretched into a buffer of our own.
  // timeAnchor is in the window's coordinates. windowScaleControls, when
  // set, draws its controls into the picture shown.
  bool Present(uint8_t* pixels, int32_t width, int32_t height, bool bottomUp, uint32_t elapsedMs,
               const Rect& timeAnchor, VideoAlphaRender* windowScaleControls = nullptr);

  // Pictures of other sizes are not drawn.
  static bool DrawnSize(int32_t width, int32_t height);
  // The "hh:mm:ss" text of a recording time.
  static std::string ElapsedTimeText(uint32_t elapsedMs);
  // Read by tests on their own thread while the frame thread draws.
  int32_t BarTop(int32_t bar) const { return barTops_[bar].load(std::memory_order_relaxed); }

 private:
  bool Blit(uint8_t* bits, int32_t width, int32_t height, bool bottomUp, uint32_t elapsedMs,
            const Rect& timeAnchor, VideoAlphaRender* windowScaleControls);
  void Stretch(const uint8_t* bits, int32_t width, int32_t height, bool bottomUp, int32_t outWidth,
               int32_t outHeight);
  // Into canvas, the outWidth x outHeight picture shown.
  void DrawLevelBars(uint8_t* canvas, int32_t outWidth, int32_t outHeight);
  void DrawElapsedTime(uint8_t* canvas, uint32_t elapsedMs, const Rect& anchor, int32_t outWidth,
                       int32_t outHeight);
  static void FillRect(uint8_t* canvas, int32_t left, int32_t top, int32_t right, int32_t bottom,
                       int32_t outWidth, int32_t outHeight, const uint8_t colour[3]);

  PreviewWindowSystem* windows_;
  TickSource ticks_;
  uint32_t lastBarTick_ = 0;
  std::array<std::atomic<int32_t>, 5> barTops_{};
  std::atomic<int32_t> audioLevel_{0};
  std::atomic<uint8_t> overlayEnabled_{0};
  // The stretched picture, 3 bytes per pixel, top row first; only grows.
  std::vector<uint8_t> output_;
  std::vector<int32_t> columnMap_;  // output column -> source byte offset
  std::unique_ptr<ITextRenderer> timeText_;
  Rect destRect_ = {0, 0, 320, 240};
  WindowHandle window_ = 0;
};

}  // namespace AlphaGUI
