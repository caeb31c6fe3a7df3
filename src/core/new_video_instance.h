// SPDX-License-Identifier: GPL-2.0-or-later
// The video core instance: the one implementation of IKVideoCoreBase. It
// holds the host's settings and the state machine, owns the capture
// drivers, the recorder, the preview and the frame pipeline, and receives
// every captured frame through its CStreamNotify side.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "capture/capture_driver.h"
#include "core/frame_pipeline.h"
#include "core/video_core_settings.h"
#include "kavo/video_core.h"
#include "media/frame_record.h"
#include "preview/encoded_preview_thread.h"
#include "preview/video_preview.h"
#include "record/record_impl.h"
#include "runtime/lock.h"
#include "runtime/manual_reset_event.h"
#include "runtime/stream_notify.h"
#include "transmit/transmit_factory.h"

class NewVideoInstance : public IKVideoCoreBase, public CStreamNotify {
 public:
  // queue: the send queue, the process-wide one unless a test gives another.
  explicit NewVideoInstance(TransmitFactory& queue = TransmitFactory::Instance());
  ~NewVideoInstance() override;

  // IKVideoCoreBase
  bool Initialized() override;
  void Cleanup() override;
  void SetNotify(IKVideoCoreNotify* notify) override;
  void SetTimeSyncBase(int64_t offsetMs) override;
  bool SetRTMPServer(const RtmpServerSettings* server) override;
  int32_t GetState() override;
  bool GetTestReport(PublishTestReport* report, PublishTestSample* samples, int32_t capacity,
                     int32_t* count) override;
  void SetNetworkProxy(const NetworkProxySettings* proxy) override;
  int32_t QryVideoCapDevList(VideoDeviceRecord* records, int32_t capacity) override;
  int32_t QryAudioCapDevList(AudioDeviceRecord* records, int32_t capacity) override;
  bool ShowPropertyPages(WindowHandle parent, int32_t x, int32_t y) override;
  bool SetAudioCapDevice(const uint8_t* deviceId16) override;
  bool SetVideoCapDevice(const char16_t* device) override;
  bool SetVideoFormat(int32_t width, int32_t height, int32_t frameRate) override;
  bool SetAudioFormat(int32_t channels, int32_t bitsPerSample, int32_t sampleRate) override;
  bool SetVideoQuality(const VideoQuality* quality) override;
  VideoQuality* GetVideoQuail() override;
  bool StartRecord(const char16_t* path) override;
  void StopRecord() override;
  void EnableHoriFlip(bool on) override;
  void EnableVertFlip(bool on) override;
  bool IsHoriFlip() override;
  bool IsVertFlip() override;
  void SetPreviewMode(int32_t mode) override;
  int32_t StartPreview(WindowHandle window, const Rect* rect) override;
  void StopPreview() override;
  bool SwitchToDesktop(bool toDesktop, WindowHandle regionWindow, const Rect* region) override;
  void EnableCaptureCursor(bool on) override;
  void SetCursorBrightness(int32_t value) override;
  bool StartPublish(WindowHandle window, const Rect* rect) override;
  void StopPublish() override;
  bool vcPaintWnd(WindowHandle window) override;
  void ChangeRect(WindowHandle window, const Rect* rect) override;
  void EnableAlpha(bool on) override;
  bool AlphaBitamp(const char16_t* path, int32_t x, int32_t y, int32_t alpha, int32_t extra1,
                   int32_t extra2) override;
  bool GetShotImage(uint8_t* buffer, uint32_t size, int32_t* written) override;
  void* GetAudioEngineInterface() override;
  void* GetAudioCaptureInterface() override;
  void* GetAudioDeviceInterface() override;

  // CStreamNotify
  void OnNotify(int32_t type, int32_t a, intptr_t b, intptr_t c) override;
  void OnStreamData(int32_t type, const void* source, void* record, int32_t reserved,
                    uint8_t* stopFlag) override;

  const VideoCoreSettings& Settings() const { return *settings_; }
  // The broadcast's figures; the send queue owns them.
  MediaStatistics& Statistics() { return queue_.Statistics(); }

 private:
  // Capture control helpers. The two Create run under lock_; the two
  // Destroy take it themselves and must be called without it: they join
  // the driver's thread, which may be waiting for lock_ in its data path
  // (set the driver's stop event first).
  int32_t CreateVideoCapture(WindowHandle window, const Rect* rect);
  void DestroyVideoCapture();
  bool CreateAudioCapture();
  void DestroyAudioCapture();
  // StartPublish's part under lock_, which it takes; broadcasting: a
  // broadcast's sound capture was running when StartPublish was called.
  bool StartPublishUnderLock(WindowHandle window, const Rect* rect, bool broadcasting);

  // What a recording's audio tags will carry; under lock_.
  RecordAudioFormat RecordedAudioFormat() const;

  void VideoPath(VideoFrame* frame, const void* source);
  void AudioPath(const AudioBlock* block);

  // The send queue reported the connection while previewing.
  void OnPublishConnected();
  bool IsWindow(WindowHandle window);

  TransmitFactory& queue_;
  // Guards everything below, every call into drivers and the pipeline, and
  // the settings the pipeline reads; not the atomics and the stop events,
  // and not publishRequested_, which StartPreview and StopPreview write
  // outside it. Taken before the preview's lock and the recorder's, never
  // after them.
  Lock lock_;
  std::unique_ptr<VideoCoreSettings> settings_;
  std::atomic<IKVideoCoreNotify*> notify_{nullptr};
  // Written by OnNotify on the transmit thread without the lock.
  std::atomic<int32_t> state_{State_StopPreview};
  // publishLock_ guards publishWanted_ and makes the connect event's move
  // of state_ to publishing one step with its check, so that a connect
  // ending while StopPublish or StopPreview runs cannot promote a stopped
  // broadcast. Taken after lock_, before the preview's lock.
  Lock publishLock_;
  // From StartPublish until StopPublish or StopPreview.
  bool publishWanted_ = false;
  uint8_t desktopMode_ = 0;
  WindowHandle regionWindow_ = 0;
  Rect region_ = {};
  // Shared with a ShowPropertyPages call on another thread, which ends
  // when the driver's teardown closes its window: the driver outlives it.
  std::shared_ptr<ICaptureDriver> videoDriver_;
  std::unique_ptr<IACaptureDriver> audioDriver_;
  RecordImpl recorder_;
  VideoPreview preview_;
  // The pipeline's way to preview_.
  EncodedPreviewThread previewThread_{preview_};
  // Set without the lock to stop the drivers' data at once.
  ManualResetEvent videoStopEvent_;
  ManualResetEvent audioStopEvent_;
  // Written by the host's calls, some of them without the lock.
  std::atomic<uint8_t> publishRequested_{0};
  // Counted among the users of the module-wide services (Initialized to
  // Cleanup); under lock_.
  bool usesServices_ = false;
  FramePipeline pipeline_;
};
