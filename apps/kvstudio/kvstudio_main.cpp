// SPDX-License-Identifier: GPL-2.0-or-later
// kvstudio: the reference host. It opens a preview window, drives the
// module through IKVideoCoreBase only, and reacts to its events the way a
// chat client would.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kvstudio_options.h"
#include "module_loader.h"
#include "platform/screen_source.h"
#include "utf_text.h"

namespace {

// Turns the command-line options into settings on a video core, then runs one loop until a time
// limit, a window close, an event or the last failed retry ends it. OnNotify stores events under a
// mutex and wakes the loop through a pipe; Loop takes them in batches and hands them to Handle on
// the main thread. Teardown order matters: Studio::Stop, Cleanup, SetNotify(nullptr), then
// FreeCore, so that the queue outlives its registration. The exit status is 0 for a normal end, 1
// for a failed start and 2 for unusable options or a connection given up.
struct Event {
  int32_t type;
  int32_t a;
  intptr_t b;
};

// Events arrive on the module's threads; the main loop handles them. A
// byte in the wake pipe ends the loop's wait, so that it sleeps until there
// is something to do instead of looking every few milliseconds.
class EventQueue : public IKVideoCoreNotify {
 public:
  EventQueue() {
    // Non-blocking on both ends: Take reads until the pipe is empty and must not hang there, and
    // OnNotify must not stall a module thread. On failure both ends stay -1 and Loop falls back to
    // a timed wait.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
      wake_[0] = wake_[1] = -1;
    }
  }
  ~EventQueue() {
    for (int fd : wake_) {
      if (fd >= 0) {
        close(fd);
      }
    }
  }
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  void OnNotify(int32_t type, int32_t a, intptr_t b, intptr_t) override {
    // The same lock covers the queue and the pipe, here and in Take, so a byte in the pipe and a
    // non-empty queue go together.
    std::lock_guard<std::mutex> guard(mutex_);
    if (type == EventStatistics && stats_) {
      PrintStatistics(*reinterpret_cast<const VideoStatistics*>(b));
    }
    events_.push_back({type, a, b});
    // Only the step from empty to one event writes a byte. Ten events before the next Take leave
    // one byte in the pipe, not ten, so the pipe cannot fill up under a burst.
    if (events_.size() == 1 && wake_[1] >= 0) {
      const char byte = 1;
      (void)!write(wake_[1], &byte, 1);
    }
  }
  void OnReserved1(intptr_t) override {}
  void OnReserved2(intptr_t) override {}

  // main sets this before SetNotify registers the queue; the flag is written without the lock.
  void PrintStatisticsLines(bool on) { stats_ = on; }
  // Readable while events wait; -1 when the pipe could not be made.
  int WakeDescriptor() const { return wake_[0]; }
  // Empties the pipe and the queue in one locked step. The events are returned as a copy, so the
  // caller handles them with the mutex free and a module thread can queue more meanwhile.
  std::vector<Event> Take() {
    std::lock_guard<std::mutex> guard(mutex_);
    char drained[64];
    while (wake_[0] >= 0 && read(wake_[0], drained, sizeof drained) > 0) {
    }
    std::vector<Event> taken(events_.begin(), events_.end());
    events_.clear();
    return taken;
  }

 private:
  // Printed while the pipeline holds the record steady for this call.
  static void PrintStatistics(const VideoStatistics& s) {
    printf(
        "stats: input %d fps, video %d kbit/s, audio %d kbit/s, send %d kbit/s, frames %d, audio blocks %d, "
        "sent %d/%d, refused %d, purged %d, %dx%d at %d fps, target %d kbit/s\n",
        s.inputFrameRate, s.videoRate, s.audioRate, s.sendRate, s.videoFrames, s.audioFrames, s.videoSent,
        s.audioSent, s.videoRefused, s.videoPurged, s.width, s.height, s.frameRate, s.targetBitRate);
    // Without the flush, lines would sit in the buffer when stdout is a pipe or a file.
    fflush(stdout);
  }

  std::mutex mutex_;
  std::deque<Event> events_;
  bool stats_ = false;
  // Read end first, write end second, as pipe2 fills them.
  int wake_[2] = {-1, -1};
};

// -1 (no limit) for the time point max().
int PollTimeoutUntil(std::chrono::steady_clock::time_point when) {
  if (when == std::chrono::steady_clock::time_point::max()) {
    return -1;
  }
  // Rounded up, so that poll does not return just short of the deadline and make the loop spin:
  // 0.4 ms left gives 1, not 0.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now());
  // A deadline already past gives 0, which makes poll return at once. A wait above 60000 ms is cut
  // to that; the loop then finds nothing due and waits again.
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 60000));
}

