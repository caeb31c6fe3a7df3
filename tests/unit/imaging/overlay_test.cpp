// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/overlay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/png_image.h"
#include "media/media_statistics.h"
#include "recording_text_renderer.h"
#include "runtime/resources.h"

namespace {

// The picture size that the places in these tests refer to: At and ChangedArea work with it only,
// and the anchoring test measures its shifts from it.
constexpr int kWidth = 320;
constexpr int kHeight = 240;
// Three different values, so that swapped channels show, and neither black nor white, so that text
// pixels always differ from the background.
constexpr uint8_t kFill[3] = {30, 160, 90};  // never the key colour

struct Rectangle {
  int left, top, right, bottom;  // right and bottom excluded
  // With the right and bottom edges excluded, right - left is the width, and a rectangle with left
  // >= right contains nothing.
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

std::vector<uint8_t> FilledPicture() {
  std::vector<uint8_t> picture(static_cast<size_t>(kWidth) * kHeight * 3);
  for (size_t i = 0; i < picture.size(); i += 3) {
    picture[i] = kFill[0];
    picture[i + 1] = kFill[1];
    picture[i + 2] = kFill[2];
  }
  return picture;
}

// The row length is fixed at kWidth, so a picture of another width needs its own accessor, as in
// the anchoring test.
const uint8_t* At(const std::vector<uint8_t>& picture, int x, int y) {
  return &picture[(static_cast<size_t>(y) * kWidth + x) * 3];
}

// A pixel drawn in exactly the fill colour counts as untouched.
bool IsFill(const uint8_t* p) { return p[0] == kFill[0] && p[1] == kFill[1] && p[2] == kFill[2]; }

// The bounding box of every pixel that is not the fill.
Rectangle ChangedArea(const std::vector<uint8_t>& picture) {
  // Starts inside out, so that the first changed pixel sets all four edges. Without any change it
  // stays that way, with left 320 and right 0.
  Rectangle area{kWidth, kHeight, 0, 0};
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (!IsFill(At(picture, x, y))) {
        // The + 1 is there because right and bottom are excluded: a single changed pixel at (4,
        // 210) gives 4, 210, 5, 211.
        area = {std::min(area.left, x), std::min(area.top, y), std::max(area.right, x + 1),
                std::max(area.bottom, y + 1)};
      }
    }
  }
  return area;
}

// Decodes the logo without going through Overlay, which gives the tests independent values to
// compare the drawn pixels with.
RgbaImage ShippedLogo() {
  ResourceBytes bytes{};
  EXPECT_TRUE(FindResource(Overlay::kLogoResource, &bytes));
  RgbaImage logo;
  EXPECT_TRUE(DecodePng(bytes.data, bytes.size, &logo));
  return logo;
}

TEST(Overlay, ShippedLogoIs123By42WithTransparentAndOpaquePixels) {
  const RgbaImage logo = ShippedLogo();
  EXPECT_EQ(logo.width, 123);
  EXPECT_EQ(logo.height, 42);
  int transparent = 0, opaque = 0;
  // Alpha is the fourth byte of each pixel, so the loop starts at 3 and steps by 4.
  for (size_t i = 3; i < logo.pixels.size(); i += 4) {
    transparent += logo.pixels[i] == 0;
    opaque += logo.pixels[i] == 255;
  }
  // The comparison in the next test relies on both kinds of pixel being present.
  EXPECT_GT(transparent, 0);
  EXPECT_GT(opaque, 0);
}

