// SPDX-License-Identifier: GPL-2.0-or-later
// The preview of the video core instance: shows the raw working picture,
// or decodes the encoded access unit again so the user sees what is sent.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codec/h264_decoder_wrapper.h"
#include "imaging/img_convert_ex.h"
#include "kavo/platform_types.h"
#include "media/frame_record.h"
#include "preview/frame_preview.h"
#include "runtime/lock.h"

namespace AlphaGUI {
class GUIAlphaFactory;
}

class VideoPreview : public IFramePreview {
 public:
  // factory: the window binding; the process-wide one unless a test gives another.
  explicit VideoPreview(AlphaGUI::GUIAlphaFactory* factory = nullptr);
  ~VideoPreview() override;
  VideoPreview(const VideoPreview&) = delete;
  VideoPreview& operator=(const VideoPreview&) = delete;

  bool Start(const CaptureFormat& format, WindowHandle window, const Rect& rect);
  void AttachWindow(WindowHandle window, const Rect& rect);
  // pixels: 24-bit, top row first; drawn in place.
  bool ShowFrame(uint8_t* pixels, int32_t width, int32_t height, int32_t length) override;
  bool ShowEncodedFrame(const FrameRecord* frame) override;
  bool ShowDecodedPicture(const PlanarView& picture, int32_t frameType) override;
  void SetAudioLevel(int32_t level) override;
  void EnableControls(bool on);
  // The video core's ChangeRect takes the lock once and does nothing else.
  Lock& PreviewLock() { return lock_; }

 private:
  AlphaGUI::GUIAlphaFactory& Factory();
  // Under lock_: a planar 4:2:0 picture into the window.
  void ShowPlanar(const PlanarView& picture, int32_t length);

  // Serialises Start, AttachWindow, ShowFrame and ShowEncodedFrame.
  Lock lock_;
  CaptureFormat format_ = {};
  uint8_t controlsEnabled_ = 0;
  H264DecoderWrapper decoder_;
  std::unique_ptr<FrameRecord> picture_;
  std::vector<uint8_t> rgbBuffer_;
  AlphaGUI::GUIAlphaFactory* factory_;
};
