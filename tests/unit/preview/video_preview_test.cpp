// SPDX-License-Identifier: GPL-2.0-or-later
#include "preview/video_preview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "codec/h264_encoder_wrapper.h"
#include "fake_preview_window_system.h"
#include "preview/gui_alpha_factory.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFrameRate = 15;

// One access unit of a flat light-grey 640 x 480 picture.
std::unique_ptr<FrameRecord> EncodedGreyPicture() {
  // Planar 4:2:0: 307200 luma bytes, then 153600 chroma bytes, 460800 in all. Chroma stays at the
  // neutral 128, so the picture has no colour.
  std::vector<uint8_t> picture(kWidth * kHeight * 3 / 2, 128);
  std::fill(picture.begin(), picture.begin() + kWidth * kHeight, 200);
  H264EncoderWrapper encoder;
  const VideoQuality quality = {10, 400, kFrameRate, 2};
  if (!encoder.Open(kWidth, kHeight, kFrameRate, quality)) {
    return nullptr;
  }
  std::unique_ptr<FrameRecord> frame =
      AllocFrameRecord(kWidth, kHeight, kFrameRate, kWidth * kHeight * 3 + 4096);
  // Encode fills the record in place: data up to capacity, then length and frameType, which the
  // preview needs later.
  NalTable nals{};
  if (!encoder.Encode(picture.data(), static_cast<int32_t>(picture.size()), frame->data.get(),
                      frame->capacity, &frame->length, &frame->frameType, &nals)) {
    return nullptr;
  }
  return frame;
}

// Whatever the preview rectangle, the decoded picture fills it: a tall
// narrow one, beyond what the stretching converter takes, included.
TEST(VideoPreviewTest, EncodedPictureShowsInEveryRectangle) {
  // Encoded once and shown in each rectangle; the preview only gets a const pointer to it.
  const std::unique_ptr<FrameRecord> frame = EncodedGreyPicture();
  ASSERT_NE(frame, nullptr);
  const Rect rects[] = {
      {0, 0, 320, 240}, {0, 0, 640, 480}, {0, 0, 1280, 720}, {0, 0, 170, 1700}, {0, 0, 160, 1900}};
  for (const Rect& rect : rects) {
    // Window, factory and preview are new for each rectangle, so a size set up for one case cannot
    // help the next. The order matters too: each object gets a pointer to the one before it and is
    // destroyed first.
    FakePreviewWindowSystem windows;
    AlphaGUI::GUIAlphaFactory factory(&windows);
    ASSERT_TRUE(factory.Init());
    VideoPreview preview(&factory);
    const CaptureFormat format = {0, kFrameRate, kWidth, kHeight};
    ASSERT_TRUE(preview.Start(format, 1, rect));
    EXPECT_TRUE(preview.ShowEncodedFrame(frame.get()));
    ASSERT_EQ(windows.shownCount, 1) << rect.right << "x" << rect.bottom;
    // Green at the centre. Luma 200 becomes 200 in full range or about 214 in limited range, so
    // 150 leaves room for coding loss yet still rejects a black picture.
    EXPECT_GT(static_cast<int>(windows.ShownPixel(rect.right / 2, rect.bottom / 2)[1]), 150)
        << rect.right << "x" << rect.bottom;
  }
}

}  // namespace
