// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/new_video_instance.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <thread>

#include "capture/audio_device_list.h"
#include "capture/audio_in_driver.h"
#include "capture/audio_interface.h"
#include "capture/desktop_driver.h"
#include "capture/video_device_list.h"
#include "capture/web_cam_driver.h"
#include "core/publish_test_report.h"
#include "core/quality_table.h"
#include "imaging/color_tables.h"
#include "imaging/real_time_shot_image.h"
#include "platform/preview_window.h"
#include "preview/gui_alpha_factory.h"
#include "runtime/debug_log.h"
#include "runtime/sync_time.h"
#include "runtime/tick_count.h"
#include "runtime/utf16.h"

namespace {

// Doubles as the limit given to Utf16Length, so the count can stop at ten units: nine are refused,
// ten are enough.
constexpr size_t kMinimumUrlUnits = 10;

// The first frame after StartPreview, and each that follows the one
// before it within this time, goes no further than the gate.
constexpr uint32_t kFrameGateMs = 60;

void Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Instances between Initialized and Cleanup: the module-wide services
// (audio engine, send queue thread, on-screen controls) end with the last.
std::atomic<int> g_servicesUsers{0};

}  // namespace

// The pipeline gets references to the settings, the queue, its statistics, the recorder, the
// preview thread and this object, so those must outlive it.
NewVideoInstance::NewVideoInstance(TransmitFactory& queue)
    : queue_(queue),
      settings_(std::make_unique<VideoCoreSettings>()),
      pipeline_(*settings_, {queue_, recorder_, previewThread_, queue_.Statistics(), *this}) {
  DebugLog("vc: NewVideoInstance()");
  queue_.Statistics().bytesSent = 0;
  recorder_.SetNotifyTarget(this);
}

NewVideoInstance::~NewVideoInstance() {
  DebugLog("vc: ~NewVideoInstance()");
  // The send queue and the panel outlive this instance: none of their
  // events may reach it after this.
  queue_.ForgetNotifyTarget(this);
  AlphaGUI::GUIAlphaFactory::Instance().ClearNotify(this);
  if (usesServices_) {
    --g_servicesUsers;
  }
}

// Brings up the audio engine, the conversion tables, the controls and the queue in turn and stops
// at the first failure. The user count is raised before that, at most once, so Cleanup balances it
// after a failed start as well.
bool NewVideoInstance::Initialized() {
  DebugLog("vc: Initialized()");
  LockGuard guard(lock_);
  if (!usesServices_) {
    usesServices_ = true;
    ++g_servicesUsers;
  }
  queue_.Statistics().ResetRecord();
  if (IAudioInterface::Instance().Load() == nullptr) {
    DebugLog("vc: GetAudioEngine Faild!");
    return false;
  }
  InitRGBToYUVTables();
  InitYUVToRGBTables();
  AlphaGUI::GUIAlphaFactory& controls = AlphaGUI::GUIAlphaFactory::Instance();
  controls.Init();
  controls.SetNotify(this);
  queue_.SetServer(settings_->server);
  queue_.SetProxy(settings_->proxy);
  queue_.SetNotifyTarget(this);
  if (!queue_.Init()) {
    DebugLog("vc: TransmitFactory Init Faild!");
    return false;
  }
  // The logo's own result does not decide the start-up.
  AlphaBitamp(u"c:\\logo.png", 205, 204, 128, 1, 255);
  pipeline_.LoadAudioEncoder();
  // Both events stay set until StartPreview, so OnStreamData answers an early frame with the stop
  // flag.
  videoStopEvent_.Set();
  audioStopEvent_.Set();
  // Starts equal to the level in force, so ApplyPendingQuality changes nothing until
  // SetVideoQuality asks for another.
  pipeline_.RequestQualityLevel(settings_->quality.level);
  return true;
}

void NewVideoInstance::Cleanup() {
  DebugLog("vc: Cleanup()");
  // StopPreview stops the capture drivers, and a frame in flight may need lock_ to finish, so
  // lock_ is not held here.
  StopPreview();
  {
    LockGuard guard(lock_);
    pipeline_.Release();
    if (usesServices_) {
      usesServices_ = false;
      --g_servicesUsers;
    }
  }
  // Another instance still uses the shared capturer and the send queue.
  if (g_servicesUsers.load() == 0) {
    IAudioInterface::Instance().Unload();
    // Order matters: the connection ends first, then the thread is told to stop, then it is waited
    // for. No lock is held, so a last event from the queue can get through.
    queue_.EndPublish();
    queue_.RequestStop();
    queue_.WaitAndClose();
    AlphaGUI::GUIAlphaFactory::Instance().DetachWindow();
    AlphaGUI::GUIAlphaFactory::Instance().WaitUntilDetached();
  }
  DebugLog("vc: Cleanup() OK!");
}