TEST(Overlay, LogoAtTheDefaultPlaceIsCutTo115By36) {
  MediaStatistics statistics;
  // No renderer is needed, since the time stamp is switched off in the call below.
  Overlay overlay(statistics, nullptr);
  ASSERT_TRUE(overlay.LoadLogo(205, 204, 128));
  EXPECT_EQ(overlay.logoWidth(), 123);
  EXPECT_EQ(overlay.logoHeight(), 42);
  EXPECT_EQ(overlay.logoAlpha(), 128);
  std::vector<uint8_t> picture = FilledPicture();
  ASSERT_TRUE(overlay.ApplyOverlay(picture.data(), kWidth, kHeight, false));

  const RgbaImage logo = ShippedLogo();
  // The full logo would end at column 205 + 123 = 328 and row 204 + 42 = 246. The picture ends at
  // 320 and 240, which leaves 115 x 36.
  const Rectangle cut{205, 204, 320, 240};
  int replaced = 0, untouched = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t* p = At(picture, x, y);
      if (!cut.Contains(x, y)) {
        ASSERT_TRUE(IsFill(p)) << x << "," << y;
        continue;
      }
      // Rows of the logo are 123 pixels apart even though only 115 of them are visible.
      const uint8_t* source = &logo.pixels[((y - 204) * 123 + (x - 205)) * 4];
      if (source[3] == 0) {
        ASSERT_TRUE(IsFill(p)) << x << "," << y;
        // Pixels with an alpha between 0 and 255 are not compared; the two counters cover the
        // extremes alone.
        ++untouched;
      } else if (source[3] == 255) {
        // The logo is stored red first and the picture blue first, so bytes 0 and 2 change places.
        // An opaque pixel arrives in full although the logo was loaded with alpha 128.
        ASSERT_EQ(p[0], source[2]) << x << "," << y;
        ASSERT_EQ(p[1], source[1]);
        ASSERT_EQ(p[2], source[0]);
        ++replaced;
      }
    }
  }
  // Without these two checks the loop would also pass if neither kind of pixel occurred in the
  // cut.
  EXPECT_GT(replaced, 0);
  EXPECT_GT(untouched, 0);
  // The logo reaches both edges of the picture.
  const Rectangle changed = ChangedArea(picture);
  EXPECT_EQ(changed.right, 320);
  EXPECT_EQ(changed.bottom, 240);
}

// The time stamp drawn with the system's face.
TEST(Overlay, TimeStampIsKeyedInAtFourTwoHundredTenCutToThirtyRows) {
  MediaStatistics statistics;
  Overlay overlay(statistics);
  ASSERT_TRUE(overlay.LoadLogo(400, 400, 128));  // logo out of the way
  std::vector<uint8_t> picture = FilledPicture();
  ASSERT_TRUE(overlay.ApplyOverlay(picture.data(), kWidth, kHeight, true));

  const Rectangle changed = ChangedArea(picture);
  EXPECT_GE(changed.left, 4);
  // The box for the text is 140 pixels wide and starts at (4, 210), so a 240 row picture shows 30
  // of its rows.
  EXPECT_LE(changed.right, 4 + 140);
  EXPECT_GE(changed.top, 210);
  EXPECT_LT(changed.top, 214);
  int white = 0, black = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t* p = At(picture, x, y);
      ASSERT_FALSE(p[0] == 0x5A && p[1] == 0x5A && p[2] == 0x5A) << "key colour at " << x << "," << y;
      white += p[0] == 255 && p[1] == 255 && p[2] == 255;
      black += p[0] == 0 && p[1] == 0 && p[2] == 0;
      if (!IsFill(p)) {
        // Every changed pixel must be pure white or pure black. Smoothed glyph edges would bring
        // in greys, and these would be mixed with the key colour.
        ASSERT_TRUE((p[0] == 255 && p[1] == 255 && p[2] == 255) || (p[0] == 0 && p[1] == 0 && p[2] == 0))
            << x << "," << y;
      }
    }
  }
  // The exact counts depend on the installed face and the current time, so just a lower bound is
  // checked for each colour.
  EXPECT_GT(white, 100);
  EXPECT_GT(black, 100);
}

TEST(Overlay, TimeStampOffKeepsTheLogoOnly) {
  MediaStatistics statistics;
  Overlay overlay(statistics);
  ASSERT_TRUE(overlay.LoadLogo(205, 204, 128));
  std::vector<uint8_t> withTime = FilledPicture();
  std::vector<uint8_t> without = FilledPicture();
  ASSERT_TRUE(overlay.ApplyOverlay(withTime.data(), kWidth, kHeight, true));
  ASSERT_TRUE(overlay.ApplyOverlay(without.data(), kWidth, kHeight, false));
  // The logo begins at column 205, so any change further left belongs to the time stamp.
  EXPECT_GE(ChangedArea(without).left, 205) << "no time stamp";
  EXPECT_LT(ChangedArea(withTime).left, 205) << "time stamp drawn";
  for (int y = 0; y < kHeight; ++y) {
    // The time stamp ends before column 4 + 140 = 144, so from 205 on both pictures must agree
    // byte for byte, whatever the clock showed in each call.
    for (int x = 205; x < kWidth; ++x) {
      ASSERT_EQ(0, std::memcmp(At(withTime, x, y), At(without, x, y), 3)) << x << "," << y;
    }
  }
}

