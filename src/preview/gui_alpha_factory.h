// SPDX-License-Identifier: GPL-2.0-or-later
// The process-wide owner of the preview window binding, the renderer and
// the on-screen control panel painted into every preview picture.
#pragma once

#include <atomic>
#include <cstdint>

#include "kavo/platform_types.h"
#include "platform/preview_window.h"
#include "preview/alpha_desktop_button.h"
#include "preview/alpha_menu_button.h"
#include "preview/main_panel.h"
#include "preview/net_info_static.h"
#include "preview/record_button.h"
#include "preview/record_panel.h"
#include "preview/tip_static.h"
#include "preview/video_alpha_render.h"
#include "preview/video_render.h"
#include "runtime/lock.h"
#include "runtime/tick_count.h"

class CStreamNotify;

namespace AlphaGUI {

// Which control the pointer is over.
enum HotTarget : int32_t {
  kHotRecord = 1,
  kHotStart = 2,
  kHotDesktop = 3,
  kHotSetting = 4,
  kHotVideo = 5,
  kHotMenu = 6,     // the menu panel, between buttons
  kHotPreview = 7,  // elsewhere inside the preview
  kHotOutside = 8,
};

struct AlphaControls {
  RecordPanel recordPanel;
  RecordButton recordButton;
  NetInfoStatic netInfo;
  MainPanel mainPanel;
  AlphaStartButton startButton;
  AlphaDesktopButton desktopButton;
  AlphaSettingButton settingButton;
  AlphaVideoButton videoButton;
  TipStatic tip;
};

class GUIAlphaFactory : public PointerListener, public VideoAlphaRender {
 public:
  static constexpr uint32_t kTipShownMs = 1500;
  static constexpr uint32_t kTipGlowMs = 800;

  static GUIAlphaFactory& Instance();
  // For tests: a factory over another window system and clock.
  explicit GUIAlphaFactory(PreviewWindowSystem* windows, TickSource ticks = GetTickCount);

  // Loads the images; a control whose images are missing draws nothing.
  bool Init();
  // Where the buttons' events go; null sends none.
  void SetNotify(CStreamNotify* notify) { notify_ = notify; }
  // Forgets notify if it is the one set.
  void ClearNotify(CStreamNotify* notify) { notify_.compare_exchange_strong(notify, nullptr); }

  bool AttachWindow(WindowHandle window, const Rect& rect);
  // Attaching detaches the window before. A button's event in progress
  // may still reach the host after either: WaitUntilDetached waits for it,
  // called holding neither the instance's nor the preview's lock (the
  // host's answer to the event may take them).
  void DetachWindow();
  void WaitUntilDetached() { windows_->WaitUntilUnwatched(); }
  // pixels: 24-bit, rows bottom row first when bottomUp. The controls are
  // drawn into them in place when they map 1:1 onto the preview rectangle,
  // else into the stretched picture.
  bool Render(uint8_t* pixels, int32_t width, int32_t height, int32_t length, bool bottomUp);
  void DrawControls(const AlphaPicture& picture) override;

  void SetRecording(bool on);
  void SetControlsEnabled(bool on);
  void SetDesktopActive(bool on) { controls_.desktopButton.SetDesktopActive(on); }
  void SetNetworkLevel(int32_t level) { controls_.netInfo.SetLevel(level); }

  // The pointer, in the window's client coordinates (the watch's thread).
  bool OnMouseMove(int32_t x, int32_t y) override;
  void OnPointerLeave() override;
  void OnButtonDown() override;
  void OnButtonUp() override;

  WindowHandle PreviewWindow() const { return previewWindow_; }
  const Rect& PreviewRect() const { return previewRect_; }
  PreviewWindowSystem& WindowSystem() { return *windows_; }
  VideoRender& Renderer() { return renderer_; }
  const AlphaControls& Controls() const { return controls_; }
  int32_t hotTarget() const { return hotTarget_; }

 private:
  void LayoutControls();
  // OnHover on the button of that index (record, end-live, screen-capture,
  // video-settings, picture-quality), OnLeave on the others; -1: none.
  void HighlightOnly(int32_t index);
  AlphaBase* Button(int32_t hotTarget);
  // The button's event type, 0 for none.
  int32_t EventType(int32_t hotTarget) const;
  void Send(int32_t hotTarget, int32_t action);

  // Taken by Init only.
  Lock lock_;
  bool imagesLoaded_ = false;
  PreviewWindowSystem* windows_;
  TickSource ticks_;
  WindowHandle previewWindow_ = 0;
  Rect previewRect_ = {};
  bool watching_ = false;
  std::atomic<uint8_t> pointerInside_{0};
  std::atomic<uint32_t> pointerEnterTick_{0};
  AlphaControls controls_;
  VideoRender renderer_;
  std::atomic<int32_t> hotTarget_{kHotOutside};
  std::atomic<CStreamNotify*> notify_{nullptr};
  std::atomic<uint8_t> controlsEnabled_{0};
};

}  // namespace AlphaGUI
