// SPDX-License-Identifier: GPL-2.0-or-later
#include "preview/video_render.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "fake_preview_window_system.h"
#include "platform/text_renderer.h"
#include "preview/gui_alpha_factory.h"

namespace AlphaGUI {
namespace {

constexpr uint8_t kWhite[3] = {255, 255, 255};

TEST(VideoRenderTest, DrawsOnlyPicturesBetween120And2000) {
  struct Case {
    int32_t width, height;
    bool drawn;
  };
  // Both limits are exclusive: 120 and 2000 are refused, 121 and 1999 are drawn.
  const Case cases[] = {{120, 90, false}, {121, 121, true}, {2000, 1200, false}, {1999, 1999, true}};
  for (const Case& c : cases) {
    FakePreviewWindowSystem windows;
    VideoRender render(&windows, GetTickCount);
    render.Attach(1, {0, 0, 320, 240});
    std::vector<uint8_t> pixels(static_cast<size_t>(c.width) * c.height * 3, 40);
    ASSERT_TRUE(render.EnsureBuffer(c.width, c.height));
    // Present returns true for a refused size as well, so only shownCount tells whether the
    // picture was drawn.
    EXPECT_TRUE(render.Present(pixels.data(), c.width, c.height, false, 0, {}));
    EXPECT_EQ(windows.shownCount, c.drawn ? 1 : 0) << c.width << "x" << c.height;
  }
}

TEST(VideoRenderTest, LevelBarTopsFollowTheAudioLevel) {
  struct Case {
    int32_t level;
    int32_t lowest, highest;
  };
  // A smaller top means a taller bar. Levels 0 and 2 leave the bars at 24, while 500 has the same
  // limits as 22, so a bar never rises above row 4.
  const Case cases[] = {{0, 24, 24}, {2, 24, 24}, {22, 4, 24}, {500, 4, 24}};
  for (const Case& c : cases) {
    FakePreviewWindowSystem windows;
    VideoRender render(&windows, GetTickCount);
    render.Attach(1, {0, 0, 320, 240});
    render.SetAudioLevel(c.level);
    render.SetOverlayEnabled(true);
    // This render runs on the real clock, so real time has to pass before Present for the bars to
    // move.
    std::this_thread::sleep_for(std::chrono::milliseconds(210));
    std::vector<uint8_t> pixels(320 * 240 * 3, 0);
    ASSERT_TRUE(render.EnsureBuffer(320, 240));
    render.Present(pixels.data(), 320, 240, false, 0, {});
    for (int i = 0; i < 5; ++i) {
      const int32_t top = render.BarTop(i);
      EXPECT_GE(top, c.lowest);
      EXPECT_LE(top, c.highest);
      EXPECT_EQ(top % 2, 0);
    }
    // Only these levels give a single possible top, so only here can exact pixels be named.
    if (c.lowest == 24) {
      // One 2-pixel segment at rows 21 and 22 of each 4-pixel bar.
      EXPECT_EQ(windows.ShownPixel(6, 21)[1], 0xFF);
      EXPECT_EQ(windows.ShownPixel(9, 22)[1], 0xFF);
      // Just above the segment and, on the next line, just right of the bar's columns 6 to 9: both
      // must keep the black picture.
      EXPECT_EQ(windows.ShownPixel(6, 20)[1], 0);
      EXPECT_EQ(windows.ShownPixel(10, 21)[1], 0);
    }
  }
}

TEST(VideoRenderTest, ElapsedTimeText) {
  // 3723 seconds are 1 * 3600 + 2 * 60 + 3. The next cases show that part seconds are cut off, not
  // rounded, and that hours run past 99 without wrapping.
  EXPECT_EQ(VideoRender::ElapsedTimeText(3723000), "01:02:03");
  EXPECT_EQ(VideoRender::ElapsedTimeText(999), "00:00:00");
  EXPECT_EQ(VideoRender::ElapsedTimeText(360000000), "100:00:00");
}

// While recording, with the pointer over a control, the time since the
// recording started is drawn beside the record button's red square.
TEST(VideoRenderTest, RecordingTimeShowsWithThePointerOverTheControls) {
  FakePreviewWindowSystem windows;
  // A clock of the test's: on a slow run the real one may pass two seconds.
  uint32_t now = 1000;
  // The lambda reads now by reference, so adding to now moves the factory's clock.
  GUIAlphaFactory factory(&windows, [&now] { return now; });
  ASSERT_TRUE(factory.Init());
  ASSERT_TRUE(factory.AttachWindow(1, {0, 0, 320, 240}));
  factory.SetControlsEnabled(true);
  factory.SetRecording(true);
  // 1100 ms after the recording started, which shows as "00:00:01".
  now += 1100;
  const Rect anchor = factory.Controls().recordButton.rect();
  std::vector<uint8_t> pixels(320 * 240 * 3, 0);
  const auto show = [&](int32_t x, int32_t y) {
    windows.pointerX = x;
    windows.pointerY = y;
    factory.OnMouseMove(x, y);
    // Render gets the buffer writable, so it is made black again; text left from an earlier
    // picture could otherwise count as shown.
    std::fill(pixels.begin(), pixels.end(), 0);
    return factory.Render(pixels.data(), 320, 240, static_cast<int32_t>(pixels.size()), false);
  };

  const std::unique_ptr<ITextRenderer> text = CreateTextRenderer("Arial", 12);
  ASSERT_NE(text, nullptr);
  std::vector<uint8_t> glyphs(320 * 240 * 3, 0);
  // Draws the expected text alone on black, at the offset from the button where the overlay should
  // put it, as a mask for textShown.
  text->DrawText("00:00:01", anchor.left + 20, anchor.top + 6, kWhite, glyphs.data(), 320, 240);
  const auto textShown = [&] {
    int set = 0;
    for (size_t i = 0; i < glyphs.size(); i += 3) {
      // Only fully white mask pixels are compared, as blended glyph edges depend on what lies
      // below. Extra white in the window is allowed.
      if (glyphs[i] == 255) {
        ++set;
        if (windows.shown[i] != 255 || windows.shown[i + 1] != 255 || windows.shown[i + 2] != 255) {
          return false;
        }
      }
    }
    // Without a minimum, a mask with no text in it would pass, since the loop would find nothing
    // to compare.
    return set > 20;
  };
  ASSERT_TRUE(show(anchor.left + 5, anchor.top + 5));
  EXPECT_TRUE(textShown());
  ASSERT_TRUE(show(400, 10));  // outside: no time
  EXPECT_FALSE(textShown());
}

}  // namespace
}  // namespace AlphaGUI