TEST(Overlay, SecondLineShowsSendAudioVideoRatesTargetsAndInputRate) {
  // Declared before the overlay, and so destroyed after it, because the renderer inside the
  // overlay is given its address.
  std::vector<DrawCall> calls;
  MediaStatistics statistics;
  Overlay overlay(statistics, std::make_unique<RecordingTextRenderer>(&calls));
  ASSERT_TRUE(overlay.LoadLogo(205, 204, 128));
  // Set after the overlay was built, so the text shows the values at drawing time. All six differ,
  // which exposes a swapped pair: 66 is expected last, behind both quality values.
  statistics.sendRate = 11;
  statistics.audioRate = 22;
  statistics.videoRate = 33;
  statistics.inputFrameRate = 66;
  statistics.qualityBitRate = 44;
  statistics.qualityFrameRate = 55;
  std::vector<uint8_t> picture = FilledPicture();
  ASSERT_TRUE(overlay.ApplyOverlay(picture.data(), kWidth, kHeight, true));

  // Stops the test if there are fewer calls, since the checks below index into them.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1].text, "D:11/22/33/44/55/66");
  // " hh:mm:ss.mmm" of the local time.
  ASSERT_EQ(calls[0].text.size(), 13u);
  // Only the fixed characters are compared, because the digits depend on the clock.
  EXPECT_EQ(calls[0].text[0], ' ');
  EXPECT_EQ(calls[0].text[3], ':');
  EXPECT_EQ(calls[0].text[9], '.');
}

// A logo position and a picture size for which both the logo and the time stamp fall outside the
// picture.
struct NothingDrawn {
  const char* name;
  int x, y;
  int pictureWidth, pictureHeight;
};

class OverlayDrawsNothing : public testing::TestWithParam<NothingDrawn> {};

TEST_P(OverlayDrawsNothing, ForPlacesBeyondThePicture) {
  const NothingDrawn& c = GetParam();
  MediaStatistics statistics;
  Overlay overlay(statistics);
  ASSERT_TRUE(overlay.LoadLogo(c.x, c.y, 128));
  std::vector<uint8_t> picture(static_cast<size_t>(c.pictureWidth) * c.pictureHeight * 3, 77);
  const std::vector<uint8_t> before = picture;
  // Having nothing visible to draw is not an error, so the result is still true.
  EXPECT_TRUE(overlay.ApplyOverlay(picture.data(), c.pictureWidth, c.pictureHeight, true));
  EXPECT_EQ(picture, before);
}

// In a picture of 200 x 200 the logo at column 205 or row 204 is out of sight, and so is the text
// box, which starts at row 210. A height of 210 is the limit for the box, as the last row is then
// 209.
INSTANTIATE_TEST_SUITE_P(Cases, OverlayDrawsNothing,
                         testing::Values(NothingDrawn{"LogoRightOfASmallPicture", 205, 0, 200, 200},
                                         NothingDrawn{"LogoBelowASmallPicture", 0, 204, 200, 200},
                                         NothingDrawn{"SmallerThanTheBoxOffsets", 150, 150, 100, 100},
                                         NothingDrawn{"BoxJustBelowThePicture", 320, 0, 320, 210}),
                         [](const testing::TestParamInfo<NothingDrawn>& info) { return info.param.name; });

