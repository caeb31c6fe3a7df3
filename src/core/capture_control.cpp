// SPDX-License-Identifier: GPL-2.0-or-later
// Starting and stopping capture, publishing and recording, and switching
// the video source.
#include <exception>
#include <thread>

#include "capture/audio_in_driver.h"
#include "capture/desktop_driver.h"
#include "core/new_video_instance.h"
#include "core/publish_test_report.h"
#include "core/quality_table.h"
#include "preview/gui_alpha_factory.h"
#include "runtime/debug_log.h"
#include "runtime/process_statistics.h"
#include "runtime/tick_count.h"
#include "runtime/utf16.h"
#include "transmit/transmit_factory.h"

namespace {

// Drives an instance between stopped and previewing, with publishing and recording layered on a
// running preview. StartPreview builds the video side (frame records, driver, encoder);
// StartPublish adds audio capture and starts the transmit queue; StartRecord opens the recorder.
// StartPublish and StartRecord refuse while state_ is State_StopPreview, so StartPreview has to
// succeed first. The stopping calls raise their stop events or clear the recording flag, pause,
// and only then take lock_ to dismantle things. SwitchToDesktop either notes the region for the
// next preview or rebuilds the video side in place.
void Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The error a camera driver gives when no camera can be opened: no camera
// backend is built into this module yet.
int32_t NoCameraError(const char16_t* device) {
  return device == nullptr || device[0] == u'\0' ? kErrorBadArgument : kErrorNoCameraFormat;
}

}  // namespace

int32_t NewVideoInstance::StartPreview(WindowHandle window, const Rect* rect) {
  const Rect area = rect != nullptr ? *rect : Rect{};
  DebugLog("vc: StartPreview(%d,%d,%d,%d,%x)", area.left, area.top, area.right, area.bottom,
           static_cast<unsigned>(window));
  if (!IsWindow(window)) {
    DebugLog("vc: StartPreview() Invalid HWND!");
    return kErrorBadArgument;
  }
  if (state_ == State_Preview) {
    DebugLog("vc: StartPreview() was Preview!");
    return 0;
  }
  publishRequested_ = 0;
  // The level is applied to settings_->quality before the capture is built, because
  // CreateVideoCapture opens the encoder with that record.
  ApplyQualityLevel(&settings_->quality, pendingLevel_);
  gateInterval_ = 60;
  videoStopEvent_.Reset();
  audioStopEvent_.Reset();

  LockGuard guard(lock_);
  gateTick_ = 0;
  // The state is tested first, so the preview is started only from State_StopPreview; any other
  // state, or a refusal by preview_, ends here.
  if (state_ != State_StopPreview || !preview_.Start(settings_->videoFormat, window, area)) {
    DebugLog("vc: StartPreview: State is State_StopPreview");
    return kErrorBadArgument;
  }
  // The remembered window is checked again because it may have been closed since it was chosen; if
  // so, the camera branch runs instead.
  if (desktopMode_ != 0 && IsWindow(regionWindow_)) {
    const int32_t code = CreateVideoCapture(regionWindow_, &region_);
    if (code != 0) {
      state_ = State_StopPreview;
      DebugLog("vc: StartPreview: Create Desktop Capture Faild!");
      return code;
    }
  } else {
    const Rect empty = {};
    const int32_t code = CreateVideoCapture(0, &empty);
    if (code != 0) {
      DebugLog("vc: StartPreview: Create WebCam Capture Faild!");
      state_ = State_StopPreview;
      return code;
    }
  }
  // The header can be fetched only now, since CreateVideoCapture has just opened the encoder. The
  // transmit queue and the recorder both receive it.
  const uint8_t* sequenceHeader = videoEncoder_ ? videoEncoder_->GetSequenceHeader() : nullptr;
  TransmitFactory::Instance().SetSequenceHeader(sequenceHeader);
  recorder_.SetSequenceHeader(sequenceHeader);
  state_ = State_Preview;
  preview_.EnableControls(false);
  // lock_ is still held during this second, so calls such as StopPublish or StartRecord wait for
  // it to pass.
  Sleep(1000);
  DebugLog("vc: StartPreview: is OK!");
  return 0;
}

