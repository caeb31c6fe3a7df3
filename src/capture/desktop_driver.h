// SPDX-License-Identifier: GPL-2.0-or-later
// The video driver that films a region of the screen, measured from the
// top-left corner of a window, with the mouse cursor (or a red highlight
// disc in its place) drawn in, scaled to the output size and delivered as
// 24-bit B G R rows from its own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "capture/capture_driver.h"
#include "capture/region_scaler.h"
#include "imaging/png_image.h"
#include "platform/desktop_display.h"
#include "runtime/cthread.h"
#include "runtime/lock.h"

class DesktopDriver : public ICaptureDriver, public CThread {
 public:
  DesktopDriver();
  explicit DesktopDriver(std::unique_ptr<IDesktopDisplay> display);
  ~DesktopDriver() override;

  bool CreateDesktopCapture(WindowHandle window, const Rect* region) override;
  bool CreateDeviceCapture(const char16_t*) override { return false; }
  void DestroyCapture() override;
  bool ShowPropertyPages(WindowHandle, int32_t, int32_t) override { return false; }
  bool SetFormat(uint16_t width, uint16_t height, uint16_t frameRate) override;
  bool SetSize(uint16_t width, uint16_t height) override;
  bool SetFrameRate(uint16_t frameRate) override;
  void EnableCaptureCursor(uint8_t on) override { drawCursor_ = on; }
  void SetCursorBrightness(int32_t value) override;
  bool Start() override;
  bool Stop() override;
  bool Pause() override;
  const CaptureFormat* GetFormat() override { return &format_; }
  const char16_t* GetDeviceName() override { return name_; }

  // How long the loop sleeps after a delivered frame at that frame rate.
  static int32_t FrameIntervalMs(uint16_t frameRate);
  // On: frames start on a steady clock, 1000 / rate ms apart whatever a
  // capture takes (a late frame starts at once, a frame behind by more
  // than a whole interval is not caught up), and SetFrameRate takes rates
  // up to 60. Off (the default): the fixed sleep after each frame.
  void SetSteadyPacing(bool on) { steadyPacing_ = on; }
  // Frames wider than this are delivered bottom row first; every output
  // width a host can choose keeps its rows top first.
  static constexpr int32_t kMaxFlipWidth = 1920;

 protected:
  bool OnInit() override;
  void Run() override;
  void OnExit() override;
  void OnStopRequested() override;

 private:
  bool InitCapture();
  void Release();
  bool CaptureDesktop(VideoFrame* frame);
  void DrawCursor(ScreenPixels& pixels);
  void LoadHighlight();
  bool SourceEnded();
  void SleepUnlessStopped(int32_t ms);
  void SleepUntilNextFrame();

  // Guards display_, the region, the output size, the scaler, the buffer
  // and ready_; taken before cursorLock_.
  Lock lock_;
  std::unique_ptr<IDesktopDisplay> display_;
  CaptureFormat format_{-1, 25, 320, 240};
  char16_t name_[260] = {};
  WindowHandle targetWindow_ = 0;
  Rect region_{0, 0, 0, 0};
  bool ready_ = false;  // InitCapture succeeded and nothing was released since
  int32_t regionWidth_ = 0;
  int32_t regionHeight_ = 0;
  RegionScaler scaler_;
  std::unique_ptr<uint8_t[]> pixelBuffer_;
  int32_t bufferSize_ = 0;

  // The loop's sleep, woken when a stop is requested.
  std::mutex sleepMutex_;
  std::condition_variable stopWake_;
  // Capture thread only: the next frame's start and, for its stamp, a
  // tick count and the moment it was read.
  std::chrono::steady_clock::time_point nextFrame_;
  std::chrono::steady_clock::time_point clockBase_;
  uint32_t clockBaseTick_ = 0;

  std::atomic<uint8_t> paused_{0};
  std::atomic<uint8_t> drawCursor_{1};
  std::atomic<bool> steadyPacing_{false};

  // Guards the highlight fields.
  Lock cursorLock_;
  int32_t highlightSetting_ = -1;
  RgbaImage highlightIcon_;
  bool highlightLoaded_ = false;
};