// Without a target OnStreamData drops pictures and sound alike, so a host has to set one before
// frames can flow, even if it wants no events.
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

// Stores the settings only; the queue gets them in Initialized and again in StartPublish, so a
// change during a broadcast waits for the next start.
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
  // The caller's block must hold as many bytes as audioDevice. Null keeps the device chosen before
  // and still counts as success; the id is used when the next audio capture opens.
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

bool NewVideoInstance::SetVideoFormat(int32_t width, int32_t height, int32_t frameRate) {
  DebugLog("vc: SetVideoFormat()");
  LockGuard guard(lock_);
  // Both sides must be even because the encoder's 4:2:0 picture halves them: 1280 x 720 at 30
  // passes, 641 x 480 does not. A frame rate of at least 1 keeps StartPreview's division by it
  // valid.
  const bool accepted = width >= 160 && width <= 1920 && width % 2 == 0 && height >= 120 && height <= 1080 &&
                        height % 2 == 0 && frameRate >= 1 && frameRate <= 60;
  if (!accepted) {
    return false;
  }
  settings_->videoFormatChosen = true;
  settings_->chosenFormat.width = width;
  settings_->chosenFormat.height = height;
  settings_->chosenFormat.frameRate = frameRate;
  return true;
}

bool NewVideoInstance::SetAudioFormat(int32_t channels, int32_t bitsPerSample, int32_t sampleRate) {
  DebugLog("vc: SetAudioFormat()");
  LockGuard guard(lock_);
  // Capture stays at 2 channels, 16 bits and 44100 Hz whatever is asked; the arguments choose the
  // AAC stream made from it, which StartPublish takes up.
  settings_->audioFormat = {1, 2, 16, 44100};
  settings_->chosenFormat.audio = ChooseAacStream(channels, bitsPerSample, sampleRate);
  if (settings_->recording != 0 && !audioDriver_) {
    // The recording's sound starts with the next broadcast, in this format.
    recorder_.SetAudioFormat(RecordedAudioFormat());
  }
  return true;
}

RecordAudioFormat NewVideoInstance::RecordedAudioFormat() const {
  // Sound is encoded only while a broadcast runs, in the format its
  // StartPublish took; outside one, the next StartPublish takes the chosen.
  const AacStreamFormat& stream =
      audioDriver_ ? settings_->streamFormat.audio : settings_->chosenFormat.audio;
  // A chosen AAC stream is recorded as what it is.
  return stream == kDefaultAacStream
             ? RecordAudioFormat{settings_->audioFormat.channels,
                                 static_cast<int32_t>(settings_->audioFormat.sampleRate)}
             : RecordAudioFormat{static_cast<uint8_t>(stream.channels), stream.sampleRate, stream};
}

// Takes the level alone and ignores the other fields. No lock is needed since the pending level is
// atomic; it takes effect in StartPreview or after a frame the queue accepts.
bool NewVideoInstance::SetVideoQuality(const VideoQuality* quality) {
  if (quality == nullptr) {
    DebugLog("vc: SetVideoQuality()..... null.....");
    return true;
  }
  DebugLog("vc: SetVideoQuality()..... %d.....", quality->level);
  pipeline_.RequestQualityLevel(quality->level);
  return true;
}

// Points into the live settings, not to a copy, so a level applied later shows through it.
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
  // Stored as well as passed on, so a desktop driver created later starts with the same choice.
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
  return QueryVideoDeviceList(records, capacity);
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
  // The shared pointer keeps the driver alive while its dialog is open, even if
  // DestroyVideoCapture drops it meanwhile. The call itself runs without lock_, or frames would
  // wait for as long as the dialog blocks.
  std::shared_ptr<ICaptureDriver> driver;
  {
    LockGuard guard(lock_);
    if (desktopMode_ != 0 || !videoDriver_) {
      return false;
    }
    driver = videoDriver_;
  }
  // 0 stands for the desktop window.
  return driver->ShowPropertyPages(IsWindow(parent) ? parent : 0, x, y);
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