// Returns 0 on success, otherwise an error code. Both callers hold lock_, and this method does not
// take it. The driver is started last, because its samples come back to this object and need the
// records and the encoder in place.
int32_t NewVideoInstance::CreateVideoCapture(WindowHandle window, const Rect* rect) {
  const CaptureFormat& format = settings_->videoFormat;
  try {
    FreeFrameRecords();
    // Room for a 24-bit picture plus 4096 bytes. At 320 x 240 that is 230400 + 4096 = 234496
    // bytes; the YUV record gets half, 117248, where a planar 4:2:0 picture needs 115200.
    const int capacity = format.width * format.height * 3 + 4096;
    rgbFrame_ = AllocFrameRecord(format.width, format.height, format.frameRate, capacity);
    encodedFrame_ = AllocFrameRecord(format.width, format.height, format.frameRate, capacity);
    yuvFrame_ = AllocFrameRecord(format.width, format.height, format.frameRate, capacity / 2);
    if (!rgbFrame_ || !encodedFrame_ || !yuvFrame_) {
      FreeFrameRecords();
      return kErrorNoBuffers;
    }

    // Window 0 stands for the camera, so both it and a window that has gone end in a camera error
    // here.
    if (window == 0 || !IsWindow(window)) {
      FreeFrameRecords();
      videoEncoder_.reset();
      return NoCameraError(settings_->videoDevice);
    }
    auto driver = std::make_unique<DesktopDriver>();
    driver->SetNotify(this);
    driver->EnableCaptureCursor(settings_->drawCursor);
    driver->SetCursorBrightness(settings_->cursorHighlight);
    driver->SetFormat(format.width, format.height, format.frameRate);
    if (!driver->CreateDesktopCapture(window, rect)) {
      // The code is read before the reset, because it is stored in the driver.
      const int32_t code = driver->GetErrorCode();
      driver.reset();
      FreeFrameRecords();
      videoEncoder_.reset();
      return code;
    }
    videoDriver_ = std::move(driver);

    videoEncoder_ = std::make_unique<H264EncoderWrapper>();
    if (!videoEncoder_->Open(format.width, format.height, settings_->quality.frameRate, settings_->quality)) {
      FreeFrameRecords();
      videoEncoder_.reset();
      return 1;
    }
    if (videoDriver_->Start()) {
      return 0;
    }
    const int32_t code = videoDriver_->GetErrorCode();
    videoDriver_.reset();
    FreeFrameRecords();
    videoEncoder_.reset();
    return code;
  } catch (const std::exception& e) {
    // Reached when an allocation or another step throws. The driver goes first, as it is the
    // source of the samples delivered to this object.
    videoDriver_.reset();
    FreeFrameRecords();
    videoEncoder_.reset();
    DebugLog("%s", e.what());
    return kErrorNoBuffers;
  }
}

void NewVideoInstance::DestroyVideoCapture() {
  DebugLog("vc: DestoryVideoCapture()");
  if (videoDriver_) {
    // The source is stopped and released before the encoder and the frame records, so that nothing
    // is still feeding them when they go. Each part is tested, so a partly built capture can be
    // passed through here.
    videoDriver_->Stop();
    videoDriver_->DestroyCapture();
    videoDriver_.reset();
  }
  if (videoEncoder_) {
    videoEncoder_->Close();
    videoEncoder_.reset();
  }
  FreeFrameRecords();
  DebugLog("vc: DestoryVideoCapture()...ok");
}

void NewVideoInstance::FreeFrameRecords() {
  rgbFrame_.reset();
  encodedFrame_.reset();
  yuvFrame_.reset();
}

void NewVideoInstance::StopPreview() {
  DebugLog("vc: StopPreview()");
  // The events and the state change come before lock_ is taken, so other threads can see them
  // during the 300 ms pause, ahead of the teardown.
  videoStopEvent_.Set();
  audioStopEvent_.Set();
  state_ = State_StopPreview;
  Sleep(300);
  {
    LockGuard guard(lock_);
    DebugLog("vc: StopPreview(): Destory Video Capture");
    DestroyVideoCapture();
    DebugLog("vc: StopPreview(): Destory Audio Capture");
    DestroyAudioCapture();
    DebugLog("vc: StopPreview(): Destory Capture OK!");
    AlphaGUI::GUIAlphaFactory::Instance().DetachWindow();
    // The region is forgotten along with the preview: unless it is set again, the next
    // StartPreview takes the camera branch.
    regionWindow_ = 0;
    desktopMode_ = 0;
  }
  // Sent after the block above has released lock_, so this method does not hold the lock while
  // OnNotify runs.
  if (publishRequested_ != 0) {
    DebugLog("vc: StopPreview() Event Notify ");
    OnNotify(EventPublishEnded, 0, 0, 0);
  }
  publishRequested_ = 0;
  DebugLog("vc: StopPreview() is OK!");
}

