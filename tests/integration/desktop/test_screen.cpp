// SPDX-License-Identifier: GPL-2.0-or-later
#include "test_screen.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {
// Gives the tests their own X client and their own Xvfb processes, so what is on screen is known
// without asking the code under test. TestScreen holds one connection, which Open must establish
// before the other calls; its drawing and pointer requests end in XSync, so the server has carried
// them out when the call returns. PrivateXvfb forks a server, learns its display name through a
// pipe and reaps it in Kill. An unset environment variable reads as an empty name, which Open
// refuses.
std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}
}  // namespace

const std::string kServiceDisplay24 = Variable("DISPLAY");
const std::string kServiceDisplay16 = Variable("KAVO_DISPLAY_16BPP");

bool TestScreen::Open(const char* displayName) {
  if (!displayName || !*displayName) {
    error_ = "no display given: start the test services";
    return false;
  }
  // A busy server turns connections away for a moment (its listening
  // socket is full, and Xlib does not always leave EAGAIN in errno).
  for (int attempt = 0; attempt < 100 && !display_; ++attempt) {
    display_ = XOpenDisplay(displayName);
    if (!display_) {
      // With 100 attempts, a display that never answers costs about five seconds of sleep before
      // the error.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  if (!display_) {
    error_ = std::string("cannot open display ") + displayName;
    return false;
  }
  return true;
}

TestScreen::~TestScreen() {
  if (display_) {
    // Closing the connection also makes the server destroy windows created through it, so a test
    // may leave one behind.
    XCloseDisplay(display_);
  }
}

int TestScreen::Depth() const { return DefaultDepth(display_, DefaultScreen(display_)); }

// Finds each channel's position and width from the visual's mask. With mask 0x07e0, green 252
// gives shift 5 and 6 bits: 252 >> 2 is 63, and 63 << 5 is 0x07e0. Masks must be non-zero and at
// most 8 bits wide.
unsigned long TestScreen::Pixel(Colour c) const {
  const Visual* visual = DefaultVisual(display_, DefaultScreen(display_));
  auto place = [](uint8_t value, unsigned long mask) {
    int shift = 0;
    while (!((mask >> shift) & 1)) {
      ++shift;
    }
    int bits = 0;
    while ((mask >> (shift + bits)) & 1) {
      ++bits;
    }
    return (static_cast<unsigned long>(value) >> (8 - bits)) << shift;
  };
  return place(c.r, visual->red_mask) | place(c.g, visual->green_mask) | place(c.b, visual->blue_mask);
}

Window TestScreen::CreateWindow(int x, int y, int width, int height, const std::vector<FilledRect>& rects) {
  const int screen = DefaultScreen(display_);
  XSetWindowAttributes attributes{};
  // Keeps a window manager from moving or framing the window, so the requested coordinates hold.
  attributes.override_redirect = True;
  attributes.background_pixel = BlackPixel(display_, screen);
  attributes.event_mask = ExposureMask | StructureNotifyMask;
  const Window window =
      XCreateWindow(display_, RootWindow(display_, screen), x, y, width, height, 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
  XMapRaised(display_, window);
  XEvent event;
  // Drawing before the window is visible could be lost. The wait depends on ExposureMask being
  // selected above and on some part of the window being on screen.
  do {
    XWindowEvent(display_, window, ExposureMask, &event);
  } while (event.type != Expose);
  Draw(window, rects);
  return window;
}

void TestScreen::Draw(Window window, const std::vector<FilledRect>& rects) {
  GC gc = XCreateGC(display_, window, 0, nullptr);
  // Order matters: where rectangles overlap, the later one stays visible.
  for (const FilledRect& r : rects) {
    XSetForeground(display_, gc, Pixel(r.colour));
    XFillRectangle(display_, window, gc, r.x, r.y, r.width, r.height);
  }
  XFreeGC(display_, gc);
  XSync(display_, False);
}

void TestScreen::DefineSolidCursor(Window window, int size, int xhot, int yhot, Colour colour) {
  // Bitmap rows are padded to whole bytes: size 8 takes 1 byte a row, size 10 takes 2. With all
  // bits set and the same pixmap as shape and mask, every pixel is opaque foreground.
  const std::vector<char> bits(size_t((size + 7) / 8) * size, char(0xff));
  const Pixmap shape = XCreateBitmapFromData(display_, window, bits.data(), size, size);
  XColor foreground{};
  // X colours have 16 bits a channel; 257 maps 255 exactly to 65535.
  foreground.red = uint16_t(colour.r * 257);
  foreground.green = uint16_t(colour.g * 257);
  foreground.blue = uint16_t(colour.b * 257);
  XColor background{};
  const Cursor cursor = XCreatePixmapCursor(display_, shape, shape, &foreground, &background, xhot, yhot);
  XDefineCursor(display_, window, cursor);
  // The window keeps the cursor alive on the server after this id is freed.
  XFreeCursor(display_, cursor);
  XFreePixmap(display_, shape);
  XSync(display_, False);
}

void TestScreen::MovePointer(int x, int y) {
  XTestFakeMotionEvent(display_, -1, x, y, 0);
  XSync(display_, False);
}

void TestScreen::Destroy(Window window) {
  XDestroyWindow(display_, window);
  XSync(display_, False);
}

void TestScreen::Resize(Window window, int width, int height) {
  XResizeWindow(display_, window, width, height);
  XSync(display_, False);
}

// Xvfb picks a free display number itself and writes it to the pipe once
// it accepts connections: two tests starting servers at once cannot pick
// the same number.
bool PrivateXvfb::Start(const std::string& screen, int displayNumber) {
  int ready[2];
  if (pipe(ready) != 0) {
    return false;
  }
  // Given a number, Xvfb still writes it to the descriptor once it is ready.
  // Built before the fork: the child of a threaded process must not allocate.
  const std::string number = ":" + std::to_string(displayNumber);
  const std::string fd = std::to_string(ready[1]);
  std::vector<const char*> arguments = {"Xvfb"};
  if (displayNumber >= 0) {
    arguments.push_back(number.c_str());
  }
  // Without -noreset the server would reset whenever its last client disconnects, as a short-lived
  // tool does on exit.
  for (const char* argument :
       {"-displayfd", fd.c_str(), "-noreset", "-screen", "0", screen.c_str(), "-nolisten", "tcp"}) {
    arguments.push_back(argument);
  }
  arguments.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    close(ready[0]);
    execvp("Xvfb", const_cast<char* const*>(arguments.data()));
    // Reached only if exec fails; _exit skips the exit handlers and buffers copied from the
    // parent.
    _exit(127);
  }
  // With the parent's write end closed, a child that dies gives end of file at once instead of a
  // ten-second timeout.
  close(ready[1]);
  std::string announced;
  pollfd waiting{ready[0], POLLIN, 0};
  char c = 0;
  while (pid_ > 0 && poll(&waiting, 1, 10000) == 1 && read(ready[0], &c, 1) == 1 && c != '\n') {
    announced += c;
  }
  close(ready[0]);
  if (announced.empty()) {
    Kill();
    return false;
  }
  name_ = ":" + announced;
  return true;
}

// Waiting for the process means the server is gone on return; resetting pid_ makes a second call,
// such as the destructor's, do nothing.
void PrivateXvfb::Kill() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
}

std::vector<uint8_t> TestScreen::WindowPixels(Window window, int width, int height) const {
  XImage* image = XGetImage(display_, window, 0, 0, width, height, AllPlanes, ZPixmap);
  std::vector<uint8_t> bgr(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      uint8_t* out = &bgr[(static_cast<size_t>(y) * width + x) * 3];
      // Assumes 8-bit channels with blue lowest, as on a depth 24 screen: 0xf80000 becomes 0, 0,
      // 248.
      out[0] = p & 0xff;
      out[1] = (p >> 8) & 0xff;
      out[2] = (p >> 16) & 0xff;
    }
  }
  XDestroyImage(image);
  return bgr;
}
