// SPDX-License-Identifier: GPL-2.0-or-later
// Construction, start-up and clean-up, the setters and getters, and the
// CStreamNotify side of the video core instance.
#include "core/new_video_instance.h"

#include <cstring>

#include "capture/audio_device_list.h"
#include "capture/audio_interface.h"
#include "core/publish_test_report.h"
#include "core/quality_table.h"
#include "imaging/color_tables.h"
#include "imaging/real_time_shot_image.h"
#include "platform/preview_window.h"
#include "preview/gui_alpha_factory.h"
#include "runtime/debug_log.h"
#include "runtime/process_statistics.h"
#include "runtime/sync_time.h"
#include "runtime/utf16.h"
#include "transmit/transmit_factory.h"

namespace {
constexpr size_t kMinimumUrlUnits = 10;
}  // namespace

NewVideoInstance::NewVideoInstance() {
  DebugLog("vc: NewVideoInstance()");
  settings_ = std::make_unique<VideoCoreSettings>();
  BytesSentCounter() = 0;
  recorder_.SetNotifyTarget(this);
}

NewVideoInstance::~NewVideoInstance() { DebugLog("vc: ~NewVideoInstance()"); }

bool NewVideoInstance::Initialized() {
  DebugLog("vc: Initialized()");
  LockGuard guard(lock_);
  ProcessStatistics() = VideoStatistics{};
  if (IAudioInterface::Instance().Load() == nullptr) {
    DebugLog("vc: GetAudioEngine Faild!");
    return false;
  }
  InitRGBToYUVTables();
  InitYUVToRGBTables();
  TransmitFactory& queue = TransmitFactory::Instance();
  queue.SetServer(settings_->server);
  queue.SetProxy(settings_->proxy);
  queue.SetNotifyTarget(this);
  if (!queue.Init()) {
    DebugLog("vc: TransmitFactory Init Faild!");
    return false;
  }
  // The logo's own result does not decide the start-up.
  AlphaBitamp(u"c:\\logo.png", 205, 204, 128, 1, 255);
  audioEncoder_ = std::make_unique<AudioEncoderHolder>();
  videoStopEvent_.Set();
  audioStopEvent_.Set();
  pendingLevel_ = settings_->quality.level;
  return true;
}

void NewVideoInstance::Cleanup() {
  DebugLog("vc: Cleanup()");
  StopPreview();
  {
    LockGuard guard(lock_);
    videoEncoder_.reset();
    audioEncoder_.reset();
    FreeFrameRecords();
  }
  IAudioInterface::Instance().Unload();
  TransmitFactory& queue = TransmitFactory::Instance();
  queue.EndPublish();
  queue.stopRequested = true;
  queue.WaitAndClose();
  AlphaGUI::GUIAlphaFactory::Instance().DetachWindow();
  DebugLog("vc: Cleanup() OK!");
}

void NewVideoInstance::SetNotify(IKVideoCoreNotify* notify) {
  DebugLog("vc: SetNotify()");
  LockGuard guard(lock_);
  notify_ = notify;
}

void NewVideoInstance::SetTimeSyncBase(int64_t offsetMs) {
  DebugLog("vc: SetTimeSyncBase(%d)", static_cast<int32_t>(offsetMs));
  LockGuard guard(lock_);
  SetTimeBase(offsetMs);
}

bool NewVideoInstance::SetRTMPServer(const RtmpServerSettings* server) {
  DebugLog("vc: SetRTMPServer()");
  LockGuard guard(lock_);
  if (server == nullptr || Utf16Length(server->url, kMinimumUrlUnits) < kMinimumUrlUnits) {
    return false;
  }
  settings_->server = *server;
  // The URL is handed to the RTMP library as a C string: keep it terminated.
  settings_->server.url[std::size(settings_->server.url) - 1] = u'\0';
  return true;
}

int32_t NewVideoInstance::GetState() { return state_; }

bool NewVideoInstance::GetTestReport(PublishTestReport* report, PublishTestSample* samples, int32_t capacity,
                                     int32_t* count) {
  return CopyTestReport(report, samples, capacity, count);
}

