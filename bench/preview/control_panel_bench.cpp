// SPDX-License-Identifier: GPL-2.0-or-later
// What drawing the control panel costs per 320 x 240 preview picture: the
// bottom strip alone (pointer inside the preview), and the strip with the
// menu and a hovered button (pointer over the menu).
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
  bool QueryPointer(WindowHandle, int32_t*, int32_t*) override { return false; }
  bool PutImage(WindowHandle, int32_t, int32_t, const uint8_t*, int32_t, int32_t) override { return true; }
  bool Watch(WindowHandle, PointerListener*) override { return true; }
  void Unwatch() override {}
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

}  // namespace

BENCHMARK(BM_PanelStripOnly);
BENCHMARK(BM_PanelStripAndMenuWithHover);
