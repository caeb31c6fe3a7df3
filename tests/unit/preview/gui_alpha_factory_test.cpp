// SPDX-License-Identifier: GPL-2.0-or-later
#include "preview/gui_alpha_factory.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "fake_preview_window_system.h"
#include "runtime/stream_notify.h"

namespace AlphaGUI {
namespace {

// Keeps the notifications in order of arrival as tuples, so a test can compare type and arguments
// in one step and see that nothing else was sent.
class RecordingNotify : public CStreamNotify {
 public:
  void OnNotify(int32_t type, int32_t a, intptr_t b, intptr_t c) override {
    events.emplace_back(type, a, b, c);
  }
  void OnStreamData(int32_t, const void*, void*, int32_t, uint8_t*) override {}
  std::vector<std::tuple<int32_t, int32_t, intptr_t, intptr_t>> events;
};

// Rounds down: the record button from 212 to 277 gives 489 / 2 = 244.
int32_t CentreX(const Rect& r) { return (r.left + r.right) / 2; }
int32_t CentreY(const Rect& r) { return (r.top + r.bottom) / 2; }

class GUIAlphaFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(factory_.Init());
    factory_.SetNotify(&notify_);
    ASSERT_TRUE(factory_.AttachWindow(1, {0, 0, 320, 240}));
    factory_.SetControlsEnabled(true);
  }

  // The move comes first because the button calls carry no position: the factory acts on the
  // control the last move found.
  void Click(const Rect& r) {
    factory_.OnMouseMove(CentreX(r), CentreY(r));
    factory_.OnButtonDown();
    factory_.OnButtonUp();
  }

  // Calls DrawControls directly on a flat picture with tightly packed rows, so whatever differs
  // from fill was drawn by the controls.
  std::vector<uint8_t> Drawn(int32_t width, int32_t height, uint8_t fill) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3, fill);
    factory_.DrawControls({pixels.data(), width, height, width * 3, 3, false});
    return pixels;
  }

  // Declared before factory_, which takes its address, so it is built first and destroyed last.
  FakePreviewWindowSystem windows_;
  GUIAlphaFactory factory_{&windows_};
  RecordingNotify notify_;
};

TEST_F(GUIAlphaFactoryTest, LaysTheControlsOutAgainstThePreview) {
  const AlphaControls& c = factory_.Controls();
  struct Case {
    const AlphaBase& control;
    Rect expected;
  };
  // Left, top, right, bottom in a 320 x 240 preview. The strip takes the bottom 28 rows (212 to
  // 240) and the menu the right 89 columns (231 to 320), with four buttons of 40 rows stacked from
  // 38 to 198.
  const Case cases[] = {
      {c.recordPanel, {0, 212, 320, 240}},     {c.recordButton, {212, 214, 277, 240}},
      {c.netInfo, {288, 220, 316, 231}},       {c.mainPanel, {231, 32, 320, 209}},
      {c.startButton, {231, 38, 320, 78}},     {c.desktopButton, {231, 78, 320, 118}},
      {c.settingButton, {231, 118, 320, 158}}, {c.videoButton, {231, 158, 320, 198}},
      {c.tip, {292, 108, 316, 132}},
  };
  for (const Case& k : cases) {
    // A named copy, since std::tie binds only to lvalues.
    const Rect r = k.control.rect();
    EXPECT_EQ(std::tie(r.left, r.top, r.right, r.bottom),
              std::tie(k.expected.left, k.expected.top, k.expected.right, k.expected.bottom));
  }
}

TEST_F(GUIAlphaFactoryTest, EachButtonSendsItsPressAndRelease) {
  const AlphaControls& c = factory_.Controls();
  Click(c.recordButton.rect());
  Click(c.startButton.rect());
  Click(c.desktopButton.rect());
  // From here the same button sends type 12 instead of 11.
  factory_.SetDesktopActive(true);
  Click(c.desktopButton.rect());
  Click(c.settingButton.rect());
  Click(c.videoButton.rect());
  const int32_t types[] = {14, 10, 11, 12, 13, 15};
  // Six clicks give two events each: the press with 17 at index 2 * i, the release with 18 right
  // after it. The second desktop click, i = 3, is events 6 and 7 with type 12.
  ASSERT_EQ(notify_.events.size(), 12u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(notify_.events[2 * i], std::make_tuple(types[i], 0, intptr_t{17}, intptr_t{0}));
    EXPECT_EQ(notify_.events[2 * i + 1], std::make_tuple(types[i], 0, intptr_t{18}, intptr_t{0}));
  }
  EXPECT_TRUE(factory_.Controls().recordButton.recording());  // its click flips the look at once
}

