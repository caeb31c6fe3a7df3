// SPDX-License-Identifier: GPL-2.0-or-later
// A picture of another size than the preview rectangle: the control panel
// and the recording time keep their window size and place, and the pointer
// hits what is drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <tuple>
#include <vector>

#include "fake_preview_window_system.h"
#include "preview/gui_alpha_factory.h"

namespace AlphaGUI {
namespace {

constexpr uint8_t kGrey = 150;

// The time stands still while a case compares its pictures: on a slow run
// the recording time or the tip would otherwise change between them.
std::atomic<uint32_t> testNow{1000};
uint32_t TestTicks() { return testNow.load(); }

int32_t CentreX(const Rect& r) { return (r.left + r.right) / 2; }
int32_t CentreY(const Rect& r) { return (r.top + r.bottom) / 2; }

class WindowScaleControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(factory_.Init());
    ASSERT_TRUE(factory_.AttachWindow(1, {0, 0, 320, 240}));
    factory_.SetControlsEnabled(true);
    factory_.Renderer().SetAudioLevel(0);  // the bars settle at one segment
    factory_.SetRecording(true);
    PointAt(10, 10);
    // Past the first bar update, the tip's time and into the recording's
    // first second: every picture shows the same bars and "00:00:01".
    testNow += 1600;
    Show(320, 240, false);
  }

  void PointAt(int32_t x, int32_t y) {
    windows_.pointerX = x;
    windows_.pointerY = y;
    factory_.OnMouseMove(x, y);
  }

  // What the window shows for a grey picture of that size.
  std::vector<uint8_t> Show(int32_t width, int32_t height, bool bottomUp) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 3, kGrey);
    EXPECT_TRUE(factory_.Render(pixels.data(), width, height, static_cast<int32_t>(pixels.size()), bottomUp));
    return windows_.shown;
  }

  FakePreviewWindowSystem windows_;
  GUIAlphaFactory factory_{&windows_, TestTicks};
};

TEST_F(WindowScaleControlsTest, ThePanelLooksAsInAPictureOfThePreviewsSize) {
  struct Case {
    int32_t width, height;
    Rect preview;
    bool bottomUp;
  };
  const Case cases[] = {{320, 240, {0, 0, 640, 480}, false},
                        {1280, 720, {0, 0, 320, 240}, true},
                        {1920, 1080, {0, 0, 640, 360}, false},
                        {200, 150, {0, 0, 320, 240}, true}};
  for (const Case& c : cases) {
    ASSERT_TRUE(factory_.AttachWindow(1, c.preview));
    const int32_t w = c.preview.right;
    const int32_t h = c.preview.bottom;
    const AlphaControls& controls = factory_.Controls();
    // The menu with its hovered button, the strip and the time; then the
    // hovered record button.
    for (const Rect& target : {controls.desktopButton.rect(), controls.recordButton.rect()}) {
      PointAt(CentreX(target), CentreY(target));
      const std::vector<uint8_t> expected = Show(w, h, c.bottomUp);
      ASSERT_NE(expected, std::vector<uint8_t>(expected.size(), kGrey));
      EXPECT_EQ(Show(c.width, c.height, c.bottomUp), expected)
          << c.width << "x" << c.height << " in " << w << "x" << h << ", pointer at " << CentreX(target);
    }
  }
}

// Where the hovered button's look differs from its plain one is exactly the
// rectangle the pointer hits, wherever the preview lies in the window.
TEST_F(WindowScaleControlsTest, WhatIsDrawnIsWhatThePointerHits) {
  struct Case {
    int32_t width, height;
    Rect preview;
  };
  const Case cases[] = {{320, 240, {0, 0, 640, 480}},
                        {1280, 720, {40, 30, 360, 270}},
                        {320, 240, {40, 30, 360, 270}},
                        {1920, 1080, {100, 50, 740, 410}}};
  for (const Case& c : cases) {
    ASSERT_TRUE(factory_.AttachWindow(1, c.preview));
    const Rect button = factory_.Controls().desktopButton.rect();
    const Rect menu = factory_.Controls().mainPanel.rect();
    PointAt(CentreX(button), CentreY(button));
    const std::vector<uint8_t> hovered = Show(c.width, c.height, false);
    PointAt(CentreX(menu), menu.top + 2);
    const std::vector<uint8_t> plain = Show(c.width, c.height, false);

    const int32_t w = c.preview.right - c.preview.left;
    const int32_t h = c.preview.bottom - c.preview.top;
    Rect differs = {w, h, 0, 0};
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const size_t i = (static_cast<size_t>(y) * w + x) * 3;
        if (!std::equal(&hovered[i], &hovered[i] + 3, &plain[i])) {
          differs = {std::min(differs.left, x), std::min(differs.top, y), std::max(differs.right, x + 1),
                     std::max(differs.bottom, y + 1)};
        }
      }
    }
    // Back in window coordinates.
    differs = {differs.left + c.preview.left, differs.top + c.preview.top, differs.right + c.preview.left,
               differs.bottom + c.preview.top};
    EXPECT_EQ(std::tie(differs.left, differs.top, differs.right, differs.bottom),
              std::tie(button.left, button.top, button.right, button.bottom))
        << c.width << "x" << c.height << " at " << c.preview.left << "," << c.preview.top;
    struct Probe {
      int32_t x, y;
      bool hits;
    };
    const Probe probes[] = {{differs.left, differs.top, true},
                            {differs.right - 1, differs.bottom - 1, true},
                            {differs.left - 1, CentreY(differs), false},
                            {CentreX(differs), differs.top - 1, false},
                            {CentreX(differs), differs.bottom, false}};
    for (const Probe& p : probes) {
      factory_.OnMouseMove(p.x, p.y);
      EXPECT_EQ(factory_.hotTarget() == kHotDesktop, p.hits) << p.x << "," << p.y;
    }

    // The strip: the preview's bottom 28 rows, dark grey.
    const auto shownGreen = [&](int32_t y) { return plain[(static_cast<size_t>(y) * w + 2) * 3 + 1]; };
    EXPECT_EQ(shownGreen(h - 1), (kGrey * 30 + 80 * 225) / 255);
    EXPECT_EQ(shownGreen(h - 28), (kGrey * 30 + 80 * 225) / 255);
    EXPECT_EQ(shownGreen(h - 29), kGrey);
  }
}

}  // namespace
}  // namespace AlphaGUI
