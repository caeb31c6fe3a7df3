// SPDX-License-Identifier: GPL-2.0-or-later
// The host's view of the module: one interface to drive it, one to hear
// from it, and the exported functions that create and free it.
#pragma once

#include <cstdint>

#include "kavo/events.h"
#include "kavo/platform_types.h"
#include "kavo/records.h"

// Implemented by the host. Only OnNotify is ever called by the module;
// b and c are pointer-sized because some events carry an address.
class KAVO_API IKVideoCoreNotify {
 public:
  virtual void OnNotify(int32_t type, int32_t a, intptr_t b, intptr_t c) = 0;
  virtual void OnReserved1(intptr_t value) = 0;
  virtual void OnReserved2(intptr_t value) = 0;

 protected:
  // Not virtual: slot 0 is OnNotify. The module never deletes a host's
  // object, and nobody may through this class.
  ~IKVideoCoreNotify() = default;
};

// Slot order is binding: hosts are compiled against this declaration.
class KAVO_API IKVideoCoreBase {
 public:
  virtual ~IKVideoCoreBase();
  virtual bool Initialized() = 0;
  virtual void Cleanup() = 0;
  virtual void SetNotify(IKVideoCoreNotify* notify) = 0;
  virtual void SetTimeSyncBase(int64_t offsetMs) = 0;
  virtual bool SetRTMPServer(const RtmpServerSettings* server) = 0;
  virtual int32_t GetState() = 0;
  virtual bool GetTestReport(PublishTestReport* report, PublishTestSample* samples, int32_t capacity,
                             int32_t* count) = 0;
  virtual void SetNetworkProxy(const NetworkProxySettings* proxy) = 0;
  virtual int32_t QryVideoCapDevList(VideoDeviceRecord* records, int32_t capacity) = 0;
  virtual int32_t QryAudioCapDevList(AudioDeviceRecord* records, int32_t capacity) = 0;
  virtual bool ShowPropertyPages(WindowHandle parent, int32_t x, int32_t y) = 0;
  virtual bool SetAudioCapDevice(const uint8_t* deviceId16) = 0;
  virtual bool SetVideoCapDevice(const char16_t* device) = 0;
  // The broadcast's picture size and rate from the next StartPreview on:
  // even width 160-1920, even height 120-1080, 1-60 frames a second; false,
  // and nothing changed, for anything else.
  virtual bool SetVideoFormat(int32_t width, int32_t height, int32_t frameRate) = 0;
  // Resets the capture format (2 channels, 16 bits, 44100 Hz); 1 or 2
  // channels of 16 bits at 22050, 44100 or 48000 Hz also choose the AAC
  // stream, anything else keeps the 22050 Hz mono one.
  virtual bool SetAudioFormat(int32_t channels, int32_t bitsPerSample, int32_t sampleRate) = 0;
  virtual bool SetVideoQuality(const VideoQuality* quality) = 0;
  virtual VideoQuality* GetVideoQuail() = 0;
  virtual bool StartRecord(const char16_t* path) = 0;
  virtual void StopRecord() = 0;
  virtual void EnableHoriFlip(bool on) = 0;
  virtual void EnableVertFlip(bool on) = 0;
  virtual bool IsHoriFlip() = 0;
  virtual bool IsVertFlip() = 0;
  virtual void SetPreviewMode(int32_t mode) = 0;
  virtual int32_t StartPreview(WindowHandle window, const Rect* rect) = 0;
  virtual void StopPreview() = 0;
  virtual bool SwitchToDesktop(bool toDesktop, WindowHandle regionWindow, const Rect* region) = 0;
  virtual void EnableCaptureCursor(bool on) = 0;
  virtual void SetCursorBrightness(int32_t value) = 0;
  virtual bool StartPublish(WindowHandle window, const Rect* rect) = 0;
  virtual void StopPublish() = 0;
  virtual bool vcPaintWnd(WindowHandle window) = 0;
  virtual void ChangeRect(WindowHandle window, const Rect* rect) = 0;
  virtual void EnableAlpha(bool on) = 0;
  virtual bool AlphaBitamp(const char16_t* path, int32_t x, int32_t y, int32_t alpha, int32_t extra1,
                           int32_t extra2) = 0;
  virtual bool GetShotImage(uint8_t* buffer, uint32_t size, int32_t* written) = 0;
  virtual void* GetAudioEngineInterface() = 0;
  virtual void* GetAudioCaptureInterface() = 0;
  virtual void* GetAudioDeviceInterface() = 0;
};

extern "C" {
// Creates a video core object into *out; false when out is null or creation failed.
KAVO_API bool kvGetInterface(void* reserved, IKVideoCoreBase** out);
// Destroys an object from kvGetInterface (call its Cleanup first). Null is ignored.
KAVO_API void kvFreeInstance(IKVideoCoreBase* object);
// Routes the module's log lines to sink (null: standard error). Each call
// gets one complete text, line end included where the text has one.
KAVO_API void kvSetLogSink(void (*sink)(const char* text));
}
