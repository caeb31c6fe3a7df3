// SPDX-License-Identifier: GPL-2.0-or-later
// The two interfaces through which the video core drives its capture
// drivers. Operations that can fail return false and leave the reason in
// the driver's error code.
#pragma once

#include <cstdint>

#include "kavo/platform_types.h"
#include "media/frame_record.h"
#include "runtime/stream_notify.h"

// Error codes the drivers set themselves; others are the errno or X error
// code of the failing call.
enum CaptureError : int32_t {
  kErrorNotAWindow = 6,
  kErrorScreenFormat = 11,
  kErrorNoCameraFormat = 13,
  kErrorNoBuffers = 14,
  kErrorBadArgument = 87,
  kErrorGraphNotConnected = 170,
};

class ICaptureDriver {
 public:
  virtual ~ICaptureDriver() = default;
  virtual bool CreateDesktopCapture(WindowHandle window, const Rect* region) = 0;
  virtual bool CreateDeviceCapture(const char16_t* device) = 0;
  virtual void DestroyCapture() = 0;
  virtual void SetNotify(CStreamNotify* notify) { notify_ = notify; }
  virtual CStreamNotify* GetNotify() { return notify_; }
  virtual bool ShowPropertyPages(WindowHandle parent, int32_t x, int32_t y) = 0;
  virtual bool SetFormat(uint16_t width, uint16_t height, uint16_t frameRate) = 0;
  virtual bool SetSize(uint16_t width, uint16_t height) = 0;
  virtual bool SetFrameRate(uint16_t frameRate) = 0;
  virtual void EnableCaptureCursor(uint8_t on) = 0;
  virtual void SetCursorBrightness(int32_t value) = 0;
  virtual bool Start() = 0;
  virtual bool Stop() = 0;
  virtual bool Pause() = 0;
  virtual const CaptureFormat* GetFormat() = 0;
  virtual const char16_t* GetDeviceName() = 0;
  virtual int32_t GetErrorCode() { return errorCode_; }

 protected:
  CStreamNotify* notify_ = nullptr;
  int32_t errorCode_ = 0;
};

// The audio driver's format record.
struct AudioFormat {
  int32_t reserved;
  uint8_t channels;
  uint16_t bitsPerSample;
  int32_t sampleRate;
};

class IACaptureDriver {
 public:
  virtual ~IACaptureDriver() = default;
  virtual void SetNotify(CStreamNotify* notify) = 0;
  virtual CStreamNotify* GetNotify() = 0;
  virtual bool OpenDevice(const uint8_t* deviceId16) = 0;
  virtual bool Reserved1(void* unused) = 0;
  virtual bool Close() = 0;
  virtual bool SetFormat(uint8_t channels, uint16_t bitsPerSample, int32_t sampleRate) = 0;
  virtual bool Start() = 0;
  virtual bool Stop() = 0;
  virtual bool Reserved2() = 0;
  virtual const AudioFormat* GetFormat() = 0;
  virtual int32_t Reserved3() = 0;
};