// The position and alpha are used; the path and the last two arguments are ignored.
bool NewVideoInstance::AlphaBitamp(const char16_t*, int32_t x, int32_t y, int32_t alpha, int32_t, int32_t) {
  DebugLog("vc: AlphaBitamp()");
  LockGuard guard(lock_);
  return pipeline_.overlay().LoadLogo(x, y, alpha);
}

bool NewVideoInstance::GetShotImage(uint8_t* buffer, uint32_t size, int32_t* written) {
  return RealTimeShotImage::Instance().GetShotImage(buffer, size, written);
}

void* NewVideoInstance::GetAudioEngineInterface() { return IAudioInterface::Instance().Load(); }

void* NewVideoInstance::GetAudioCaptureInterface() { return IAudioInterface::Instance().GetCapturer(); }

void* NewVideoInstance::GetAudioDeviceInterface() { return IAudioInterface::Instance().GetDeviceManager(); }

bool NewVideoInstance::IsWindow(WindowHandle window) {
  return AlphaGUI::GUIAlphaFactory::Instance().WindowSystem().IsWindow(window);
}

// Called with publishLock_ held. The new state is what makes the pipeline start sending pictures
// and encoding sound.
void NewVideoInstance::OnPublishConnected() {
  preview_.EnableControls(true);
  state_ = State_Publish;
}

// Runs on the thread that raised the event. The connect step takes publishLock_ and not lock_, so
// it need not wait for a frame being processed.
void NewVideoInstance::OnNotify(int32_t type, int32_t a, intptr_t b, intptr_t c) {
  if (type == EventServerConnect && a == 0) {
    LockGuard guard(publishLock_);
    // A connect that completes after StopPublish or StopPreview finds publishWanted_ false and
    // cannot bring the broadcast back.
    if (publishWanted_ && state_ == State_Preview) {
      OnPublishConnected();
    }
  }
  if (type == EventInternal) {
    return;
  }
  // Copied once so the null check and the call use the same pointer even if SetNotify runs in
  // between.
  IKVideoCoreNotify* notify = notify_;
  if (notify != nullptr) {
    notify->OnNotify(type, a, b, c);
  }
}

// Entry point for both capture drivers; type decides what record points to. The stop events are
// checked before lock_ is taken, so a driver being stopped gets its answer even while another
// thread holds that lock.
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

void NewVideoInstance::VideoPath(VideoFrame* frame, const void* source) {
  // Tested before lock_, so a frame the gate holds back does not wait for the one in progress.
  if (!pipeline_.PassGate(GetTickCount())) {
    return;
  }
  LockGuard guard(lock_);
  // In desktop mode a frame with a source is dropped. The state is read after the lock is gained,
  // since StopPreview may have changed it during the wait.
  if (frame == nullptr || (desktopMode_ != 0 && source != nullptr) || state_ == State_StopPreview) {
    return;
  }
  // The send queue measures the link on its own thread; the panel shows it.
  AlphaGUI::GUIAlphaFactory::Instance().SetNetworkLevel(queue_.NetworkLevel());
  pipeline_.ProcessVideo(*frame, state_, videoDriver_.get());
}

void NewVideoInstance::AudioPath(const AudioBlock* block) {
  LockGuard guard(lock_);
  pipeline_.ProcessAudio(block, state_);
}