bool NewVideoInstance::StartPublish(WindowHandle window, const Rect* rect) {
  DebugLog("StartPublish(hWnd=%d)", static_cast<int>(window));
  LockGuard guard(lock_);
  // Cleared ahead of the state check, so even a refused call resets the byte count.
  BytesSentCounter() = 0;
  if (state_ == State_StopPreview) {
    DebugLog("vc: StartPublish(): State is State_StopPreview!");
    return false;
  }
  VideoStatistics& stats = ProcessStatistics();
  stats = VideoStatistics{};
  stats.frameRate = settings_->videoFormat.frameRate;
  stats.width = settings_->videoFormat.width;
  stats.height = settings_->videoFormat.height;
  stats.targetBitRate = settings_->quality.bitRate;
  stats.depth = 24;
  AudioSeen() = 0;
  FillTestReportStart(settings_->server.url, settings_->quality.bitRate, settings_->videoFormat.frameRate);
  // One reading serves all three ticks, so the statistics, level and sample intervals are measured
  // from the same instant.
  const uint32_t now = GetTickCount();
  lastStatsTick_ = now;
  lastLevelTick_ = now;
  lastSampleTick_ = now;
  // Audio has to be running before the queue is touched; a failure here leaves publishRequested_
  // as it was.
  if (!CreateAudioCapture()) {
    DebugLog("vc: StartPublish(): Create Audio Capture Faild!");
    return false;
  }
  preview_.AttachWindow(window, rect != nullptr ? *rect : Rect{});
  TransmitFactory& queue = TransmitFactory::Instance();
  // The header, server and proxy are handed over first, so BeginPublish finds them set.
  queue.SetSequenceHeader(videoEncoder_ ? videoEncoder_->GetSequenceHeader() : nullptr);
  queue.SetServer(settings_->server);
  queue.SetProxy(settings_->proxy);
  DebugLog("vc: StartPublish(): Is OK!");
  publishRequested_ = 1;
  return queue.BeginPublish();
}

bool NewVideoInstance::CreateAudioCapture() {
  const AudioFormatSetting& format = settings_->audioFormat;
  // A second StartPublish would otherwise leave two drivers on the engine's
  // one capturer, and the old one's release pulls it from under the new.
  if (audioDriver_) {
    DestroyAudioCapture();
  }
  try {
    audioPacket_ = std::make_unique<EncodedAudio>();
    // One second of PCM in bytes: 2 channels of 16 bits at 44100 Hz give 2 * 16 * 44100 / 8 =
    // 176400.
    const int32_t capacity =
        static_cast<int32_t>(format.channels * format.bitsPerSample * format.sampleRate / 8);
    audioPacket_->data = new uint8_t[static_cast<size_t>(capacity)]();
    audioPacket_->capacity = capacity;

    auto driver = std::make_unique<AudioInDriver>();
    driver->SetNotify(this);
    driver->SetFormat(format.channels, format.bitsPerSample, static_cast<int32_t>(format.sampleRate));
    if (!driver->OpenDevice(settings_->audioDevice)) {
      audioPacket_.reset();
      return false;
    }
    audioDriver_ = std::move(driver);
    // The order of the conditions matters: the encoder is opened before the driver starts, so the
    // first samples find it ready, and a failed Open keeps the driver from starting.
    if (audioEncoder_ &&
        audioEncoder_->Open(format.channels, format.bitsPerSample, static_cast<int32_t>(format.sampleRate)) &&
        audioDriver_->Start()) {
      audioStopEvent_.Reset();
      return true;
    }
    audioDriver_.reset();
    audioPacket_.reset();
    return false;
  } catch (const std::exception& e) {
    audioDriver_.reset();
    audioPacket_.reset();
    DebugLog("%s", e.what());
    return false;
  }
}

// Stops the driver before closing the encoder and freeing the packet. The encoder object itself is
// kept, unlike the video one, so that CreateAudioCapture can open it again.
void NewVideoInstance::DestroyAudioCapture() {
  DebugLog("vc: DestoryAudioCapture()");
  if (audioDriver_) {
    audioDriver_->Stop();
    audioDriver_->Close();
    audioDriver_.reset();
  }
  DebugLog("vc: DestoryAudioCapture()...1");
  if (audioEncoder_) {
    audioEncoder_->Close();
  }
  DebugLog("vc: DestoryAudioCapture()...2");
  audioPacket_.reset();
  DebugLog("vc: DestoryAudioCapture()...ok");
}

