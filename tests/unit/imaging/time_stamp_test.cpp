// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/time_stamp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recording_text_renderer.h"

namespace {

// Checks the text, pen positions and pixels of a time stamp through a renderer that records calls
// instead of drawing glyphs, then the stamp without a renderer, then the system face itself. The
// recorder writes into a vector that the test owns, so that vector is declared before the stamp
// and outlives it.
TEST(TimeStamp, DrawsTimeAndFiguresWithAShadowUpAndLeft) {
  std::vector<DrawCall> calls;
  TimeStamp stamp(std::make_unique<RecordingTextRenderer>(&calls));
  std::vector<uint8_t> picture(320 * 240 * 3, 40);
  // The last four values become the time text: 7, 5, 9, 42 print as 07:05:09.042, which also
  // checks the zero padding.
  SystemTime now{2026, 12, 5, 18, 7, 5, 9, 42};
  const TimeStampFigures figures{130, 24, 99, 160, 10, -3};
  ASSERT_TRUE(stamp.Draw(picture.data(), 320, 240, now, figures));

  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].text, " 07:05:09.042");
  EXPECT_EQ(calls[1].text, "D:130/24/99/160/10/-3");
  // Columns are x, y and blue: both lines in 0 first, then both again one pixel right and down in
  // 255, so that the text covers its shadow. The lines are 12 pixels apart although the line
  // height is 16.
  const int expected[4][3] = {{0, 0, 0}, {0, 12, 0}, {1, 1, 255}, {1, 13, 255}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(calls[i].x, expected[i][0]) << i;
    EXPECT_EQ(calls[i].y, expected[i][1]) << i;
    EXPECT_EQ(calls[i].blue, expected[i][2]) << i;
    EXPECT_EQ(calls[i].text, calls[i % 2].text);
  }
  // The box's corner (the first shadow pixel) lands at (4, 210).
  EXPECT_EQ(picture[(210 * 320 + 4) * 3], 0);
  EXPECT_EQ(picture[(211 * 320 + 5) * 3], 255);
  // One pixel left of the box, so the picture keeps its 40.
  EXPECT_EQ(picture[(210 * 320 + 3) * 3], 40);
}

TEST(TimeStamp, BoxIsTwoLinesHigh) {
  std::vector<DrawCall> calls;
  TimeStamp stamp(std::make_unique<RecordingTextRenderer>(&calls));
  EXPECT_EQ(stamp.BoxHeight(), 32);
}

TEST(TimeStamp, WithoutAFaceNothingIsDrawn) {
  TimeStamp stamp(nullptr);
  std::vector<uint8_t> picture(320 * 240 * 3, 40);
  EXPECT_FALSE(stamp.Draw(picture.data(), 320, 240, SystemTime{}, TimeStampFigures{}));
  EXPECT_EQ(picture, std::vector<uint8_t>(320 * 240 * 3, 40));
}

// The real face: "Arial" through fontconfig at a 16-pixel line.
TEST(TimeStamp, SystemFaceGivesASixteenPixelLine) {
  std::unique_ptr<ITextRenderer> text = CreateTextRenderer("Arial", 16);
  ASSERT_NE(text, nullptr) << "no face for Arial (fonts-liberation installed?)";
  EXPECT_EQ(text->LineHeight(), 16);
  std::vector<uint8_t> box(140 * 16 * 3, 0x5A);
  const uint8_t white[3] = {255, 255, 255};
  text->DrawText(" 23:59:59.999", 0, 0, white, box.data(), 140, 16);
  int lit = 0;
  int other = 0;
  for (size_t i = 0; i < box.size(); i += 3) {
    if (box[i] == 255 && box[i + 1] == 255 && box[i + 2] == 255) {
      ++lit;
    } else if (box[i] != 0x5A || box[i + 1] != 0x5A || box[i + 2] != 0x5A) {
      // A blended, antialiased edge would be counted here.
      ++other;
    }
  }
  EXPECT_GT(lit, 60);
  EXPECT_EQ(other, 0) << "glyph pixels are either the colour or untouched";
}

}  // namespace
