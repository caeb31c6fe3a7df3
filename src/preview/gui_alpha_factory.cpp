// SPDX-License-Identifier: GPL-2.0-or-later
#include "preview/gui_alpha_factory.h"

#include "kavo/events.h"
#include "runtime/stream_notify.h"

namespace AlphaGUI {

namespace {
// One of these goes out as the third argument of OnNotify: 17 from OnButtonDown, 18 from
// OnButtonUp.
constexpr int32_t kActionPressed = 17;
constexpr int32_t kActionReleased = 18;
// The rectangle the controls are first placed against, before a window.
constexpr Rect kInitialRect = {0, 0, 320, 240};
}  // namespace

GUIAlphaFactory& GUIAlphaFactory::Instance() {
  // The window system is never destroyed: at process exit the X error
  // handlers it relies on may already be gone, and its connections end
  // with the process anyway.
  static PreviewWindowSystem* const windows = CreatePreviewWindowSystem().release();
  // Initialised after windows because it takes that pointer. The first call makes both, and the
  // language makes concurrent first callers wait until they exist.
  static GUIAlphaFactory factory(windows);
  return factory;
}

GUIAlphaFactory::GUIAlphaFactory(PreviewWindowSystem* windows, TickSource ticks)
    : windows_(windows), ticks_(ticks), renderer_(windows, ticks) {}

bool GUIAlphaFactory::Init() {
  LockGuard guard(lock_);
  // The images never change: loading them once spares a frame thread of
  // another instance from drawing while they are replaced.
  if (imagesLoaded_) {
    return true;
  }
  // Set before the loading, but still under lock_, so a second caller waits there and finds the
  // images loaded when it sees the flag.
  imagesLoaded_ = true;
  controls_.tip.Load();
  controls_.tip.SetRect({100, 100, 320, 240});
  controls_.mainPanel.Load();
  controls_.startButton.Create(kInitialRect);
  controls_.desktopButton.Create(kInitialRect);
  controls_.settingButton.Create(kInitialRect);
  controls_.videoButton.Create(kInitialRect);
  controls_.recordPanel.SetRect({0, 212, 320, 240});
  controls_.recordButton.Load();
  controls_.netInfo.Load();
  return true;
}

// Parents come before children: recordButton and netInfo read the rectangle recordPanel has just
// been given, and the four menu buttons read mainPanel's. In another order they would be placed
// against the previous window's layout.
void GUIAlphaFactory::LayoutControls() {
  controls_.tip.Layout(previewRect_);
  controls_.recordPanel.Layout(previewRect_);
  controls_.recordButton.Layout(controls_.recordPanel.rect());
  controls_.netInfo.Layout(controls_.recordPanel.rect());
  controls_.mainPanel.Layout(previewRect_);
  const Rect menu = controls_.mainPanel.rect();
  controls_.startButton.Layout(menu);
  controls_.desktopButton.Layout(menu);
  controls_.settingButton.Layout(menu);
  controls_.videoButton.Layout(menu);
}

// An invalid window leaves the current attachment untouched. When only Watch fails the result is
// false too, but the renderer and the rectangles already belong to the new window.
bool GUIAlphaFactory::AttachWindow(WindowHandle window, const Rect& rect) {
  if (!windows_->IsWindow(window)) {
    return false;
  }
  // The old watch ends before previewRect_ and the controls' rectangles change, since its pointer
  // callbacks read them.
  DetachWindow();
  pointerInside_ = 0;
  previewWindow_ = window;
  previewRect_ = rect;
  renderer_.Attach(window, rect);
  // Laid out before the watch starts: its thread hit-tests these rectangles.
  LayoutControls();
  watching_ = windows_->Watch(window, this);
  return watching_;
}

void GUIAlphaFactory::DetachWindow() {
  if (watching_) {
    windows_->Unwatch();
    watching_ = false;
  }
}

// A start tick of 0 stands for no start: Render then passes an elapsed time of 0.
void GUIAlphaFactory::SetRecording(bool on) { controls_.recordButton.SetRecording(on, on ? ticks_() : 0); }

void GUIAlphaFactory::SetControlsEnabled(bool on) {
  controlsEnabled_ = on ? 1 : 0;
  renderer_.SetOverlayEnabled(on);
}

bool GUIAlphaFactory::Render(uint8_t* pixels, int32_t width, int32_t height, int32_t length, bool bottomUp) {
  if (pixels == nullptr || length <= 0 || width <= 0 || height <= 0) {
    return false;
  }
  int32_t x = 0;
  int32_t y = 0;
  // Leaving is noticed here too: a leave event may come late or not at all.
  // A pointer already known to be outside needs no look (a round trip to
  // the display server every frame).
  const bool knownOutside = !pointerInside_ && hotTarget_ == kHotOutside;
  // x and y are read only if QueryPointer succeeds; a failed query counts as outside. Right and
  // bottom are exclusive: with {0, 0, 320, 240}, x = 319 is inside and x = 320 is not.
  if (!knownOutside && (!windows_->QueryPointer(previewWindow_, &x, &y) || x < previewRect_.left ||
                        x >= previewRect_.right || y < previewRect_.top || y >= previewRect_.bottom)) {
    pointerInside_ = 0;
    hotTarget_ = kHotOutside;
  }
  // The controls are laid out in window coordinates. A picture that maps
  // 1:1 onto the window takes them as it is; any other is stretched first,
  // so that they keep their size and place.
  const bool oneToOne = previewRect_.left == 0 && previewRect_.top == 0 && width == previewRect_.right &&
                        height == previewRect_.bottom;
  // Draws into the caller's pixels, whose rows must be packed without padding: a width of 321
  // gives a stride of 963. With a window rectangle of {0, 0, 640, 480} a 640x480 picture takes
  // this path, while a 320x240 one leaves the controls to the renderer.
  if (controlsEnabled_ && oneToOne) {
    DrawControls({pixels, width, height, width * 3, 3, bottomUp});
  }
  // Read once, so that both range checks below see the same target even if a pointer callback
  // changes it in between.
  const int32_t hot = hotTarget_;
  const bool showTime =
      controls_.recordButton.recording() && controlsEnabled_ && hot >= kHotRecord && hot <= kHotPreview;
  const uint32_t start = controls_.recordButton.startTick();
  // Unsigned subtraction survives a wrap of the tick counter: a start of 4294967290 and a present
  // tick of 10 give 16 ms.
  const uint32_t elapsedMs = showTime && start != 0 ? ticks_() - start : 0;
  if (!renderer_.EnsureBuffer(width, height)) {
    return false;
  }
  const Rect anchor = showTime ? controls_.recordButton.rect() : Rect{};
  // Null when the controls are off or already in the pixels, so they are not drawn twice.
  VideoAlphaRender* windowScaleControls = controlsEnabled_ && !oneToOne ? this : nullptr;
  return renderer_.Present(pixels, width, height, bottomUp, elapsedMs, anchor, windowScaleControls);
}

// Each panel is drawn before the buttons lying on it, which it would otherwise cover. The range
// test for inMenu depends on the order of the kHot values.
void GUIAlphaFactory::DrawControls(const AlphaPicture& picture) {
  const int32_t hot = hotTarget_;
  const bool inMenu = hot >= kHotStart && hot <= kHotMenu;
  if (controlsEnabled_ && (inMenu || hot == kHotPreview || hot == kHotRecord)) {
    controls_.recordPanel.Draw(picture);
    controls_.recordButton.Draw(picture);
    controls_.netInfo.Draw(picture);
  }
  if (!inMenu) {
    // Counted from the crossing into the preview, so moves within it don't bring the tip back.
    // Phase 0 lasts through kTipGlowMs, phase 1 from there through kTipShownMs.
    const uint32_t sinceEnter = ticks_() - pointerEnterTick_;
    if (pointerInside_ && sinceEnter <= kTipShownMs) {
      controls_.tip.SetPhase(sinceEnter > kTipGlowMs ? 1 : 0);
      controls_.tip.Draw(picture);
    }
    return;
  }
  if (pointerInside_) {
    controls_.mainPanel.Draw(picture);
    controls_.startButton.Draw(picture);
    controls_.desktopButton.Draw(picture);
    controls_.settingButton.Draw(picture);
    controls_.videoButton.Draw(picture);
  }
}

// Returns true only over a button or the menu panel. With the controls off, the entry is still
// recorded but the target stays as it was.
bool GUIAlphaFactory::OnMouseMove(int32_t x, int32_t y) {
  if (x < previewRect_.left || x >= previewRect_.right || y < previewRect_.top || y >= previewRect_.bottom) {
    pointerInside_ = 0;
    hotTarget_ = kHotOutside;
    return false;
  }
  if (!pointerInside_) {
    pointerInside_ = 1;
    pointerEnterTick_ = ticks_();
  }
  if (!controlsEnabled_) {
    return false;
  }
  // Buttons are tested before mainPanel, so a point inside both belongs to the button.
  for (int32_t hot = kHotRecord; hot <= kHotVideo; ++hot) {
    if (Button(hot)->Contains(x, y)) {
      hotTarget_ = hot;
      HighlightOnly(hot - kHotRecord);
      return true;
    }
  }
  // An index of -1 matches no button and so clears every highlight.
  HighlightOnly(-1);
  if (controls_.mainPanel.Contains(x, y)) {
    hotTarget_ = kHotMenu;
    return true;
  }
  hotTarget_ = kHotPreview;
  return false;
}

void GUIAlphaFactory::OnPointerLeave() {
  pointerInside_ = 0;
  hotTarget_ = kHotOutside;
}

// index counts from kHotRecord, so 0 is the record button. Each button is told its state on every
// call, which spares remembering the one highlighted before.
void GUIAlphaFactory::HighlightOnly(int32_t index) {
  for (int32_t hot = kHotRecord; hot <= kHotVideo; ++hot) {
    AlphaBase* button = Button(hot);
    if (hot - kHotRecord == index) {
      button->OnHover();
    } else {
      button->OnLeave();
    }
  }
}

// Null for a target that is no button. OnMouseMove and HighlightOnly use the result unchecked, so
// every value from kHotRecord to kHotVideo needs a case here.
AlphaBase* GUIAlphaFactory::Button(int32_t hotTarget) {
  switch (hotTarget) {
    case kHotRecord:
      return &controls_.recordButton;
    case kHotStart:
      return &controls_.startButton;
    case kHotDesktop:
      return &controls_.desktopButton;
    case kHotSetting:
      return &controls_.settingButton;
    case kHotVideo:
      return &controls_.videoButton;
    default:
      return nullptr;
  }
}

int32_t GUIAlphaFactory::EventType(int32_t hotTarget) const {
  switch (hotTarget) {
    case kHotRecord:
      return EventRecordButton;
    case kHotStart:
      return EventStartButton;
    case kHotDesktop:
      return controls_.desktopButton.desktopActive() ? EventCameraButton : EventDesktopButton;
    case kHotSetting:
      return EventSettingButton;
    case kHotVideo:
      return EventVideoButton;
    default:
      return 0;
  }
}

void GUIAlphaFactory::Send(int32_t hotTarget, int32_t action) {
  // Copied first, so the null test and the call use the same pointer.
  CStreamNotify* notify = notify_;
  const int32_t type = EventType(hotTarget);
  if (notify != nullptr && type != 0) {
    notify->OnNotify(type, 0, action, 0);
  }
}

// Acts on the target the last pointer callback or Render left, as no position comes with the
// press.
void GUIAlphaFactory::OnButtonDown() {
  const int32_t hot = hotTarget_;
  AlphaBase* button = Button(hot);
  if (!controlsEnabled_ || button == nullptr) {
    return;
  }
  button->OnPress();
  Send(hot, kActionPressed);
}

void GUIAlphaFactory::OnButtonUp() {
  // Read afresh, not kept from the press: after a drag from one button to another, the release is
  // reported for the second.
  const int32_t hot = hotTarget_;
  AlphaBase* button = Button(hot);
  if (!controlsEnabled_ || button == nullptr) {
    return;
  }
  // Runs before Send, which looks up the event type only afterwards, so the type reflects the
  // desktop state at that moment.
  button->OnClick();
  Send(hot, kActionReleased);
}

}  // namespace AlphaGUI