// Reads two hex digits per byte, so byte 15 comes from characters 30 and 31. The text must be 32
// digits long, since the offsets are not checked against its length. On false, the bytes before
// the bad pair have already been stored.
bool ParseDeviceId(const std::string& hex, uint8_t id[16]) {
  for (int i = 0; i < 16; ++i) {
    unsigned value = 0;
    if (sscanf(hex.c_str() + i * 2, "%2x", &value) != 1) {
      return false;
    }
    id[i] = static_cast<uint8_t>(value);
  }
  return true;
}

// The module decides by the same rule when the capture starts.
void PrintCapturePath() {
  std::string why;
  const ScreenSource source = ChooseScreenSource(&why);
  printf("desktop capture: %s (%s)\n", ScreenSourceName(source), why.c_str());
}

void ListDevices(IKVideoCoreBase* core) {
  PrintCapturePath();
  std::vector<AudioDeviceRecord> microphones(32);
  // A negative count is shown as 0 and also skips the loop below.
  const int32_t count =
      core->QryAudioCapDevList(microphones.data(), static_cast<int32_t>(microphones.size()));
  printf("microphones: %d\n", count < 0 ? 0 : count);
  for (int32_t i = 0; i < count; ++i) {
    printf("  ");
    for (uint8_t byte : microphones[static_cast<size_t>(i)].deviceId) {
      printf("%02x", byte);
    }
    printf("  %s\n", Utf8(microphones[static_cast<size_t>(i)].name).c_str());
  }
  printf("  (tone: the built-in 440 Hz test tone, --audio tone)\n");
  std::vector<VideoDeviceRecord> cameras(8);
  const int32_t cameraCount = core->QryVideoCapDevList(cameras.data(), static_cast<int32_t>(cameras.size()));
  printf("cameras: %d\n", cameraCount < 0 ? 0 : cameraCount);
  for (int32_t i = 0; i < cameraCount; ++i) {
    printf("  %s  %s\n", Utf8(cameras[static_cast<size_t>(i)].friendlyName).c_str(),
           Utf8(cameras[static_cast<size_t>(i)].devicePath).c_str());
  }
}

