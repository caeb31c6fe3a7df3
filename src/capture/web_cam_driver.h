// SPDX-License-Identifier: GPL-2.0-or-later
// The video driver for cameras: opens the camera the host chose, settles
// on a mode of exactly the configured size (at 15 frames per second when
// the camera has it), thins the samples to the configured rate, decodes
// MJPEG, and hands each kept frame to the video core. Its event thread
// reports a failing or vanished camera as status event 2.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture_driver.h"
#include "imaging/jpeg_decodec.h"
#include "platform/camera_device.h"
#include "platform/settings_window.h"
#include "runtime/cthread.h"
#include "runtime/lock.h"
#include "runtime/manual_reset_event.h"

class WebCamDriver : public ICaptureDriver, private ICameraSampleSink {
 public:
  WebCamDriver();
  ~WebCamDriver() override;

  bool CreateDesktopCapture(WindowHandle, const Rect*) override { return false; }
  bool CreateDeviceCapture(const char16_t* device) override;
  void DestroyCapture() override;
  bool ShowPropertyPages(WindowHandle parent, int32_t x, int32_t y) override;
  bool SetFormat(uint16_t width, uint16_t height, uint16_t frameRate) override;
  bool SetSize(uint16_t, uint16_t) override { return true; }
  bool SetFrameRate(uint16_t frameRate) override;
  void EnableCaptureCursor(uint8_t) override {}
  void SetCursorBrightness(int32_t) override {}
  bool Start() override;
  bool Stop() override;
  bool Pause() override;
  const CaptureFormat* GetFormat() override { return &format_; }
  const char16_t* GetDeviceName() override { return deviceName_; }

  int32_t ThinMode() const { return thinMode_; }
  int32_t MeasuredRate() const { return measuredRate_; }

  // The camera mode's rate as a frame time of 100 ns units gives it.
  static uint16_t RateOfInterval(uint32_t numerator, uint32_t denominator);

 private:
  class CDSEventThread : public CThread {
   public:
    explicit CDSEventThread(WebCamDriver* owner) : owner_(owner) {}
    ~CDSEventThread() override;
    // The owner's poll looks at it between events.
    using CThread::StopRequested;

   protected:
    bool OnInit() override { return true; }
    void OnExit() override {}
    void Run() override;

   private:
    WebCamDriver* owner_;
  };

  void OnCameraSample(uint8_t* data, int32_t used, int32_t capacity) override;
  bool BuildCapture();
  bool NegotiateFormat();
  bool ExactModePass(uint16_t rate);
  bool SubTypePass(uint16_t rate);
  // The camera's current mode as a capture format; false when unreadable
  // or in a layout without a format code.
  bool ReadCurrentFormat(CaptureFormat* current);
  bool TrySetMode(CameraMode mode, uint16_t rate);
  void PollGraphEvents(const CDSEventThread& thread);
  void Teardown();
  // Whether a buffer of capacity bytes, used of them filled, holds a
  // frame of the negotiated format.
  bool HoldsWholeFrame(int32_t used, int32_t capacity) const;

  // Guards device_ and eventThread_ against the host's other calls; the
  // streaming and event threads never take it.
  Lock lock_;
  // The settings window works on device_ outside lock_: Teardown closes it
  // and waits for settingsClosed_ before the camera goes. Taken after lock_;
  // guards settingsWindow_.
  Lock settingsLock_;
  SettingsWindowCloser* settingsWindow_ = nullptr;  // the one shown, if any
  ManualResetEvent settingsClosed_;                 // set while none is shown
  std::unique_ptr<ICameraDevice> device_;
  std::unique_ptr<CDSEventThread> eventThread_;
  VideoFrame frame_;
  CaptureFormat format_{1, 10, 320, 240};
  char16_t deviceName_[260] = {};
  std::string cameraName_;  // the settings window's title
  std::atomic<uint8_t> ignoreSamples_{0};
  std::vector<uint8_t> jpegBuffer_;  // grows only
  std::vector<uint8_t> rowScratch_;
  JpegDecodec decoder_;
  std::atomic<int32_t> targetRate_{15};
  std::atomic<int32_t> thinMode_{0};
  std::atomic<int32_t> measuredRate_{0};
};
