// SPDX-License-Identifier: GPL-2.0-or-later
#include "capture/web_cam_driver.h"

#include <chrono>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "capture/camera_settings_model.h"
#include "capture/media_type_table.h"
#include "capture/sample_thinning.h"
#include "capture/video_device_list.h"
#include "imaging/format_codes.h"
#include "runtime/debug_log.h"
#include "runtime/tick_count.h"
#include "runtime/utf16.h"

namespace {

constexpr uint16_t kCameraRate = 15;
constexpr uint16_t kMaxReadBackRate = 30;
constexpr int64_t kFrameTimeUnitsPerSecond = 10000000;  // 100 ns units
constexpr int kEventPollMs = 30;
constexpr int kStopSettleMs = 50;
constexpr uint32_t kSettingsCloseWaitMs = 1000;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint16_t ClampTargetRate(int32_t rate) {
  if (rate <= 0) {
    return 10;
  }
  return rate > 15 ? 15 : static_cast<uint16_t>(rate);
}

// Bytes of a whole frame of the uncompressed layouts, 0 for the others.
int64_t FrameBytes(int32_t format, int64_t pixels) {
  switch (format) {
    case kFormatRGB24:
      return pixels * 3;
    case kFormatRGB32:
      return pixels * 4;
    case kFormatYUY2:
    case kFormatYUYV:
    case kFormatUYVY:
    case kFormatRGB555:
    case kFormatRGB565:
      return pixels * 2;
    case kFormatI420:
    case kFormatYV12:
      return pixels * 3 / 2;
    default:
      return 0;
  }
}

// The converter takes these RGB layouts bottom row first, as cameras of
// other systems send them; V4L2 sends the top row first.
bool ArrivesTopDownButConvertsBottomUp(int32_t format) {
  return format == kFormatRGB32 || format == kFormatRGB555 || format == kFormatRGB565;
}

void ReverseRowOrder(uint8_t* pixels, size_t rowBytes, int height, std::vector<uint8_t>& scratch) {
  scratch.resize(rowBytes);
  for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
    uint8_t* upper = pixels + rowBytes * top;
    uint8_t* lower = pixels + rowBytes * bottom;
    std::memcpy(scratch.data(), upper, rowBytes);
    std::memcpy(upper, lower, rowBytes);
    std::memcpy(lower, scratch.data(), rowBytes);
  }
}

}  // namespace

uint16_t WebCamDriver::RateOfInterval(uint32_t numerator, uint32_t denominator) {
  const int64_t frameTime = denominator == 0 ? 0 : kFrameTimeUnitsPerSecond * numerator / denominator;
  return frameTime == 0 ? 1 : static_cast<uint16_t>(kFrameTimeUnitsPerSecond / frameTime);
}

WebCamDriver::WebCamDriver() {
  errorCode_ = kErrorNoCameraFormat;
  settingsClosed_.Set();
}

WebCamDriver::~WebCamDriver() { Teardown(); }

bool WebCamDriver::SetFormat(uint16_t width, uint16_t height, uint16_t frameRate) {
  LockGuard guard(lock_);
  format_.width = width;
  format_.height = height;
  format_.frameRate = frameRate;
  return true;
}

bool WebCamDriver::SetFrameRate(uint16_t frameRate) {
  targetRate_ = ClampTargetRate(frameRate);
  return true;
}

bool WebCamDriver::CreateDeviceCapture(const char16_t* device) {
  if (device == nullptr || device[0] == u'\0') {
    errorCode_ = kErrorBadArgument;
    return false;
  }
  // Longer strings are cut: no camera has a path that long.
  std::memset(deviceName_, 0, sizeof deviceName_);
  CopyUtf16(deviceName_, std::size(deviceName_), device);
  LockGuard guard(lock_);
  Teardown();  // a capture built before, without DestroyCapture
  targetRate_ = ClampTargetRate(format_.frameRate);
  format_.format = 1;
  format_.frameRate = kCameraRate;
  if (!BuildCapture()) {
    Teardown();
    return false;
  }
  measuredRate_ = format_.frameRate;
  return true;
}

bool WebCamDriver::BuildCapture() {
  DebugPrint("%s\n", Utf16ToUtf8(deviceName_, std::size(deviceName_)).c_str());
  CameraInfo camera;
  const int32_t found = FindCaptureDevice(deviceName_, &camera);
  if (found != 0) {
    errorCode_ = found;
    return false;
  }
  cameraName_ = camera.friendlyName;
  device_ = CreateCameraDevice();
  const int32_t opened = device_->Open(camera.node);
  if (opened != 0) {
    errorCode_ = opened == ICameraDevice::kNotStreamable ? kErrorGraphNotConnected : opened;
    return false;
  }
  auto thread = std::make_unique<CDSEventThread>(this);
  if (thread->Start()) {
    eventThread_ = std::move(thread);
  }
  return NegotiateFormat();
}

