// SPDX-License-Identifier: GPL-2.0-or-later
#include "capture/desktop_driver.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <new>

#include "capture/cursor_painter.h"
#include "capture/screen_pixel.h"
#include "kavo/events.h"
#include "runtime/debug_log.h"
#include "runtime/resources.h"
#include "runtime/tick_count.h"

namespace {

// Runs a capture thread that grabs the region, paints the cursor into the grab, scales it into
// pixelBuffer_ and hands the frame to notify_. Host calls only store settings: the target window
// is recorded by CreateDesktopCapture before Start, and an output size is taken up at the next
// InitCapture, while frame rate, cursor and pause act on the running loop. After a failed grab the
// loop releases the display and opens it again, unless the source has ended. lock_ covers each
// grab but not the callback or the sleeps, so host calls can get in between frames.
constexpr int32_t kFirstHighlightResource = 147;
constexpr int32_t kPausedSleepMs = 20;
constexpr int32_t kRecoverySleepMs = 50;
constexpr int32_t kBufferSlack = 4096;
constexpr uint16_t kSteadyMaxFrameRate = 60;

// A side of the region, or 0 when it is empty, inverted or beyond int32.
int32_t Extent(int32_t from, int32_t to) {
  // Widened before subtracting, since two int32 edges can lie further apart than int32 holds.
  // Edges 100 and 740 give 640.
  const int64_t extent = int64_t{to} - from;
  return extent > 0 && extent <= INT32_MAX ? int32_t(extent) : 0;
}

// Saturates rather than wraps, so a position far off one side cannot reappear on the other.
int32_t ClampToInt32(int64_t value) { return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); }

}  // namespace

DesktopDriver::DesktopDriver() : DesktopDriver(CreateScreenSourceDisplay()) {}

DesktopDriver::DesktopDriver(std::unique_ptr<IDesktopDisplay> display) : display_(std::move(display)) {}

DesktopDriver::~DesktopDriver() {
  // The loop uses the members below; it must be gone before they are.
  RequestStop();
  WaitAndClose();
  LockGuard guard(lock_);
  Release();
}

// Only checks and records the target; the screen is opened later, by InitCapture. A null region is
// stored as an empty one, whose sides measure 0, and InitCapture then fails.
bool DesktopDriver::CreateDesktopCapture(WindowHandle window, const Rect* region) {
  LockGuard guard(lock_);
  // Every copy is taken from the desktop (the root window); a null window
  // measures the region from the desktop's corner.
  targetWindow_ = window != 0 ? window : display_->Windows().DesktopWindow();
  region_ = region ? *region : Rect{0, 0, 0, 0};
  if (!display_->Windows().IsWindow(targetWindow_)) {
    errorCode_ = kErrorNotAWindow;
    DebugLog("Create Desktop Capture Failed! Invalid Wnd=%d,left=%d,top=%d,right=%d,bottom=%d",
             static_cast<int>(window), region_.left, region_.top, region_.right, region_.bottom);
    return false;
  }
  if (!display_->Prepare()) {
    errorCode_ = display_->LastError();
    DebugLog("InitCapture: CreateCompatibleDC() Failed! Error:%d", errorCode_.load());
    return false;
  }
  return true;
}

void DesktopDriver::DestroyCapture() {
  RequestStop();
  // Waits without lock_: the thread takes that lock to grab and to release, so holding it here
  // could block both for good.
  WaitAndClose();
}

bool DesktopDriver::SetFormat(uint16_t width, uint16_t height, uint16_t frameRate) {
  LockGuard guard(lock_);
  format_.width = width;
  format_.height = height;
  // Stored as given, even 0, so the code that turns the rate into a wait has to cope with 0
  // itself.
  std::atomic_ref<uint16_t>(format_.frameRate) = frameRate;
  return true;
}

bool DesktopDriver::SetSize(uint16_t width, uint16_t height) {
  LockGuard guard(lock_);
  format_.width = width;
  format_.height = height;
  return true;
}

