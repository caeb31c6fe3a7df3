// SPDX-License-Identifier: GPL-2.0-or-later
#include "preview/gui_alpha_factory.h"

#include "imaging/img_convert_ex.h"
#include "runtime/tick_count.h"

namespace AlphaGUI {

GUIAlphaFactory& GUIAlphaFactory::Instance() {
  // The window system is never destroyed: at process exit the X error
  // handlers it relies on may already be gone, and its connections end
  // with the process anyway.
  static PreviewWindowSystem* const windows = CreatePreviewWindowSystem().release();
  static GUIAlphaFactory factory(windows);
  return factory;
}

GUIAlphaFactory::GUIAlphaFactory(PreviewWindowSystem* windows) : windows_(windows), renderer_(windows) {}

bool GUIAlphaFactory::AttachWindow(WindowHandle window, const Rect& rect) {
  if (!windows_->IsWindow(window)) {
    return false;
  }
  DetachWindow();
  previewWindow_ = window;
  previewRect_ = rect;
  renderer_.Attach(window, rect);
  watching_ = windows_->Watch(window, this);
  return watching_;
}

void GUIAlphaFactory::DetachWindow() {
  if (watching_) {
    windows_->Unwatch();
    watching_ = false;
  }
}

void GUIAlphaFactory::OnPointerLeave() { hotTarget_ = kHotTargetOutside; }

void GUIAlphaFactory::SetRecording(bool on) {
  recording_ = on ? 1 : 0;
  recordingStartTick_ = on ? GetTickCount() : 0;
}

void GUIAlphaFactory::SetControlsEnabled(bool on) {
  controlsEnabled_ = on ? 1 : 0;
  renderer_.SetOverlayEnabled(on);
}

bool GUIAlphaFactory::Render(uint8_t* pixels, int32_t width, int32_t height, int32_t length) {
  if (pixels == nullptr || length <= 0 || width <= 0 || height <= 0) {
    return false;
  }
  int32_t x = 0;
  int32_t y = 0;
  // No pointer tracking is asked of the window: leaving is noticed here too.
  if (!windows_->QueryPointer(previewWindow_, &x, &y) || x < previewRect_.left || x >= previewRect_.right ||
      y < previewRect_.top || y >= previewRect_.bottom) {
    hotTarget_ = kHotTargetOutside;
  }
  FlipRows(width, height, pixels);
  const bool showTime = recording_ && controlsEnabled_ && hotTarget_ >= 1 && hotTarget_ <= 7;
  const uint32_t start = recordingStartTick_;
  const uint32_t elapsedMs = showTime && start != 0 ? GetTickCount() - start : 0;
  if (!renderer_.EnsureBuffer(width, height)) {
    return false;
  }
  return renderer_.Present(pixels, width, height, elapsedMs, Rect{});
}

}  // namespace AlphaGUI
