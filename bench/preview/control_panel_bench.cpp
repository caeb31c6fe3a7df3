// SPDX-License-Identifier: GPL-2.0-or-later
// What drawing the control panel costs per 320 x 240 preview picture: the
// bottom strip alone (pointer inside the preview), and the strip with the
// menu and a hovered button (pointer over the menu). Then a whole preview
// picture with the strip and the menu: into the picture when it has the
// preview rectangle's size, else into the stretched picture.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "preview/gui_alpha_factory.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// No display: the benchmark draws only into its own picture.
class NoWindows : public PreviewWindowSystem {
 public:
  bool IsWindow(WindowHandle window) override { return window != 0; }
  bool QueryPointer(WindowHandle, int32_t* x, int32_t* y) override {
    *x = pointerX;
    *y = pointerY;
    return true;
  }
  bool PutImage(WindowHandle, int32_t, int32_t, const uint8_t*, int32_t, int32_t) override { return true; }
  bool Watch(WindowHandle, PointerListener*) override { return true; }
  void Unwatch() override {}
  void WaitUntilUnwatched() override {}

  int32_t pointerX = -1;
  int32_t pointerY = -1;
};

void PanelCost(benchmark::State& state, int32_t pointerX, int32_t pointerY) {
  NoWindows windows;
  AlphaGUI::GUIAlphaFactory factory(&windows);
  factory.Init();
  factory.AttachWindow(1, {0, 0, kWidth, kHeight});
  factory.SetControlsEnabled(true);
  factory.OnMouseMove(pointerX, pointerY);
  std::vector<uint8_t> picture(static_cast<size_t>(kWidth) * kHeight * 3, 100);
  for (auto _ : state) {
    factory.DrawControls({picture.data(), kWidth, kHeight, kWidth * 3, 3, false});
    benchmark::DoNotOptimize(picture.data());
  }
}

void BM_PanelStripOnly(benchmark::State& state) { PanelCost(state, 20, 20); }
void BM_PanelStripAndMenuWithHover(benchmark::State& state) { PanelCost(state, 300, 100); }

void BM_RenderWithMenu(benchmark::State& state, int32_t width, int32_t height, Rect preview) {
  NoWindows windows;
  AlphaGUI::GUIAlphaFactory factory(&windows);
  factory.Init();
  factory.AttachWindow(1, preview);
  factory.SetControlsEnabled(true);
  const Rect button = factory.Controls().desktopButton.rect();
  windows.pointerX = (button.left + button.right) / 2;
  windows.pointerY = (button.top + button.bottom) / 2;
  factory.OnMouseMove(windows.pointerX, windows.pointerY);
  std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 3, 100);
  const int32_t length = static_cast<int32_t>(picture.size());
  for (auto _ : state) {
    factory.Render(picture.data(), width, height, length, false);
    benchmark::DoNotOptimize(picture.data());
  }
}

}  // namespace

BENCHMARK_CAPTURE(BM_RenderWithMenu, 320x240_in_320x240, 320, 240, Rect{0, 0, 320, 240});
BENCHMARK_CAPTURE(BM_RenderWithMenu, 320x240_in_640x480, 320, 240, Rect{0, 0, 640, 480});
BENCHMARK_CAPTURE(BM_RenderWithMenu, 1280x720_in_320x240, 1280, 720, Rect{0, 0, 320, 240});
BENCHMARK_CAPTURE(BM_RenderWithMenu, 1920x1080_in_640x360, 1920, 1080, Rect{0, 0, 640, 360});

BENCHMARK(BM_PanelStripOnly);
BENCHMARK(BM_PanelStripAndMenuWithHover);