bool DesktopDriver::SetFrameRate(uint16_t frameRate) {
  // Read by the capture thread without the lock.
  const uint16_t highest = steadyPacing_ ? kSteadyMaxFrameRate : 30;
  // With steady pacing off, 50 is stored as 30; with it on, 50 stays. The limit is the one in
  // force at this call: switching the pacing later does not adjust a stored rate.
  std::atomic_ref<uint16_t>(format_.frameRate) = frameRate == 0 ? 1 : std::min(frameRate, highest);
  return true;
}

// A negative value turns the disc off and the real cursor is drawn again. The old disc is dropped
// first, so a failed load cannot leave it showing.
void DesktopDriver::SetCursorBrightness(int32_t value) {
  LockGuard guard(cursorLock_);
  highlightSetting_ = value;
  highlightIcon_ = {};
  highlightLoaded_ = false;
  if (value >= 0) {
    LoadHighlight();
  }
}

// The caller holds cursorLock_ and has checked that the setting is not negative. If the resource
// is missing or does not decode, highlightLoaded_ stays false and DrawCursor paints the ordinary
// cursor.
void DesktopDriver::LoadHighlight() {
  // Discs of 16, 24, 32, 48 and 64 pixels, each drawn at its own size.
  const int32_t n = std::clamp(highlightSetting_ / 20, 0, 4);
  ResourceBytes png;
  RgbaImage icon;
  if (FindResource(kFirstHighlightResource + n, &png) && DecodePng(png.data, png.size, &icon)) {
    highlightIcon_ = std::move(icon);
    highlightLoaded_ = true;
  }
}

bool DesktopDriver::Start() {
  if (paused_) {
    // Pause leaves the thread running, so clearing the flag is enough to resume.
    paused_ = 0;
    return true;
  }
  return CThread::Start();
}

bool DesktopDriver::Stop() {
  // Cleared so that the next Start launches a thread instead of merely lifting a pause.
  paused_ = 0;
  RequestStop();
  WaitAndClose();
  return true;
}

bool DesktopDriver::Pause() {
  paused_ = 1;
  return true;
}

// For the fixed pacing: 10 frames per second give 1000 / 10 - 5 = 95 ms, and 30 or more give 35.
// Zero is answered first because the division cannot take it.
int32_t DesktopDriver::FrameIntervalMs(uint16_t frameRate) {
  if (frameRate == 0) {
    return 60;
  }
  if (frameRate >= 30) {
    return 35;
  }
  return 1000 / frameRate - 5;
}

bool DesktopDriver::OnInit() {
  nextFrame_ = clockBase_ = std::chrono::steady_clock::now();
  clockBaseTick_ = GetTickCount();
  if (InitCapture()) {
    return true;
  }
  // InitCapture can fail with the display already open, so it is released here.
  LockGuard guard(lock_);
  Release();
  return false;
}

void DesktopDriver::OnExit() {
  LockGuard guard(lock_);
  Release();
}

void DesktopDriver::Run() {
  while (!StopRequested()) {
    if (paused_) {
      SleepUnlessStopped(kPausedSleepMs);
      continue;
    }
    VideoFrame frame;
    const bool captured = CaptureDesktop(&frame);
    if (steadyPacing_) {
      // Stamped with its start on the steady grid: evenly spaced.
      const auto sinceBase = std::chrono::duration_cast<std::chrono::milliseconds>(nextFrame_ - clockBase_);
      frame.stamped = true;
      // With a base tick of 5000, a frame due 80 ms after the base is stamped 5080, however late
      // its grab ran. The unsigned sum wraps.
      frame.captureTick = clockBaseTick_ + static_cast<uint32_t>(sinceBase.count());
    }
    if (captured && notify_) {
      uint8_t stop = 0;
      notify_->OnStreamData(1, nullptr, &frame, 0, &stop);
      if (stop != 0) {
        return;
      }
    }
    if (captured && steadyPacing_) {
      SleepUntilNextFrame();
    } else if (captured) {
      SleepUnlessStopped(FrameIntervalMs(std::atomic_ref<uint16_t>(format_.frameRate)));
    } else if (SourceEnded()) {
      // Reopening would ask the user again: tell the core the device is
      // lost, as a camera does, and end here.
      if (notify_) {
        notify_->OnNotify(EventVideoDeviceLost, 0, 0, 0);
      }
      return;
    } else {
      {
        // The inner block frees lock_ before the sleep, so host calls need not wait it out.
        LockGuard guard(lock_);
        Release();
      }
      SleepUnlessStopped(kRecoverySleepMs);
      // The result can be ignored: after a failure ready_ is still false, the next CaptureDesktop
      // fails and the loop comes back here.
      InitCapture();
    }
  }
}

