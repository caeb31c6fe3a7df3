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

// The planes in decoded belong to the encoder, so the encoder has to stay alive for as long as
// they are read; keeping both in one struct ensures that.
struct GreyPicture {
  std::unique_ptr<FrameRecord> encoded;  // the access unit
  std::unique_ptr<H264EncoderWrapper> encoder;
  PlanarView decoded;  // the encoder's reconstruction of it, in the encoder
};

// A flat light-grey 640 x 480 picture, encoded.
GreyPicture EncodedGreyPicture() {
  // Planar 4:2:0: 640 * 480 = 307200 luma bytes, then 153600 chroma bytes. Chroma stays at the
  // neutral 128 and only the luma is raised to 200, which makes the picture grey.
  std::vector<uint8_t> picture(kWidth * kHeight * 3 / 2, 128);
  std::fill(picture.begin(), picture.begin() + kWidth * kHeight, 200);
  GreyPicture grey;
  grey.encoder = std::make_unique<H264EncoderWrapper>();
  const VideoQuality quality = {10, 400, kFrameRate, 2};
  if (!grey.encoder->Open(kWidth, kHeight, kFrameRate, quality)) {
    // An empty result leaves encoded null, which the test asserts on before it uses the picture.
    return {};
  }
  grey.encoded = AllocFrameRecord(kWidth, kHeight, kFrameRate, kWidth * kHeight * 3 + 4096);
  NalTable nals{};
  if (!grey.encoder->Encode(picture.data(), static_cast<int32_t>(picture.size()), grey.encoded->data.get(),
                            grey.encoded->capacity, &grey.encoded->length, &grey.encoded->frameType, &nals) ||
      !grey.encoder->GetReconstructedPlanes(&grey.decoded)) {
    return {};
  }
  return grey;
}

// Whatever the preview rectangle, the picture fills it, decoded there or
// as the encoder reconstructed it: a tall narrow one, beyond what the
// stretching converter takes, included.
TEST(VideoPreviewTest, EncodedPictureShowsInEveryRectangle) {
  const GreyPicture grey = EncodedGreyPicture();
  ASSERT_NE(grey.encoded, nullptr);
  const Rect rects[] = {
      {0, 0, 320, 240}, {0, 0, 640, 480}, {0, 0, 1280, 720}, {0, 0, 170, 1700}, {0, 0, 160, 1900}};
  for (const bool decodeThere : {true, false}) {
    for (const Rect& rect : rects) {
      SCOPED_TRACE(testing::Message() << rect.right << "x" << rect.bottom << (decodeThere ? " decoded" : ""));
      // Built anew for each of the ten cases, so that the count of shown pictures below covers
      // this case alone.
      FakePreviewWindowSystem windows;
      AlphaGUI::GUIAlphaFactory factory(&windows);
      ASSERT_TRUE(factory.Init());
      VideoPreview preview(&factory);
      const CaptureFormat format = {0, kFrameRate, kWidth, kHeight};
      ASSERT_TRUE(preview.Start(format, 1, rect));
      EXPECT_TRUE(decodeThere ? preview.ShowEncodedFrame(grey.encoded.get())
                              : preview.ShowDecodedPicture(grey.decoded, grey.encoded->frameType));
      ASSERT_EQ(windows.shownCount, 1);
      // The green byte of the centre pixel. With neutral chroma, luma 200 becomes about 200 in
      // full range or (200 - 16) * 1.164 = 214 in video range, so 150 leaves room for coding loss
      // yet fails on a black window.
      EXPECT_GT(static_cast<int>(windows.ShownPixel(rect.right / 2, rect.bottom / 2)[1]), 150);
    }
  }
}

}  // namespace
