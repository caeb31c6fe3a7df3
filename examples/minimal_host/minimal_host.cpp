// SPDX-License-Identifier: GPL-2.0-or-later
// A minimal host: publishes the top left 640x480 of the screen with the
// module's test tone to an RTMP URL for some seconds and prints the events.
//   g++ -std=c++20 minimal_host.cpp -o minimal_host $(pkg-config --cflags --libs kavovideo x11)
//   ./minimal_host rtmp://127.0.0.1/live/mystream 5
#include <X11/Xlib.h>
#include <kavo/video_core.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

// The module calls from its own threads.
class Events : public IKVideoCoreNotify {
 public:
  void OnNotify(int32_t type, int32_t a, intptr_t b, intptr_t) override {
    if (type == EventServerConnect) {
      published = a == 0;
      printf("server connect: %s (error %ld)\n", a == 0 ? "published" : "failed", static_cast<long>(b));
    } else if (type == EventStatistics) {
      const auto* s = reinterpret_cast<const VideoStatistics*>(b);
      printf("statistics: %dx%d %d fps, %d video + %d audio frames sent\n", s->width, s->height, s->frameRate,
             s->videoSent, s->audioSent);
    } else {
      printf("event %d (a %d)\n", type, a);
    }
    fflush(stdout);
  }
  void OnReserved1(intptr_t) override {}
  void OnReserved2(intptr_t) override {}
  std::atomic<bool> published{false};
};

// The host's own window: the module draws its preview into it.
Window OpenWindow(Display* display, int width, int height) {
  const int screen = DefaultScreen(display);
  const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, width, height, 0,
                                            BlackPixel(display, screen), BlackPixel(display, screen));
  XSelectInput(display, window, StructureNotifyMask);
  XMapWindow(display, window);
  XEvent event;
  do {
    XNextEvent(display, &event);
  } while (event.type != MapNotify);
  return window;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: minimal_host RTMP-URL [SECONDS]\n");
    return 2;
  }
  const int seconds = argc > 2 ? atoi(argv[2]) : 5;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    fprintf(stderr, "minimal_host: cannot open the display\n");
    return 1;
  }
  const Window window = OpenWindow(display, 320, 240);

  IKVideoCoreBase* core = nullptr;
  if (!kvGetInterface(nullptr, &core)) {
    fprintf(stderr, "minimal_host: no video core\n");
    return 1;
  }
  Events events;
  core->SetNotify(&events);

  RtmpServerSettings server = {};  // UTF-16 fields
  const std::string url = argv[1];
  std::copy_n(url.begin(), std::min(url.size(), std::size(server.url) - 1), server.url);
  core->SetRTMPServer(&server);
  // The built-in test tone; 16 zero bytes would be the default microphone.
  const uint8_t tone[16] = {'k', 'a', 'v', 'o', '-', 't', 'e', 's', 't', '-', 't', 'o', 'n', 'e', 0, 1};
  core->SetAudioCapDevice(tone);

  int status = 1;
  const Rect region = {0, 0, 640, 480};   // of the screen
  const Rect preview = {0, 0, 320, 240};  // inside the host's window
  if (!core->Initialized()) {
    fprintf(stderr, "minimal_host: the module cannot start (are its companions beside it?)\n");
  } else if (!core->SwitchToDesktop(true, DefaultRootWindow(display), &region) ||
             core->StartPreview(window, &preview) != 0 || !core->StartPublish(window, &preview)) {
    fprintf(stderr, "minimal_host: the broadcast cannot start\n");
  } else {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));  // it connects in the background
    status = events.published ? 0 : 1;
    core->StopPublish();
    core->StopPreview();
  }
  core->Cleanup();
  core->SetNotify(nullptr);
  kvFreeInstance(core);
  XCloseDisplay(display);
  return status;
}