// One timed wait per frame, cut short by a stop request: waking up every
// few milliseconds to look at the flag cost a tenth of a full-size frame.
void DesktopDriver::SleepUnlessStopped(int32_t ms) {
  std::unique_lock<std::mutex> lock(sleepMutex_);
  stopWake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return StopRequested(); });
}

void DesktopDriver::SleepUntilNextFrame() {
  using Clock = std::chrono::steady_clock;
  const uint16_t rate = std::max<uint16_t>(std::atomic_ref<uint16_t>(format_.frameRate), 1);
  const auto interval =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
  const Clock::time_point now = Clock::now();
  nextFrame_ += interval;
  // At 25 frames per second the interval is 40 ms. A frame due at 1000 and done at 1070 is
  // followed at once by the one due at 1040, keeping the grid; done at 1090, it is past 1080, so
  // the grid restarts at 1090.
  if (nextFrame_ + interval < now) {
    nextFrame_ = now;  // too far behind to catch up: start again from here
  }
  std::unique_lock<std::mutex> lock(sleepMutex_);
  stopWake_.wait_until(lock, nextFrame_, [this] { return StopRequested(); });
}

bool DesktopDriver::SourceEnded() {
  LockGuard guard(lock_);
  return display_->SourceEnded();
}

// Under the sleep mutex: a loop between its look at the flag and its wait
// would otherwise miss the wake-up.
void DesktopDriver::OnStopRequested() {
  std::lock_guard<std::mutex> guard(sleepMutex_);
  stopWake_.notify_all();
}

bool DesktopDriver::InitCapture() {
  LockGuard guard(lock_);
  if (!display_->Open()) {
    errorCode_ = display_->LastError();
    DebugLog("InitCapture: CreateCompatibleDC() Failed! Error:%d", errorCode_.load());
    return false;
  }
  const int32_t probed = display_->Screen().ProbeScreenFormat();
  // An unset answer keeps the earlier code; CaptureDesktop checks it before any pixel is touched.
  if (probed != kFormatUnset) {
    format_.format = probed;
  }
  regionWidth_ = Extent(region_.left, region_.right);
  regionHeight_ = Extent(region_.top, region_.bottom);
  if (!display_->Screen().PrepareRegion(regionWidth_, regionHeight_)) {
    errorCode_ = display_->LastError();
    DebugLog("InitCapture: CreateCompatibleBitmap() Dst Failed! Error:%d", errorCode_.load());
    Release();
    return false;
  }
  const int32_t outputWidth = format_.width;
  const int32_t outputHeight = format_.height;
  if (!scaler_.Configure(regionWidth_, regionHeight_, outputWidth, outputHeight)) {
    errorCode_ = outputWidth == 0 || outputHeight == 0 ? EINVAL : ENOMEM;
    DebugLog("InitCapture: CreateCompatibleBitmap() Mem Failed! Error:%d", errorCode_.load());
    Release();
    return false;
  }
  {
    LockGuard cursorGuard(cursorLock_);
    // Release drops the disc, so it is loaded again from the remembered setting.
    if (highlightSetting_ >= 0 && !highlightLoaded_) {
      LoadHighlight();
    }
  }
  // 640 x 480 needs 1,228,800 + 4096 = 1,232,896 bytes. Computed in 64 bits, as two 16-bit sides
  // can exceed int32.
  const int64_t needed = int64_t{outputWidth} * outputHeight * 4 + kBufferSlack;
  // The buffer only grows; a smaller output reuses it.
  if (needed > bufferSize_) {
    try {
      if (needed > INT32_MAX) {
        throw std::bad_alloc();
      }
      pixelBuffer_.reset(new uint8_t[needed]());
      // Set after the allocation, so a throw leaves the old buffer and its size matching.
      bufferSize_ = int32_t(needed);
    } catch (const std::bad_alloc& e) {
      DebugPrint("%s\n", e.what());
      errorCode_ = kErrorNoBuffers;
      return false;
    }
  }
  ready_ = true;
  return true;
}