// Checks the window and the state, copies a chosen format into the running one, starts the preview
// and the capture, and sets State_Preview near the end, so a failure on the way leaves the preview
// stopped. Calling it during a preview returns 0 and changes nothing.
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
  if (state_ != State_StopPreview) {
    // Publishing: what follows would change the running broadcast, and
    // forgetting that it was asked for would leave it unstoppable.
    DebugLog("vc: StartPreview: State is State_StopPreview");
    return kErrorBadArgument;
  }
  publishRequested_ = 0;
  // Cleared before a driver starts, or its first frame would be answered with the stop flag.
  videoStopEvent_.Reset();
  audioStopEvent_.Reset();

  LockGuard guard(lock_);
  // The frame path reads the format and the quality under the lock.
  StreamFormat& stream = settings_->streamFormat;
  if (settings_->videoFormatChosen) {
    const StreamFormat& chosen = settings_->chosenFormat;
    settings_->videoFormat.width = static_cast<uint16_t>(chosen.width);
    settings_->videoFormat.height = static_cast<uint16_t>(chosen.height);
    settings_->videoFormat.frameRate = static_cast<uint16_t>(chosen.frameRate);
    stream.width = chosen.width;
    stream.height = chosen.height;
    // For a format other than the default, the gate interval below comes from this: 30 a second
    // gives 500 / 30 = 16 ms, well under the 33 ms between frames.
    stream.frameRate = chosen.frameRate;
  }
  // Done before the encoder is opened, so it starts at the requested level and the first frame
  // sent has no change pending.
  ApplyQualityLevel(&settings_->quality, pipeline_.RequestedQualityLevel(), queue_.Statistics(), stream.width,
                    stream.height, stream.frameRate);
  // The gate passes the first frame that comes more than its interval
  // after the one before: a chosen rate above 16 a second never leaves a
  // gap of 60 ms, so its gate is half its frame interval.
  pipeline_.RestartGate(stream.IsDefaultVideo() ? kFrameGateMs
                                                : std::min<uint32_t>(kFrameGateMs, 500 / stream.frameRate));
  pipeline_.overlay().AnchorToPictureSize(stream.width, stream.height);
  // The state is checked again under the lock: another StartPreview may have finished while this
  // one waited. The check comes first, so preview_ is not started a second time.
  if (state_ != State_StopPreview || !preview_.Start(settings_->videoFormat, window, area)) {
    DebugLog("vc: StartPreview: State is State_StopPreview");
    return kErrorBadArgument;
  }
  if (desktopMode_ != 0 && IsWindow(regionWindow_)) {
    const int32_t code = CreateVideoCapture(regionWindow_, &region_);
    if (code != 0) {
      state_ = State_StopPreview;
      DebugLog("vc: StartPreview: Create Desktop Capture Faild!");
      return code;
    }
  } else {
    // A region window gone since SwitchToDesktop leaves the camera, whose
    // frames the pipeline drops while desktop mode is set.
    desktopMode_ = 0;
    const Rect empty = {};
    const int32_t code = CreateVideoCapture(0, &empty);
    if (code != 0) {
      DebugLog("vc: StartPreview: Create WebCam Capture Faild!");
      state_ = State_StopPreview;
      return code;
    }
  }
  // Read after CreateVideoCapture, because the header belongs to the encoder just opened there.
  const uint8_t* sequenceHeader = pipeline_.SequenceHeader();
  queue_.SetSequenceHeader(sequenceHeader);
  recorder_.SetSequenceHeader(sequenceHeader);
  state_ = State_Preview;
  preview_.EnableControls(false);
  // lock_ is still held, so frames past the gate wait out this second in VideoPath.
  Sleep(1000);
  DebugLog("vc: StartPreview: is OK!");
  return 0;
}

// Call with lock_ held. Returns 0, or an error code with no video run left in the pipeline, since
// the former one is stopped first. A zero or dead window means the camera.
int32_t NewVideoInstance::CreateVideoCapture(WindowHandle window, const Rect* rect) {
  const CaptureFormat& format = settings_->videoFormat;
  pipeline_.StopVideo();
  // Built in locals first: a step that fails leaves the rest to their
  // destructors.
  try {
    std::unique_ptr<PictureBuffers> buffers = PictureBuffers::Allocate(format);
    if (!buffers) {
      return kErrorNoBuffers;
    }
    const bool camera = window == 0 || !IsWindow(window);
    std::unique_ptr<ICaptureDriver> driver;
    if (camera) {
      driver = std::make_unique<WebCamDriver>();
    } else {
      auto desktop = std::make_unique<DesktopDriver>();
      desktop->SetSteadyPacing(!settings_->streamFormat.IsDefaultVideo());
      driver = std::move(desktop);
    }
    driver->SetNotify(this);
    if (!camera) {
      driver->EnableCaptureCursor(settings_->drawCursor);
      driver->SetCursorBrightness(settings_->cursorHighlight);
    }
    driver->SetFormat(format.width, format.height, format.frameRate);
    if (camera ? !driver->CreateDeviceCapture(settings_->videoDevice)
               : !driver->CreateDesktopCapture(window, rect)) {
      return driver->GetErrorCode();
    }
    auto encoder = std::make_unique<H264EncoderWrapper>();
    if (!encoder->Open(format.width, format.height, settings_->quality.frameRate, settings_->quality)) {
      return 1;
    }
    // The driver's first frames wait for lock_, held here, so they find the
    // pipeline ready.
    if (!driver->Start()) {
      return driver->GetErrorCode();
    }
    // Stored after the driver has started, so a failed attempt does not leave its driver in
    // videoDriver_.
    videoDriver_ = std::move(driver);
    pipeline_.StartVideo(std::move(buffers), std::move(encoder));
    return 0;
  } catch (const std::exception& e) {
    DebugLog("%s", e.what());
    return kErrorNoBuffers;
  }
}

