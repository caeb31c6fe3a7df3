// SPDX-License-Identifier: GPL-2.0-or-later
#include "preview/video_preview.h"

#include <algorithm>
#include <exception>

#include "imaging/planar_layout.h"
#include "preview/gui_alpha_factory.h"
#include "runtime/debug_log.h"

// Decodes encoded frames into a planar picture, converts that to 24-bit pixels and hands them to
// the factory, which adds the controls and presents them; raw frames go to the factory directly.
// Encoded frames need a successful Start, which opens the decoder and allocates picture_. The lock
// keeps Start, attaching and both show methods from using the decoder and buffers at the same
// time.
VideoPreview::VideoPreview(AlphaGUI::GUIAlphaFactory* factory) : factory_(factory) {}

VideoPreview::~VideoPreview() = default;

AlphaGUI::GUIAlphaFactory& VideoPreview::Factory() {
  return factory_ != nullptr ? *factory_ : AlphaGUI::GUIAlphaFactory::Instance();
}

bool VideoPreview::Start(const CaptureFormat& format, WindowHandle window, const Rect& rect) {
  LockGuard guard(lock_);
  format_ = format;
  AlphaGUI::GUIAlphaFactory& factory = Factory();
  if (!factory.AttachWindow(window, rect)) {
    return false;
  }
  // Applies a setting made by EnableControls before the start.
  factory.SetControlsEnabled(controlsEnabled_ != 0);

  if (!decoder_.Open(format.width, format.height, format.frameRate)) {
    return false;
  }
  // Released first, so that a failed allocation leaves null, which ShowEncodedFrame checks for.
  picture_.reset();
  try {
    // One and a half bytes per pixel for the planar picture, plus slack: 640x480 gives 460800 +
    // 4096 = 464896.
    const int capacity = format.width * format.height * 3 / 2 + 4096;
    picture_ = AllocFrameRecord(format.width, format.height, format.frameRate, capacity);
  } catch (const std::exception& e) {
    DebugLog("%s", e.what());
  }
  return picture_ != nullptr;
}

void VideoPreview::AttachWindow(WindowHandle window, const Rect& rect) {
  LockGuard guard(lock_);
  Factory().AttachWindow(window, rect);
}

bool VideoPreview::ShowFrame(uint8_t* pixels, int32_t width, int32_t height, int32_t length) {
  LockGuard guard(lock_);
  return Factory().Render(pixels, width, height, length, false);
}

bool VideoPreview::ShowEncodedFrame(const FrameRecord* frame) {
  LockGuard guard(lock_);
  if (!decoder_.IsOpen() || !picture_) {
    return false;
  }
  // The decoder writes a picture of its Init size: never let it pass the buffer.
  const int32_t capacity = std::min(frame->width * frame->height * 3 / 2, picture_->capacity);
  int32_t produced = 0;
  int32_t frameType = 0;
  if (!decoder_.Decode(frame->data.get(), frame->length, picture_->data.get(), capacity, &produced,
                       &frameType)) {
    return false;
  }
  picture_->length = produced;
  picture_->frameType = frameType;
  ShowPlanar(PlanarViewOf(picture_->data.get(), picture_->width, picture_->height), produced);
  return true;
}

bool VideoPreview::ShowDecodedPicture(const PlanarView& picture, int32_t) {
  LockGuard guard(lock_);
  if (!picture_ || picture.y == nullptr || picture.cb == nullptr || picture.cr == nullptr ||
      picture.width <= 0 || picture.height <= 0) {
    return false;
  }
  ShowPlanar(picture, picture.width * picture.height * 3 / 2);
  return true;
}

void VideoPreview::ShowPlanar(const PlanarView& picture, int32_t length) {
  const Rect& window = Factory().PreviewRect();
  const int32_t shownWidth = window.right - window.left;
  const int32_t shownHeight = window.bottom - window.top;
  if (int64_t{shownWidth} * shownHeight < int64_t{picture.width} * picture.height &&
      AlphaGUI::VideoRender::DrawnSize(shownWidth, shownHeight) &&
      AlphaGUI::VideoRender::DrawnSize(picture.width, picture.height)) {
    // A window smaller than the picture: only the pixels it shows are
    // converted, already stretched, so the renderer copies them 1:1. A
    // size the converter refuses (a tall narrow window) takes the full
    // picture instead.
    const size_t shownBytes = static_cast<size_t>(shownWidth) * shownHeight * 3;
    if (rgbBuffer_.size() < shownBytes) {
      rgbBuffer_.assign(shownBytes, 0);
    }
    if (PlanarToBGR24Stretched(picture, rgbBuffer_.data(), shownWidth, shownHeight)) {
      Factory().Render(rgbBuffer_.data(), shownWidth, shownHeight, length, false);
      return;
    }
  }
  const size_t needed = static_cast<size_t>(picture.width) * picture.height * 3 + 4096;
  if (rgbBuffer_.size() < needed) {
    rgbBuffer_.assign(needed, 0);
  }
  if (!PlanarToBGR24TopDown(picture, rgbBuffer_.data())) {
    return;
  }
  // Top row first: a picture of the window's size is drawn over in place.
  Factory().Render(rgbBuffer_.data(), picture.width, picture.height, length, false);
}

void VideoPreview::SetAudioLevel(int32_t level) { Factory().Renderer().SetAudioLevel(level); }

void VideoPreview::EnableControls(bool on) {
  // Kept here as well as in the factory, because Start sets the factory's flag from it.
  controlsEnabled_ = on ? 1 : 0;
  Factory().SetControlsEnabled(on);
}