void NewVideoInstance::StopPublish() {
  DebugLog("StopPublish()");
  // Only the audio event is raised: the video capture keeps running for the preview.
  audioStopEvent_.Set();
  Sleep(300);
  LockGuard guard(lock_);
  // Ending a publish also ends a recording in progress, and the flag and the control are brought
  // into line with that.
  recorder_.Stop();
  settings_->recording = 0;
  AlphaGUI::GUIAlphaFactory::Instance().SetRecording(false);
  state_ = State_Preview;
  DebugLog("vc: StopPublish(): Destory Audio Capture");
  DestroyAudioCapture();
  preview_.EnableControls(false);
  DebugLog("vc: StopPublish(): Destory Audio Capture OK");
  TransmitFactory::Instance().EndPublish();
  FillTestReportStop();
  DebugLog("vc: StopPublish(): is OK!");
}

bool NewVideoInstance::StartRecord(const char16_t* path) {
  DebugLog("vc: StartRecord()");
  LockGuard guard(lock_);
  if (state_ == State_StopPreview) {
    return false;
  }
  // Cleared before the recorder is set up, so each failure below leaves the flag at 0. It is
  // raised again only once the recorder has started and has its sequence header.
  settings_->recording = 0;
  AlphaGUI::GUIAlphaFactory& controls = AlphaGUI::GUIAlphaFactory::Instance();
  // A length equal to kRecordPathUnits is refused too, because the copy needs one unit for the
  // terminator.
  if (path == nullptr || Utf16Length(path, kRecordPathUnits) >= kRecordPathUnits) {
    controls.SetRecording(false);
    return false;
  }
  CopyUtf16(settings_->recordPath, kRecordPathUnits, path);
  const CaptureFormat& video = settings_->videoFormat;
  const RecordVideoFormat videoFormat = {video.frameRate, video.width, video.height};
  const RecordAudioFormat audioFormat = {settings_->audioFormat.channels,
                                         static_cast<int32_t>(settings_->audioFormat.sampleRate)};
  if (!recorder_.Start(settings_->recordPath, videoFormat, audioFormat)) {
    controls.SetRecording(false);
    return false;
  }
  recorder_.SetSequenceHeader(videoEncoder_ ? videoEncoder_->GetSequenceHeader() : nullptr);
  settings_->recording = 1;
  controls.SetRecording(true);
  DebugLog("vc: StartRecord() is OK!");
  return true;
}

void NewVideoInstance::StopRecord() {
  // The flag drops before the pause and the lock, giving a write already under way 100 ms to
  // finish before the recorder stops.
  settings_->recording = 0;
  Sleep(100);
  LockGuard guard(lock_);
  recorder_.Stop();
  AlphaGUI::GUIAlphaFactory::Instance().SetRecording(false);
}

bool NewVideoInstance::SwitchToDesktop(bool toDesktop, WindowHandle window, const Rect* rect) {
  DebugLog("vc: SwitchToDesktop()");
  const bool isWindow = IsWindow(window);
  // toDesktop matters only here, to refuse an invalid window. Past this point the window alone
  // decides: a valid one is captured, anything else means the camera.
  if (!isWindow && toDesktop) {
    return false;
  }
  const Rect area = rect != nullptr ? *rect : Rect{};
  if (state_ == State_StopPreview) {
    LockGuard guard(lock_);
    // Nothing is built while stopped; StartPreview picks these values up. It tests the window
    // again, so storing 0 here still leads to the camera.
    desktopMode_ = 1;
    regionWindow_ = window;
    region_ = area;
    return true;
  }
  videoStopEvent_.Set();
  audioStopEvent_.Set();
  Sleep(100);
  LockGuard guard(lock_);
  DestroyVideoCapture();
  const int32_t code = CreateVideoCapture(isWindow ? window : 0, &area);
  // If the requested source fails, the camera is tried, and the result tells whether that worked.
  // The remembered region is left unchanged on this path.
  if (code != 0) {
    const Rect empty = {};
    return CreateVideoCapture(0, &empty) == 0;
  }
  // The rebuilt capture has a new encoder, so the queue needs that encoder's header in place of
  // the former one.
  TransmitFactory::Instance().SetSequenceHeader(videoEncoder_ ? videoEncoder_->GetSequenceHeader() : nullptr);
  videoStopEvent_.Reset();
  audioStopEvent_.Reset();
  regionWindow_ = window;
  region_ = area;
  desktopMode_ = window != 0 ? 1 : 0;
  return true;
}