void NewVideoInstance::SetNetworkProxy(const NetworkProxySettings* proxy) {
  DebugLog("vc: SetNetworkProxy()");
  LockGuard guard(lock_);
  if (proxy != nullptr) {
    settings_->proxy = *proxy;
  }
}

bool NewVideoInstance::SetAudioCapDevice(const uint8_t* deviceId16) {
  DebugLog("vc: SetAudioCapDevice()");
  LockGuard guard(lock_);
  if (deviceId16 != nullptr) {
    memcpy(settings_->audioDevice, deviceId16, sizeof settings_->audioDevice);
  }
  return true;
}

bool NewVideoInstance::SetVideoCapDevice(const char16_t* device) {
  DebugLog("vc: SetVideoCapDevice()");
  LockGuard guard(lock_);
  const size_t length = Utf16Length(device, kVideoDeviceUnits);
  if (device == nullptr || length == 0 || length >= kVideoDeviceUnits) {
    return false;
  }
  CopyUtf16(settings_->videoDevice, kVideoDeviceUnits, device);
  return true;
}

bool NewVideoInstance::SetVideoFormat(int32_t, int32_t, int32_t) {
  DebugLog("vc: SetVideoFormat()");
  LockGuard guard(lock_);
  return true;
}

bool NewVideoInstance::SetAudioFormat(int32_t, int32_t, int32_t) {
  DebugLog("vc: SetAudioFormat()");
  LockGuard guard(lock_);
  settings_->audioFormat = {1, 2, 16, 44100};
  return true;
}

bool NewVideoInstance::SetVideoQuality(const VideoQuality* quality) {
  if (quality == nullptr) {
    DebugLog("vc: SetVideoQuality()..... null.....");
    return true;
  }
  DebugLog("vc: SetVideoQuality()..... %d.....", quality->level);
  pendingLevel_ = quality->level;
  return true;
}

VideoQuality* NewVideoInstance::GetVideoQuail() {
  DebugLog("vc: GetVideoQuail()");
  LockGuard guard(lock_);
  return &settings_->quality;
}

void NewVideoInstance::EnableHoriFlip(bool on) {
  DebugLog("vc: EnableHoriFlip(%d)", on ? 1 : 0);
  LockGuard guard(lock_);
  settings_->mirror = on ? 1 : 0;
}

void NewVideoInstance::EnableVertFlip(bool on) {
  DebugLog("vc: EnableVertFlip(%d)", on ? 1 : 0);
  LockGuard guard(lock_);
  settings_->upsideDown = on ? 1 : 0;
}

bool NewVideoInstance::IsHoriFlip() {
  DebugLog("vc: IsHoriFlip()");
  LockGuard guard(lock_);
  return settings_->mirror != 0;
}

bool NewVideoInstance::IsVertFlip() {
  DebugLog("vc: IsVertFlip()");
  LockGuard guard(lock_);
  return settings_->upsideDown != 0;
}

void NewVideoInstance::SetPreviewMode(int32_t mode) {
  DebugLog("vc: SetPreviewMode()");
  LockGuard guard(lock_);
  settings_->previewMode = mode == 3 ? 2 : mode;
}

void NewVideoInstance::EnableCaptureCursor(bool on) {
  DebugLog("vc: EnableCaptureCursor(%d)", on ? 1 : 0);
  LockGuard guard(lock_);
  settings_->drawCursor = on ? 1 : 0;
  if (videoDriver_) {
    videoDriver_->EnableCaptureCursor(settings_->drawCursor);
  }
}

void NewVideoInstance::SetCursorBrightness(int32_t value) {
  DebugLog("vc: SetCursorBrightness(%d)", value);
  LockGuard guard(lock_);
  if (videoDriver_) {
    videoDriver_->SetCursorBrightness(value);
  }
  settings_->cursorHighlight = value;
}

void NewVideoInstance::EnableAlpha(bool on) {
  DebugLog("vc: EnableAlpha(%d)", on ? 1 : 0);
  LockGuard guard(lock_);
  settings_->timeStampOn = on ? 1 : 0;
}