bool WebCamDriver::NegotiateFormat() {
  const uint16_t rate = format_.frameRate == 0 ? 1 : format_.frameRate;
  CaptureFormat current{};
  if (ExactModePass(rate) && ReadCurrentFormat(&current) && current.width == format_.width &&
      current.height == format_.height && current.frameRate == rate) {
    format_ = current;
    return true;
  }
  SubTypePass(rate);
  if (ReadCurrentFormat(&current) && current.width == format_.width && current.height == format_.height) {
    format_ = current;
    return true;
  }
  return false;
}

bool WebCamDriver::ExactModePass(uint16_t rate) {
  for (const CameraMode& mode : device_->Capabilities()) {
    // V4L2 also lists layouts without a format code (H264, GREY, NV12...):
    // the core cannot convert them, so they are not a match.
    if (LookupMediaType(mode.fourcc) == kFormatUnset || mode.width != format_.width ||
        mode.height != format_.height ||
        RateOfInterval(mode.intervalNumerator, mode.intervalDenominator) != rate) {
      continue;
    }
    if (!TrySetMode(mode, rate)) {
      continue;
    }
    CaptureFormat current{};
    return ReadCurrentFormat(&current) && current.width == format_.width &&
           current.height == format_.height && current.frameRate == rate;
  }
  return false;
}

bool WebCamDriver::SubTypePass(uint16_t rate) {
  const std::vector<CameraMode> modes = device_->Capabilities();
  for (const MediaTypeRow& row : kMediaTypeTable) {
    for (const CameraMode& mode : modes) {
      if (mode.fourcc != row.fourcc || mode.width != format_.width || mode.height != format_.height ||
          !TrySetMode(mode, rate)) {
        continue;
      }
      CaptureFormat current{};
      if (ReadCurrentFormat(&current) && current.width == format_.width && current.height == format_.height) {
        return true;
      }
      break;  // this layout did not hold the size: try the next one
    }
  }
  return false;
}

bool WebCamDriver::TrySetMode(CameraMode mode, uint16_t rate) {
  mode.intervalNumerator = 1;
  mode.intervalDenominator = rate;
  return device_->SetFormat(mode) == 0;
}

bool WebCamDriver::ReadCurrentFormat(CaptureFormat* current) {
  CameraMode mode;
  if (!device_->GetFormat(&mode)) {
    return false;
  }
  // Every frame of a layout without a format code would be refused by the
  // core: such a mode is no usable format.
  const int32_t code = LookupMediaType(mode.fourcc);
  if (code == kFormatUnset) {
    return false;
  }
  // An unnamed interval reads as the shortest frame time, so at the cap.
  const uint16_t rate = mode.intervalDenominator == 0
                            ? kMaxReadBackRate
                            : RateOfInterval(mode.intervalNumerator, mode.intervalDenominator);
  current->format = code;
  current->frameRate = rate > kMaxReadBackRate ? kMaxReadBackRate : rate;
  current->width = static_cast<uint16_t>(mode.width);
  current->height = static_cast<uint16_t>(mode.height);
  return true;
}

bool WebCamDriver::Start() {
  LockGuard guard(lock_);
  ignoreSamples_ = 0;
  if (!device_) {
    errorCode_ = kErrorBadArgument;
    return false;
  }
  const int32_t result = device_->StartStreaming(this);
  if (result != 0) {
    errorCode_ = result;
    return false;
  }
  return true;
}

bool WebCamDriver::Stop() {
  ignoreSamples_ = 1;
  SleepMs(kStopSettleMs);  // lets a sample already on its way finish
  LockGuard guard(lock_);
  if (!device_) {
    errorCode_ = kErrorBadArgument;
    return false;
  }
  device_->StopStreaming();
  return true;
}

bool WebCamDriver::Pause() {
  LockGuard guard(lock_);
  if (!device_) {
    return false;
  }
  return device_->PauseStreaming();
}

void WebCamDriver::DestroyCapture() { Teardown(); }

void WebCamDriver::Teardown() {
  LockGuard guard(lock_);
  if (eventThread_) {
    eventThread_->RequestStop();
    eventThread_->WaitAndClose();
    eventThread_.reset();
  }
  {
    LockGuard settingsGuard(settingsLock_);
    if (settingsWindow_ != nullptr) {
      settingsWindow_->Close();
    }
  }
  // The window's loop sees the close within its idle wait; however long
  // it takes, the camera must outlive the window.
  while (!settingsClosed_.Wait(kSettingsCloseWaitMs)) {
  }
  device_.reset();
}