bool WriteSnapshot(IKVideoCoreBase* core, const std::string& path) {
  // Room for 1048576 bytes; GetShotImage is told this size and reports how much it used.
  std::vector<uint8_t> jpeg(1 << 20);
  int32_t written = 0;
  if (!core->GetShotImage(jpeg.data(), static_cast<uint32_t>(jpeg.size()), &written) || written <= 0) {
    fprintf(stderr, "kvstudio: no snapshot could be taken\n");
    return false;
  }
  FILE* file = fopen(path.c_str(), "wb");
  // The result is kept rather than acted on, so that the file is still closed after a short write.
  const bool ok = file != nullptr &&
                  fwrite(jpeg.data(), 1, static_cast<size_t>(written), file) == static_cast<size_t>(written);
  // fclose is part of the check because buffered data may reach the disk only there, and a full
  // disk can show up that late.
  if (file == nullptr || fclose(file) != 0 || !ok) {
    fprintf(stderr, "kvstudio: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

// Runs one session on a core, display and window that main owns and that must outlive this object.
// Its methods run on the main thread; only the queue is entered from the module's threads.
class Studio {
 public:
  Studio(const KvstudioOptions& options, Display* display, Window window, IKVideoCoreBase* core)
      : options_(options), display_(display), window_(window), core_(core) {}

  // The exit status.
  int Run() {
    if (options_.source == "desktop") {
      SwitchSource(true);
    } else {
      const std::string camera = options_.camera.empty() ? FirstCamera() : options_.camera;
      if (camera.empty() || !core_->SetVideoCapDevice(Utf16(camera).c_str())) {
        fprintf(stderr, "kvstudio: no camera to use (see --list-devices)\n");
        return 1;
      }
    }
    const int32_t code = core_->StartPreview(window_, &previewRect_);
    if (code != 0) {
      fprintf(stderr, "kvstudio: the preview cannot start (error %d)\n", code);
      return 1;
    }
    // A missing settings window is only reported; the session goes on.
    if (options_.cameraSettings && !core_->ShowPropertyPages(window_, 20, 20)) {
      fprintf(stderr, "kvstudio: the camera offers no settings window\n");
    }
    // A refusal here ends the run at once. The --reconnect tries apply to failures that are met
    // later, in Loop and Handle.
    if (!options_.server.empty() && !core_->StartPublish(window_, &previewRect_)) {
      fprintf(stderr, "kvstudio: the broadcast cannot start\n");
      Stop();
      return 1;
    }
    const int status = Loop();
    Stop();
    return status;
  }

 private:
  std::string FirstCamera() {
    std::vector<VideoDeviceRecord> cameras(1);
    // Covers both no camera and a negative result; the empty string makes Run report that there is
    // none.
    if (core_->QryVideoCapDevList(cameras.data(), 1) < 1) {
      return {};
    }
    return Utf8(cameras[0].devicePath);
  }

  void SwitchSource(bool toDesktop) {
    const Window root = DefaultRootWindow(display_);
    // Rect holds edges, not a size: a region at 100,50 of 640x480 becomes 100, 50, 740, 530.
    // Without a region it is the whole default screen.
    Rect region = {0, 0, DisplayWidth(display_, DefaultScreen(display_)),
                   DisplayHeight(display_, DefaultScreen(display_))};
    if (options_.hasRegion) {
      region = {options_.regionX, options_.regionY, options_.regionX + options_.regionWidth,
                options_.regionY + options_.regionHeight};
    }
    if (!core_->SwitchToDesktop(toDesktop, toDesktop ? root : 0, &region)) {
      fprintf(stderr, "kvstudio: cannot switch the source\n");
    }
  }

  // Each turn checks the time limit, starts a due retry, sleeps until the nearest deadline or
  // input, then empties the X queue and the event queue. What poll reports is not looked at, since
  // both queues are checked after every wake.
  int Loop() {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const Atom closeAtom = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    // The second entry is passed to poll only when the pipe exists, which is what count decides.
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {queue_.WakeDescriptor(), POLLIN, 0}};
    const nfds_t count = queue_.WakeDescriptor() >= 0 ? 2 : 1;
    while (true) {
      if (options_.seconds > 0 && Clock::now() - start >= std::chrono::seconds(options_.seconds)) {
        return 0;
      }
      if (retryAt_ && Clock::now() >= *retryAt_) {
        // Cleared before StartPublish, because ScheduleRetry may set a new time in the condition
        // below and a later reset would wipe it out.
        retryAt_.reset();
        printf("kvstudio: publishing again\n");
        fflush(stdout);
        if (!core_->StartPublish(window_, &previewRect_) && !ScheduleRetry()) {
          return 2;
        }
      }
      // Without the wake pipe the queue is looked at every 50 ms.
      auto wakeAt = count < 2 ? Clock::now() + std::chrono::milliseconds(50) : Clock::time_point::max();
      // The wait is shortened to the earliest deadline. With none and a working pipe it stays at
      // max(), and poll waits without limit.
      if (options_.seconds > 0) {
        wakeAt = std::min(wakeAt, start + std::chrono::seconds(options_.seconds));
      }
      if (retryAt_) {
        wakeAt = std::min(wakeAt, *retryAt_);
      }
      // Xlib may already hold events that came in along with a reply.
      if (XPending(display_) == 0) {
        poll(fds, count, PollTimeoutUntil(wakeAt));
      }
      // Drained completely, since events already read into Xlib's own queue would no longer make
      // the connection readable. All but the close request are dropped.
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == closeAtom) {
          return 0;
        }
      }
      for (const Event& event : queue_.Take()) {
        const int status = Handle(event);
        if (status >= 0) {
          // The rest of the batch is dropped here; Run calls Stop next.
          return status;
        }
      }
    }
  }

  // -1 to go on, else the exit status.
  int Handle(const Event& event) {
    // A button counts once it is released over the control.
    const bool clicked = event.b == ButtonReleased;
    switch (event.type) {
      case EventServerConnect:
        if (event.a != 0) {
          fprintf(stderr, "kvstudio: the connection to the server failed (error %d)\n",
                  static_cast<int>(event.b));
          return ScheduleRetry() ? -1 : 2;
        }
        // A connection that succeeds gives the full number of tries back, so a later failure
        // starts again at 2 s.
        retriesMade_ = 0;
        retryDelay_ = kFirstRetryDelay;
        printf("kvstudio: publishing\n");
        fflush(stdout);
        // Recording waits for the first connection. The check of recording_ matters on a
        // reconnect, where ToggleRecording would otherwise turn a running recording off.
        if (!options_.record.empty() && !recording_) {
          ToggleRecording();
        }
        return -1;
      case EventSendFailed:
        fprintf(stderr, "kvstudio: sending failed, reconnecting\n");
        // No retry is scheduled here; that happens when an EventServerConnect reports failure.
        return -1;
      case EventRecordStatus:
        if (event.a != 0) {
          fprintf(stderr, "kvstudio: the recording could not be written\n");
        }
        return -1;
      case EventStartButton:
        if (clicked) {
          Say("end of the broadcast");
        }
        // Status 0 leaves Loop and so ends the program, not just the broadcast.
        return clicked ? 0 : -1;
      case EventRecordButton:
        if (clicked) {
          ToggleRecording();
        }
        return -1;
      case EventDesktopButton:
      case EventCameraButton:
        if (clicked) {
          Say(event.type == EventDesktopButton ? "source desktop" : "source camera");
          SwitchSource(event.type == EventDesktopButton);
        }
        return -1;
      case EventSettingButton:
        if (clicked) {
          Say("video settings");
          core_->ShowPropertyPages(window_, 0, 0);
        }
        return -1;
      case EventVideoButton:
        if (clicked) {
          // Works on a copy of the current settings, so that only the level changes. Levels go
          // round from 0 to 3: starting at 2, clicks give 3, 0, 1, 2.
          VideoQuality next = *core_->GetVideoQuail();
          next.level = (next.level + 1) % 4;
          core_->SetVideoQuality(&next);
          printf("kvstudio: quality level %d\n", static_cast<int>(next.level));
          fflush(stdout);
        }
        return -1;
      default:
        return -1;
    }
  }

  // The module has given up on the server (after its own immediate retry):
  // publish again later, each wait longer, as --reconnect allows. False
  // when no try is left.
  bool ScheduleRetry() {
    if (retriesMade_ >= options_.reconnect) {
      return false;
    }
    ++retriesMade_;
    fprintf(stderr, "kvstudio: trying again in %.1f s (%d of %d)\n", retryDelay_.count(), retriesMade_,
            options_.reconnect);
    // The delay is in fractional seconds, which do not convert to the clock's whole ticks without
    // the cast.
    retryAt_ = std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(retryDelay_);
    retryDelay_ *= 1.5;
    return true;
  }

  static void Say(const char* what) {
    printf("kvstudio: %s\n", what);
    fflush(stdout);
  }

  void ToggleRecording() {
    if (recording_) {
      core_->StopRecord();
      recording_ = false;
      Say("recording off");
      return;
    }
    // The fallback name serves the record button when no --record was given; it lands in the
    // working directory.
    const std::string path = options_.record.empty() ? "kvstudio.flv" : options_.record;
    // Follows what StartRecord returned, so after a failure the next click tries to start again
    // instead of stopping.
    recording_ = core_->StartRecord(Utf16(path).c_str());
    if (!recording_) {
      fprintf(stderr, "kvstudio: cannot record to %s\n", path.c_str());
    } else {
      Say("recording on");
    }
  }

  // The snapshot comes first, while the preview is still running; the preview is stopped last. Run
  // also calls this after a failed StartPublish, so StopPublish can follow a publish that never
  // began.
  void Stop() {
    if (!options_.snapshot.empty()) {
      WriteSnapshot(core_, options_.snapshot);
    }
    if (recording_) {
      core_->StopRecord();
    }
    if (!options_.server.empty()) {
      core_->StopPublish();
    }
    core_->StopPreview();
  }

 public:
  EventQueue& Queue() { return queue_; }

 private:
  const KvstudioOptions& options_;
  Display* display_;
  Window window_;
  IKVideoCoreBase* core_;
  EventQueue queue_;
  bool recording_ = false;
  // Same size as the window, which OpenPreviewWindow keeps from being resized.
  const Rect previewRect_ = {0, 0, options_.windowWidth, options_.windowHeight};
  static constexpr std::chrono::duration<double> kFirstRetryDelay{2.0};
  // Empty while no retry is pending.
  std::optional<std::chrono::steady_clock::time_point> retryAt_;
  std::chrono::duration<double> retryDelay_ = kFirstRetryDelay;
  int retriesMade_ = 0;
};