// The driver is moved out under lock_ but stopped without it: its thread may be waiting for lock_
// in VideoPath, and holding the lock while stopping it could deadlock. A second call finds no
// driver and just clears the pipeline.
void NewVideoInstance::DestroyVideoCapture() {
  DebugLog("vc: DestoryVideoCapture()");
  std::shared_ptr<ICaptureDriver> driver;
  {
    LockGuard guard(lock_);
    driver = std::move(videoDriver_);
  }
  if (driver) {
    driver->Stop();
    driver->DestroyCapture();
    driver.reset();
  }
  LockGuard guard(lock_);
  // Freed after the driver has stopped and under lock_, so no frame is using the buffers.
  pipeline_.StopVideo();
  DebugLog("vc: DestoryVideoCapture()...ok");
}

// Refuses new frames, marks the preview stopped, ends a requested broadcast, then tears down
// video, audio and the window in that order. The same steps run when no preview is active, as when
// Cleanup calls it.
void NewVideoInstance::StopPreview() {
  DebugLog("vc: StopPreview()");
  videoStopEvent_.Set();
  audioStopEvent_.Set();
  {
    // The wish and the state change together under publishLock_, so a connect reported at this
    // moment either comes before and is undone or finds publishWanted_ false.
    LockGuard guard(publishLock_);
    publishWanted_ = false;
    state_ = State_StopPreview;
  }
  if (publishRequested_ != 0) {
    // A connect in progress ends now rather than at its deadline.
    queue_.EndPublish();
  }
  Sleep(300);
  DebugLog("vc: StopPreview(): Destory Video Capture");
  DestroyVideoCapture();
  previewThread_.WaitUntilShown();
  DebugLog("vc: StopPreview(): Destory Audio Capture");
  DestroyAudioCapture();
  DebugLog("vc: StopPreview(): Destory Capture OK!");
  {
    LockGuard guard(lock_);
    AlphaGUI::GUIAlphaFactory::Instance().DetachWindow();
    // Desktop capture is forgotten: a later StartPreview uses the camera unless SwitchToDesktop is
    // called again.
    regionWindow_ = 0;
    desktopMode_ = 0;
  }
  AlphaGUI::GUIAlphaFactory::Instance().WaitUntilDetached();
  if (publishRequested_ != 0) {
    DebugLog("vc: StopPreview() Event Notify ");
    // Raised after the teardown and with no lock held, so the host's handler may call back into
    // this object.
    OnNotify(EventPublishEnded, 0, 0, 0);
  }
  publishRequested_ = 0;
  DebugLog("vc: StopPreview() is OK!");
}

bool NewVideoInstance::StartPublish(WindowHandle window, const Rect* rect) {
  DebugLog("StartPublish(hWnd=%d)", static_cast<int>(window));
  bool hadAudio = false;
  {
    LockGuard guard(lock_);
    hadAudio = audioDriver_ != nullptr;
  }
  if (hadAudio) {
    // A second StartPublish would otherwise leave two drivers on the
    // engine's one capturer, and the old one's release pulls it from under
    // the new.
    audioStopEvent_.Set();
    DestroyAudioCapture();
  }
  const bool begun = StartPublishUnderLock(window, rect, hadAudio);
  // Attaching ended the window's watch before: its button event may have
  // been waiting for the lock.
  AlphaGUI::GUIAlphaFactory::Instance().WaitUntilDetached();
  return begun;
}

