// SPDX-License-Identifier: GPL-2.0-or-later
// The process-wide owner of the preview window binding and the renderer.
#pragma once

#include <atomic>
#include <cstdint>

#include "kavo/platform_types.h"
#include "platform/preview_window.h"
#include "preview/video_render.h"

namespace AlphaGUI {

inline constexpr int32_t kHotTargetOutside = 8;

class GUIAlphaFactory : public PointerListener {
 public:
  static GUIAlphaFactory& Instance();
  // For tests: a factory over another window system.
  explicit GUIAlphaFactory(PreviewWindowSystem* windows);

  bool AttachWindow(WindowHandle window, const Rect& rect);
  void DetachWindow();
  // pixels: 24-bit, top row first; drawn and left bottom row first.
  bool Render(uint8_t* pixels, int32_t width, int32_t height, int32_t length);
  void SetRecording(bool on);
  void SetControlsEnabled(bool on);

  WindowHandle PreviewWindow() const { return previewWindow_; }
  PreviewWindowSystem& WindowSystem() { return *windows_; }
  VideoRender& Renderer() { return renderer_; }

  void OnPointerLeave() override;

 private:
  PreviewWindowSystem* windows_;
  WindowHandle previewWindow_ = 0;
  Rect previewRect_ = {};
  bool watching_ = false;
  std::atomic<int32_t> hotTarget_{kHotTargetOutside};
  VideoRender renderer_;
  std::atomic<uint8_t> controlsEnabled_{0};
  std::atomic<uint8_t> recording_{0};
  std::atomic<uint32_t> recordingStartTick_{0};
};

}  // namespace AlphaGUI