Window OpenPreviewWindow(Display* display, int width, int height) {
  const int screen = DefaultScreen(display);
  const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0,
                                            static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                                            BlackPixel(display, screen), BlackPixel(display, screen));
  XStoreName(display, window, "kvstudio");
  XSizeHints hints = {};
  hints.flags = PMinSize | PMaxSize;
  // Equal minimum and maximum ask the window manager for a fixed size.
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  XSetWMNormalHints(display, window, &hints);
  Atom closeAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
  // With this protocol set, the close button sends the ClientMessage that Loop looks for, instead
  // of the window manager cutting the connection.
  XSetWMProtocols(display, window, &closeAtom, 1);
  // Must come before XMapWindow: StructureNotifyMask is what delivers MapNotify, and the loop
  // below would wait for it forever.
  XSelectInput(display, window, StructureNotifyMask | ExposureMask | ButtonPressMask | ButtonReleaseMask);
  XMapWindow(display, window);
  XEvent event;
  // Returns once the window is mapped; events that arrive earlier are discarded.
  do {
    XNextEvent(display, &event);
  } while (event.type != MapNotify);
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  KvstudioOptions options;
  std::string error;
  if (!ParseKvstudioOptions(argc, argv, &options, &error)) {
    fprintf(stderr, "kvstudio: %s\n%s", error.c_str(), KvstudioUsage());
    return 2;
  }
  if (options.help) {
    printf("%s\n", KvstudioUsage());
    PrintCapturePath();
    return 0;
  }
  ModuleLoader module;
  if (!module.Load(&error)) {
    fprintf(stderr, "kvstudio: cannot load the module: %s\n", error.c_str());
    return 1;
  }
  IKVideoCoreBase* core = module.CreateCore();
  if (core == nullptr) {
    fprintf(stderr, "kvstudio: the module could not create its video core\n");
    return 1;
  }
  Display* display = nullptr;
  // Listing devices opens no window, so it also works without an X server.
  if (!options.listDevices) {
    display = XOpenDisplay(nullptr);
    if (display == nullptr) {
      fprintf(stderr, "kvstudio: cannot open the display (is DISPLAY set?)\n");
      module.FreeCore(core);
      return 1;
    }
  }

  int status = 0;
  {
    // Stays 0 when only listing devices; Studio is still built then, but Run, which needs the
    // display, is not called.
    const Window window =
        display != nullptr ? OpenPreviewWindow(display, options.windowWidth, options.windowHeight) : 0;
    // Lives in this inner block so that it and its queue are gone before FreeCore and
    // XCloseDisplay.
    Studio studio(options, display, window, core);
    studio.Queue().PrintStatisticsLines(options.stats);
    core->SetNotify(&studio.Queue());
    uint8_t deviceId[16] = {};
    static constexpr uint8_t kToneId[16] = {'k', 'a', 'v', 'o', '-', 't', 'e', 's',
                                            't', '-', 't', 'o', 'n', 'e', 0,   1};
    if (options.audio == "tone") {
      memcpy(deviceId, kToneId, sizeof deviceId);
    } else if (options.audio != "default") {
      ParseDeviceId(options.audio, deviceId);
    }
    core->SetAudioCapDevice(deviceId);
    if (!options.server.empty()) {
      RtmpServerSettings server = {};
      const std::u16string url = Utf16(options.server);
      // Equality is refused too, to leave room for the terminating zero: an array of N units takes
      // at most N - 1. The zero itself comes from the empty initialiser above.
      if (url.size() >= std::size(server.url)) {
        fprintf(stderr, "kvstudio: the server URL is too long\n");
        status = 2;
      } else {
        std::copy(url.begin(), url.end(), server.url);
        if (!core->SetRTMPServer(&server)) {
          fprintf(stderr, "kvstudio: the server URL is too short\n");
          status = 2;
        }
      }
    }
    if (options.hasVideoFormat &&
        !core->SetVideoFormat(options.videoWidth, options.videoHeight, options.frameRate)) {
      fprintf(stderr, "kvstudio: the module refuses the format %dx%d at %d fps\n", options.videoWidth,
              options.videoHeight, options.frameRate);
      status = 2;
    }
    if (options.hasAudioFormat) {
      core->SetAudioFormat(options.channels, 16, options.sampleRate);
    }
    // Copied first so that the fields other than level keep the module's values.
    VideoQuality quality = *core->GetVideoQuail();
    quality.level = options.quality;
    core->SetVideoQuality(&quality);
    core->SetPreviewMode(options.preview == "raw" ? 1 : 2);
    core->EnableCaptureCursor(true);

    // A status set by the settings above skips all three branches and goes straight to the
    // cleanup.
    if (status == 0 && !core->Initialized()) {
      fprintf(stderr, "kvstudio: the module cannot start (is libAudioEngine.so beside it?)\n");
      status = 1;
    } else if (status == 0 && options.listDevices) {
      ListDevices(core);
    } else if (status == 0) {
      status = studio.Run();
    }
    // The queue stays registered during Cleanup, so events sent meanwhile still have a receiver.
    // It is then taken out before the end of the block destroys it.
    core->Cleanup();
    core->SetNotify(nullptr);
  }
  module.FreeCore(core);
  if (display != nullptr) {
    // Closing the connection also destroys the preview window, which is not destroyed separately.
    XCloseDisplay(display);
  }
  return status;
}