TEST_F(GUIAlphaFactoryTest, NothingIsSentBetweenButtonsDisabledOrWithoutNotify) {
  const Rect menu = factory_.Controls().mainPanel.rect();
  // Row 32 + 2 = 34 is inside the panel but above the start button, which begins at 38.
  factory_.OnMouseMove(CentreX(menu), menu.top + 2);  // above the first button
  EXPECT_EQ(factory_.hotTarget(), kHotMenu);
  factory_.OnButtonDown();
  factory_.OnButtonUp();
  factory_.OnMouseMove(10, 10);
  EXPECT_EQ(factory_.hotTarget(), kHotPreview);
  factory_.OnButtonDown();
  factory_.OnMouseMove(400, 10);
  EXPECT_EQ(factory_.hotTarget(), kHotOutside);
  factory_.OnButtonDown();

  const Rect start = factory_.Controls().startButton.rect();
  factory_.SetControlsEnabled(false);
  Click(start);
  // Enabled again before the notify is removed, so the second click tests the missing notify
  // alone.
  factory_.SetControlsEnabled(true);
  factory_.SetNotify(nullptr);
  Click(start);
  EXPECT_TRUE(notify_.events.empty());
}

TEST_F(GUIAlphaFactoryTest, TheMenuAndTheStripShowOnlyWithThePointerInside) {
  const std::vector<uint8_t> untouched(320 * 240 * 3, 128);
  EXPECT_EQ(Drawn(320, 240, 128), untouched);  // pointer outside

  factory_.OnMouseMove(10, 10);
  const std::vector<uint8_t> strip = Drawn(320, 240, 128);
  const size_t stripRow = static_cast<size_t>(230) * 320 * 3;
  // Column 0 of row 230 is strip without a button. The strip's 80 weighs 225 of 255 and the
  // picture's 128 the other 30: 21840 / 255 = 85 after truncation.
  EXPECT_EQ(strip[stripRow], (128 * 30 + 80 * 225) / 255);
  // The middle of the tip, whose rectangle is 292 to 316 by 108 to 132.
  const size_t tipPixel = (static_cast<size_t>(120) * 320 + 304) * 3;
  EXPECT_NE(strip[tipPixel], 128);  // the chevron, just after entering

  // A hovered menu button is an opaque block: the same whatever lies below.
  const Rect desktop = factory_.Controls().desktopButton.rect();
  factory_.OnMouseMove(CentreX(desktop), CentreY(desktop));
  // Black and white backgrounds are the extremes, so even slight transparency in the button would
  // make its rows differ.
  const std::vector<uint8_t> dark = Drawn(320, 240, 0);
  const std::vector<uint8_t> light = Drawn(320, 240, 255);
  for (int32_t y = desktop.top; y < desktop.bottom; ++y) {
    const size_t row = (static_cast<size_t>(y) * 320 + desktop.left) * 3;
    // 89 pixels is the button's full width, 320 - 231.
    EXPECT_TRUE(std::equal(dark.begin() + row, dark.begin() + row + 89 * 3, light.begin() + row)) << y;
  }
  EXPECT_NE(dark, light);  // elsewhere the picture shows through
}

TEST_F(GUIAlphaFactoryTest, ASmallPictureClipsEverythingAway) {
  factory_.OnMouseMove(CentreX(factory_.Controls().startButton.rect()), 50);
  // Each control starts at column 212 or further right, or at row 212 or further down, so none
  // overlaps a 16 x 16 picture even with the pointer over the menu.
  EXPECT_EQ(Drawn(16, 16, 77), std::vector<uint8_t>(16 * 16 * 3, 77));
}

TEST_F(GUIAlphaFactoryTest, NetworkLevelsOutsideTheRangeDrawTheNearestEnd) {
  factory_.OnMouseMove(10, 10);
  struct Case {
    int32_t level;
    int32_t sameAs;
  };
  // Below 0 counts as 0 and above 3 as 3; 4 is the first value past the upper end.
  const Case cases[] = {{-5, 0}, {250, 3}, {4, 3}};
  for (const Case& c : cases) {
    factory_.SetNetworkLevel(c.sameAs);
    const std::vector<uint8_t> expected = Drawn(320, 240, 90);
    factory_.SetNetworkLevel(c.level);
    EXPECT_EQ(Drawn(320, 240, 90), expected) << c.level;
  }
  factory_.SetNetworkLevel(0);
  const std::vector<uint8_t> worst = Drawn(320, 240, 90);
  factory_.SetNetworkLevel(3);
  // The two ends must look different; otherwise the comparisons above would also pass if the level
  // were ignored.
  EXPECT_NE(Drawn(320, 240, 90), worst);
}

TEST(ControlWithoutImagesTest, DrawsNothingAndContainsNoPoint) {
  MainPanel panel;  // never loaded
  panel.Layout({0, 0, 320, 240});
  // Both points are at the right edge, where a loaded panel would sit: one on the preview's
  // exclusive border, one just inside it.
  EXPECT_FALSE(panel.Contains(320, 120));
  EXPECT_FALSE(panel.Contains(319, 120));
  std::vector<uint8_t> pixels(320 * 240 * 3, 5);
  panel.Draw({pixels.data(), 320, 240, 960, 3, false});
  EXPECT_EQ(pixels, std::vector<uint8_t>(320 * 240 * 3, 5));
}

}  // namespace
}  // namespace AlphaGUI