bool NewVideoInstance::StartPublishUnderLock(WindowHandle window, const Rect* rect, bool broadcasting) {
  LockGuard guard(lock_);
  MediaStatistics& stats = queue_.Statistics();
  stats.bytesSent = 0;
  if (state_ == State_StopPreview) {
    DebugLog("vc: StartPublish(): State is State_StopPreview!");
    return false;
  }
  stats.ResetRecord();
  stats.frameRate = settings_->videoFormat.frameRate;
  stats.width = settings_->videoFormat.width;
  stats.height = settings_->videoFormat.height;
  stats.targetBitRate = settings_->quality.bitRate;
  stats.depth = 24;
  stats.audioSeen = false;
  FillTestReportStart(settings_->server.url, settings_->quality.bitRate, settings_->videoFormat.frameRate);
  if (!broadcasting) {
    // A running broadcast keeps its sound: the server and an open recording
    // were told its format once, at their start.
    settings_->streamFormat.audio = settings_->chosenFormat.audio;
  }
  pipeline_.RestartReports(GetTickCount());
  // Comes before the queue gets its settings, so a failure leaves the preview running and no
  // connect started.
  if (!CreateAudioCapture()) {
    DebugLog("vc: StartPublish(): Create Audio Capture Faild!");
    return false;
  }
  preview_.AttachWindow(window, rect != nullptr ? *rect : Rect{});
  AlphaGUI::GUIAlphaFactory::Instance().SetDesktopActive(desktopMode_ != 0);
  // Fetched again, as a source switch or a level change since StartPreview may have replaced the
  // encoder.
  queue_.SetSequenceHeader(pipeline_.SequenceHeader());
  queue_.SetServer(settings_->server);
  queue_.SetProxy(settings_->proxy);
  queue_.SetStreamFormat(settings_->streamFormat);
  DebugLog("vc: StartPublish(): Is OK!");
  publishRequested_ = 1;
  {
    LockGuard publishGuard(publishLock_);
    // Set before BeginPublish: the connect event may come from the queue's thread at once, and
    // OnNotify does not act on it without this. State_Publish is set there, not here.
    publishWanted_ = true;
  }
  return queue_.BeginPublish();
}

// Opens the device, then the encoder, then starts the driver, so the first block finds the
// pipeline ready. A failed start closes the encoder again, and audioDriver_ is stored after a
// successful one.
bool NewVideoInstance::CreateAudioCapture() {
  const AudioFormatSetting& format = settings_->audioFormat;
  try {
    auto driver = std::make_unique<AudioInDriver>();
    driver->SetNotify(this);
    driver->SetFormat(format.channels, format.bitsPerSample, static_cast<int32_t>(format.sampleRate));
    if (!driver->OpenDevice(settings_->audioDevice) || !pipeline_.StartAudio(format)) {
      return false;
    }
    if (!driver->Start()) {
      pipeline_.StopAudio();
      return false;
    }
    audioDriver_ = std::move(driver);
    audioStopEvent_.Reset();
    return true;
  } catch (const std::exception& e) {
    pipeline_.StopAudio();
    DebugLog("%s", e.what());
    return false;
  }
}

// As with video, the driver is stopped without lock_, which AudioPath may be waiting for; the
// encoder is closed once the driver is gone.
void NewVideoInstance::DestroyAudioCapture() {
  DebugLog("vc: DestoryAudioCapture()");
  std::unique_ptr<IACaptureDriver> driver;
  {
    LockGuard guard(lock_);
    driver = std::move(audioDriver_);
  }
  if (driver) {
    driver->Stop();
    driver->Close();
    driver.reset();
  }
  DebugLog("vc: DestoryAudioCapture()...1");
  LockGuard guard(lock_);
  pipeline_.StopAudio();
  DebugLog("vc: DestoryAudioCapture()...2");
  DebugLog("vc: DestoryAudioCapture()...ok");
}

// Ends the sound, the recording and the connection but keeps the video capture, so the state goes
// back to preview.
void NewVideoInstance::StopPublish() {
  DebugLog("StopPublish()");
  if (state_ != State_Publish && publishRequested_ == 0) {
    // Nothing is broadcast: leaving the state as it is keeps the next
    // StartPreview working.
    return;
  }
  audioStopEvent_.Set();
  Sleep(300);
  {
    LockGuard guard(lock_);
    recorder_.Stop();
    settings_->recording = 0;
    AlphaGUI::GUIAlphaFactory::Instance().SetRecording(false);
    // The queue stops first: a connect that ends from here on is closed
    // unreported instead of reporting a broadcast that is being stopped.
    queue_.EndPublish();
    // publishLock_ is taken inside lock_, as in StartPublishUnderLock. Taking them the other way
    // round elsewhere could deadlock.
    LockGuard publishGuard(publishLock_);
    publishWanted_ = false;
    // A StopPreview during the wait above (an event handler stopping the
    // broadcast while the host stops the preview) has the last word.
    if (state_ != State_StopPreview) {
      state_ = State_Preview;
    }
  }
  DebugLog("vc: StopPublish(): Destory Audio Capture");
  DestroyAudioCapture();
  LockGuard guard(lock_);
  preview_.EnableControls(false);
  DebugLog("vc: StopPublish(): Destory Audio Capture OK");
  FillTestReportStop(queue_.Statistics().Record());
  DebugLog("vc: StopPublish(): is OK!");
}