// At 1280 x 720 the logo keeps its distance from the bottom-right corner,
// the time stamp its distance from the bottom-left one.
TEST(Overlay, AnchoredMarksKeepTheirDistancesFromTheBottomCorners) {
  constexpr int kHdWidth = 1280, kHdHeight = 720;
  // The shifts are 960 and 480, which takes the logo from (205, 204) to (1165, 684) and the text
  // box from row 210 to row 690.
  const int shiftX = kHdWidth - kWidth, shiftY = kHdHeight - kHeight;
  MediaStatistics statistics;
  Overlay small(statistics, nullptr);
  ASSERT_TRUE(small.LoadLogo(205, 204, 128));
  std::vector<uint8_t> reference = FilledPicture();
  // The logo as drawn at 320 x 240 serves as the expected picture for the large one.
  ASSERT_TRUE(small.ApplyOverlay(reference.data(), kWidth, kHeight, false));

  std::vector<DrawCall> calls;
  Overlay large(statistics, std::make_unique<RecordingTextRenderer>(&calls));
  ASSERT_TRUE(large.LoadLogo(205, 204, 128));
  large.AnchorToPictureSize(kHdWidth, kHdHeight);
  std::vector<uint8_t> picture(size_t(kHdWidth) * kHdHeight * 3);
  for (size_t i = 0; i < picture.size(); ++i) {
    picture[i] = kFill[i % 3];
  }
  ASSERT_TRUE(large.ApplyOverlay(picture.data(), kHdWidth, kHdHeight, true));
  const auto at = [&](int x, int y) { return &picture[(size_t(y) * kHdWidth + x) * 3]; };
  // From (1165, 684) to the corner it is again 115 x 36 pixels, the same cut as in the small
  // picture.
  const Rectangle logo{205 + shiftX, 204 + shiftY, kHdWidth, kHdHeight};
  // Moves down only: its distance from the left edge stays 4.
  const Rectangle box{4, 210 + shiftY, 4 + 140, kHdHeight};
  int boxPixels = 0;
  for (int y = 0; y < kHdHeight; ++y) {
    for (int x = 0; x < kHdWidth; ++x) {
      if (logo.Contains(x, y)) {
        // Moving back by the shifts finds the matching pixel in the reference. Blended pixels
        // agree too, because both pictures have the same fill.
        ASSERT_EQ(std::memcmp(at(x, y), At(reference, x - shiftX, y - shiftY), 3), 0) << x << "," << y;
      } else if (box.Contains(x, y)) {
        boxPixels += !IsFill(at(x, y));
      } else {
        ASSERT_TRUE(IsFill(at(x, y))) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(boxPixels, 4) << "the renderer's four pen marks";
  EXPECT_FALSE(IsFill(at(4, 210 + shiftY))) << "first line's shadow at the box's corner";
}

TEST(Overlay, MissingOrDamagedLogoMeansNoOverlayAtAll) {
  ResourceBytes bytes{};
  ASSERT_TRUE(FindResource(Overlay::kLogoResource, &bytes));
  std::vector<uint8_t> damaged(bytes.data, bytes.data + bytes.size);
  damaged.resize(damaged.size() / 2);
  std::vector<uint8_t> flipped(bytes.data, bytes.data + bytes.size);
  flipped[1] ^= 0xFF;  // the PNG signature

  MediaStatistics statistics;
  Overlay overlay(statistics);
  const std::vector<uint8_t> before = FilledPicture();
  std::vector<uint8_t> picture = before;
  EXPECT_FALSE(overlay.ApplyOverlay(picture.data(), kWidth, kHeight, true)) << "nothing loaded yet";

  ASSERT_TRUE(overlay.LoadLogo(205, 204, 128));
  // A failed load also discards the logo loaded before, which is why the next ApplyOverlay has to
  // fail.
  EXPECT_FALSE(overlay.LoadLogoImage(nullptr, 0, 205, 204, 128));
  EXPECT_FALSE(overlay.ApplyOverlay(picture.data(), kWidth, kHeight, true));
  for (const std::vector<uint8_t>& bad : {damaged, flipped}) {
    // Loads the good logo again in each round, so that the failure afterwards comes from the bad
    // image and not from the round before.
    ASSERT_TRUE(overlay.LoadLogo(205, 204, 128));
    EXPECT_FALSE(overlay.LoadLogoImage(bad.data(), bad.size(), 205, 204, 128));
    EXPECT_FALSE(overlay.ApplyOverlay(picture.data(), kWidth, kHeight, true));
  }
  // None of the refused calls may have drawn anything, not even the time stamp that they asked
  // for.
  EXPECT_EQ(picture, before);
  EXPECT_FALSE(overlay.ApplyOverlay(nullptr, kWidth, kHeight, true));
}

}  // namespace