int32_t NewVideoInstance::QryVideoCapDevList(VideoDeviceRecord* records, int32_t capacity) {
  DebugLog("vc: QryVideoCapDevList()");
  LockGuard guard(lock_);
  if (records == nullptr || capacity <= 0) {
    return -1;
  }
  // No camera backend is built in yet: there is no camera to list.
  return 0;
}

int32_t NewVideoInstance::QryAudioCapDevList(AudioDeviceRecord* records, int32_t capacity) {
  DebugLog("vc: QryAudioCapDevList()");
  LockGuard guard(lock_);
  if (records == nullptr || capacity < 1) {
    return -1;
  }
  return QueryAudioDeviceList(records, capacity);
}

bool NewVideoInstance::ShowPropertyPages(WindowHandle parent, int32_t x, int32_t y) {
  DebugLog("vc: ShowPropertyPages()");
  ICaptureDriver* driver = nullptr;
  {
    LockGuard guard(lock_);
    if (desktopMode_ != 0 || !videoDriver_) {
      return false;
    }
    driver = videoDriver_.get();
  }
  return driver->ShowPropertyPages(parent, x, y);
}

bool NewVideoInstance::vcPaintWnd(WindowHandle window) {
  DebugLog("vc: vcPaintWnd()");
  LockGuard guard(lock_);
  return window != 0 && window == AlphaGUI::GUIAlphaFactory::Instance().PreviewWindow();
}

void NewVideoInstance::ChangeRect(WindowHandle window, const Rect*) {
  DebugLog("vc: ChangeRect()");
  LockGuard guard(lock_);
  if (window != 0 && window == AlphaGUI::GUIAlphaFactory::Instance().PreviewWindow()) {
    LockGuard previewGuard(preview_.PreviewLock());
  }
}

bool NewVideoInstance::AlphaBitamp(const char16_t*, int32_t x, int32_t y, int32_t alpha, int32_t, int32_t) {
  DebugLog("vc: AlphaBitamp()");
  LockGuard guard(lock_);
  return overlay_.LoadLogo(x, y, alpha);
}

bool NewVideoInstance::GetShotImage(uint8_t* buffer, uint32_t size, int32_t* written) {
  return RealTimeShotImage::Instance().GetShotImage(buffer, size, written);
}

void* NewVideoInstance::GetAudioEngineInterface() { return IAudioInterface::Instance().Load(); }

void* NewVideoInstance::GetAudioCaptureInterface() { return IAudioInterface::Instance().GetCapturer(); }

void* NewVideoInstance::GetAudioDeviceInterface() { return IAudioInterface::Instance().GetDeviceManager(); }

bool NewVideoInstance::IsWindow(WindowHandle window) { return X11PreviewWindowSystem().IsWindow(window); }

void NewVideoInstance::OnPublishConnected() {
  preview_.EnableControls(true);
  state_ = State_Publish;
}

void NewVideoInstance::OnNotify(int32_t type, int32_t a, intptr_t b, intptr_t c) {
  if (type == EventServerConnect && a == 0 && state_ == State_Preview) {
    OnPublishConnected();
  }
  if (type == EventInternal) {
    return;
  }
  IKVideoCoreNotify* notify = notify_;
  if (notify != nullptr) {
    notify->OnNotify(type, a, b, c);
  }
}

void NewVideoInstance::OnStreamData(int32_t type, const void* source, void* record, int32_t,
                                    uint8_t* stopFlag) {
  if (notify_ == nullptr) {
    return;
  }
  if (type == StreamDataVideo) {
    if (videoStopEvent_.IsSet()) {
      *stopFlag = 1;
      return;
    }
    *stopFlag = 0;
    VideoPath(static_cast<VideoFrame*>(record), source);
  } else if (type == StreamDataAudio) {
    if (audioStopEvent_.IsSet()) {
      *stopFlag = 1;
      return;
    }
    *stopFlag = 0;
    AudioPath(static_cast<const AudioBlock*>(record));
  }
}