bool WebCamDriver::ShowPropertyPages(WindowHandle parent, int32_t x, int32_t y) {
  SettingsWindowCloser closer;
  std::optional<CameraSettingsModel> settings;
  {
    LockGuard guard(lock_);
    if (!device_) {
      return false;
    }
    settings.emplace(*device_);
    LockGuard settingsGuard(settingsLock_);
    // One window at a time: Teardown closes the one it knows of.
    if (settings->Empty() || settingsWindow_ != nullptr) {
      return false;
    }
    settingsWindow_ = &closer;
    settingsClosed_.Reset();
  }
  const bool shown = RunModalSettingsWindow(parent, x, y, cameraName_, *settings, closer);
  settings.reset();
  {
    LockGuard settingsGuard(settingsLock_);
    settingsWindow_ = nullptr;
  }
  // The last touch of this driver: Teardown may delete it from here on.
  settingsClosed_.Set();
  return shown;
}

bool WebCamDriver::HoldsWholeFrame(int32_t used, int32_t capacity) const {
  const int64_t pixels = static_cast<int64_t>(format_.width) * format_.height;
  // The converters read a whole frame of an uncompressed layout whatever
  // the camera filled: a short one must not reach them.
  return capacity >= pixels && used >= FrameBytes(format_.format, pixels);
}

void WebCamDriver::OnCameraSample(uint8_t* data, int32_t size, int32_t capacity) {
  if (ignoreSamples_ != 0) {
    return;
  }
  SampleThinning& thinning = ModuleSampleThinning();
  const uint32_t now = GetTickCount();
  int32_t measured = measuredRate_;
  thinning.Measure(now, &measured);
  measuredRate_ = measured;
  int32_t mode = 0;
  const bool keep = thinning.Keep(now, targetRate_, format_.frameRate, measured, &mode);
  thinMode_ = mode;
  if (!keep || data == nullptr || !HoldsWholeFrame(size, capacity)) {
    return;
  }
  if (notify_ == nullptr || ignoreSamples_ != 0) {
    return;
  }
  frame_.frameRate = format_.frameRate;
  frame_.width = format_.width;
  frame_.height = format_.height;
  frame_.data = data;
  frame_.length = size;
  switch (format_.format) {
    case kFormatI420:
      frame_.format = kFormatYV12;
      break;
    case kFormatYV12:
      frame_.format = kFormatI420;
      break;
    case kFormatMJPG: {
      const size_t needed = static_cast<size_t>(format_.width) * format_.height * 3 + 4096;
      if (jpegBuffer_.size() < needed) {
        try {
          jpegBuffer_.assign(needed, 0);
        } catch (const std::bad_alloc& e) {
          DebugLog("%s", e.what());
          return;
        }
      }
      int32_t decodedLength = 0;
      int32_t width = format_.width;
      int32_t height = format_.height;
      // A frame that does not decode goes out empty, and the core drops it;
      // so does one of another shape, which the frame's size would scramble.
      const bool decoded = decoder_.Decode(data, size, jpegBuffer_.data(), &decodedLength, &width, &height);
      frame_.data = jpegBuffer_.data();
      frame_.length = decoded && width == format_.width && height == format_.height ? decodedLength : 0;
      frame_.format = kFormatRGB24;
      break;
    }
    default:
      // 24-bit rows need no turning: V4L2 sends the top row first.
      frame_.format = format_.format;
      if (ArrivesTopDownButConvertsBottomUp(format_.format)) {
        ReverseRowOrder(data, static_cast<size_t>(FrameBytes(format_.format, format_.width)), format_.height,
                        rowScratch_);
      }
      break;
  }
  uint8_t stop = 0;
  notify_->OnStreamData(1, deviceName_, &frame_, 0, &stop);
}

void WebCamDriver::PollGraphEvents(const CDSEventThread& thread) {
  if (!device_) {
    return;
  }
  bool failed = false;
  CameraEvent event;
  while (!thread.StopRequested() && device_->GetEvent(&event)) {
    failed = true;
    if (event == CameraEvent::kDeviceLost) {
      break;
    }
  }
  if (failed && notify_ != nullptr) {
    notify_->OnNotify(2, 0, 0, 0);
  }
}

WebCamDriver::CDSEventThread::~CDSEventThread() {
  RequestStop();
  WaitAndClose();
}

void WebCamDriver::CDSEventThread::Run() {
  while (!StopRequested()) {
    if (owner_ != nullptr) {
      owner_->PollGraphEvents(*this);
    }
    SleepMs(kEventPollMs);
  }
}