// The caller holds lock_. The pixel buffer is kept for the next InitCapture.
void DesktopDriver::Release() {
  display_->Release();
  ready_ = false;
  LockGuard cursorGuard(cursorLock_);
  highlightIcon_ = {};
  highlightLoaded_ = false;
}

bool DesktopDriver::CaptureDesktop(VideoFrame* frame) {
  LockGuard guard(lock_);
  if (!ready_) {
    return false;
  }
  Rect window;
  ScreenPixels pixels;
  // The window is measured for every frame, so the region follows it when it moves.
  if (!display_->Windows().GetWindowRect(targetWindow_, &window) ||
      !display_->Screen().Grab(ClampToInt32(int64_t{window.left} + region_.left),
                               ClampToInt32(int64_t{window.top} + region_.top), &pixels)) {
    errorCode_ = display_->LastError();
    DebugLog("CaptureDesktop: Bitblt() Failed! Error:%d", errorCode_.load());
    return false;
  }
  if (!IsScreenFormat(format_.format)) {
    DebugLog("CaptureDesktop: Error Format! format:%d", format_.format);
    errorCode_ = kErrorScreenFormat;
    return false;
  }
  if (drawCursor_) {
    DrawCursor(pixels);
  }
  // The output size the buffer and the scaler were made for: a size set
  // since then waits for the next InitCapture.
  const int32_t width = scaler_.outputWidth();
  const int32_t height = scaler_.outputHeight();
  scaler_.Scale(pixels, format_.format, pixelBuffer_.get(), width > kMaxFlipWidth);
  frame->format = kFormatRGB24;
  frame->frameRate = std::atomic_ref<uint16_t>(format_.frameRate);
  frame->width = static_cast<uint16_t>(width);
  frame->height = static_cast<uint16_t>(height);
  frame->data = pixelBuffer_.get();
  // Cannot overflow: InitCapture refuses sizes whose four bytes per pixel exceed int32.
  frame->length = width * height * 3;
  frame->capacity = bufferSize_;
  frame->reserved = 0;
  // Addresses of the members themselves, so the receiver reaches the driver's own buffer and size,
  // not copies.
  frame->buffer = &pixelBuffer_;
  frame->bufferCapacity = &bufferSize_;
  return true;
}

// Returning early only leaves the cursor out; the frame is still delivered.
void DesktopDriver::DrawCursor(ScreenPixels& pixels) {
  LockGuard cursorGuard(cursorLock_);
  CursorImage cursor;
  if (!display_->Screen().ReadCursor(&cursor)) {
    return;
  }
  int32_t x = cursor.x;
  int32_t y = cursor.y;
  if (!display_->Windows().ScreenToClient(targetWindow_, &x, &y)) {
    return;
  }
  // A cursor at x 300 with hotspot 4 and region left 100 lands at 196; at x 50 it lands at -54,
  // and the painter cuts off what lies outside.
  const int32_t left = ClampToInt32(int64_t{x} - cursor.xhot - region_.left);
  const int32_t top = ClampToInt32(int64_t{y} - cursor.yhot - region_.top);
  if (highlightSetting_ >= 0 && highlightLoaded_) {
    // The disc's top-left corner sits where the cursor image's would.
    PaintRgba(pixels, format_.format, highlightIcon_.pixels.data(), highlightIcon_.width,
              highlightIcon_.height, left, top);
  } else {
    PaintPremultipliedArgb(pixels, format_.format, cursor.argb, cursor.width, cursor.height, left, top);
  }
}