bool NewVideoInstance::StartRecord(const char16_t* path) {
  DebugLog("vc: StartRecord()");
  LockGuard guard(lock_);
  // Recording needs the preview's encoder. The pipeline writes to the recorder outside
  // State_Preview, so a recording begun in a preview gets its first frame when a broadcast
  // connects.
  if (state_ == State_StopPreview) {
    return false;
  }
  // Cleared first, so a refused path or a failed start leaves recording off.
  settings_->recording = 0;
  AlphaGUI::GUIAlphaFactory& controls = AlphaGUI::GUIAlphaFactory::Instance();
  if (path == nullptr || Utf16Length(path, kRecordPathUnits) >= kRecordPathUnits) {
    controls.SetRecording(false);
    return false;
  }
  CopyUtf16(settings_->recordPath, kRecordPathUnits, path);
  const CaptureFormat& video = settings_->videoFormat;
  const RecordVideoFormat videoFormat = {video.frameRate, video.width, video.height};
  if (!recorder_.Start(settings_->recordPath, videoFormat, RecordedAudioFormat())) {
    controls.SetRecording(false);
    return false;
  }
  recorder_.SetSequenceHeader(pipeline_.SequenceHeader());
  // A file joining a running encoder begins at a key frame; without asking
  // for one, its video would wait up to a whole group for it.
  pipeline_.RequestKeyFrame();
  // Set once the recorder is open and has its header, as this flag is what makes the pipeline
  // write to it.
  settings_->recording = 1;
  controls.SetRecording(true);
  DebugLog("vc: StartRecord() is OK!");
  return true;
}

// The flag goes first so the pipeline stops writing; the recorder is stopped after a pause in
// which lock_ is free.
void NewVideoInstance::StopRecord() {
  {
    LockGuard guard(lock_);
    settings_->recording = 0;
  }
  Sleep(100);
  LockGuard guard(lock_);
  recorder_.Stop();
  AlphaGUI::GUIAlphaFactory::Instance().SetRecording(false);
}

// Without a preview it just stores the choice for the next StartPreview; during one it replaces
// the running capture. Going to the desktop needs a live window.
bool NewVideoInstance::SwitchToDesktop(bool toDesktop, WindowHandle window, const Rect* rect) {
  DebugLog("vc: SwitchToDesktop()");
  const bool isWindow = IsWindow(window);
  if (!isWindow && toDesktop) {
    return false;
  }
  const Rect area = rect != nullptr ? *rect : Rect{};
  if (state_ == State_StopPreview) {
    LockGuard guard(lock_);
    // Back to the camera must not leave desktop mode set: the pipeline
    // would drop every camera frame of the next preview.
    desktopMode_ = toDesktop ? 1 : 0;
    regionWindow_ = window;
    region_ = area;
    AlphaGUI::GUIAlphaFactory::Instance().SetDesktopActive(true);
    return true;
  }
  videoStopEvent_.Set();
  audioStopEvent_.Set();
  Sleep(100);
  DestroyVideoCapture();
  LockGuard guard(lock_);
  // A live window gives desktop capture, anything else the camera. If this fails, the camera is
  // tried so the preview need not end.
  const int32_t code = CreateVideoCapture(isWindow ? window : 0, &area);
  if (code != 0) {
    const Rect empty = {};
    if (CreateVideoCapture(0, &empty) != 0) {
      return false;
    }
    // The camera taken instead delivers: the preview goes on.
    videoStopEvent_.Reset();
    audioStopEvent_.Reset();
    return true;
  }
  // CreateVideoCapture opened a new encoder, so the header the queue was given before belongs to
  // one that is gone.
  queue_.SetSequenceHeader(pipeline_.SequenceHeader());
  videoStopEvent_.Reset();
  audioStopEvent_.Reset();
  regionWindow_ = window;
  region_ = area;
  desktopMode_ = window != 0 ? 1 : 0;
  AlphaGUI::GUIAlphaFactory::Instance().SetDesktopActive(desktopMode_ != 0);
  return true;
}
