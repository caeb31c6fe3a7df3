// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/x11/x11_preview_window_system.h"

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <tmmintrin.h>
#include <unistd.h>

#include <cstring>

#include <X11/cursorfont.h>
#include <X11/extensions/XInput2.h>

#include "platform/x11/x11_error_trap.h"

namespace {

unsigned long ScaleIntoMask(uint8_t value, unsigned long mask) {
  if (mask == 0) {
    return 0;
  }
  int shift = 0;
  while (((mask >> shift) & 1ul) == 0) {
    ++shift;
  }
  const unsigned long maximum = mask >> shift;
  return ((static_cast<unsigned long>(value) * maximum + 127) / 255) << shift;
}

// 24-bit B G R into 32-bit B G R and fourth, four pixels from three 32-bit
// words at a time rather than byte by byte.
void UnpackBgrRowPortable(const uint8_t* in, uint8_t* out, int32_t width, uint8_t fourth) {
  const uint32_t high = uint32_t{fourth} << 24;
  int32_t x = 0;
  for (; x + 4 <= width; x += 4, in += 12, out += 16) {
    uint32_t w[3];
    std::memcpy(w, in, sizeof w);
    const uint32_t pixels[4] = {(w[0] & 0xffffff) | high, ((w[0] >> 24 | w[1] << 8) & 0xffffff) | high,
                                ((w[1] >> 16 | w[2] << 16) & 0xffffff) | high, (w[2] >> 8) | high};
    std::memcpy(out, pixels, sizeof pixels);
  }
  for (; x < width; ++x, in += 3, out += 4) {
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
    out[3] = fourth;
  }
}

// Four pixels a step with one byte shuffle, about five times the portable
// loop: every preview frame goes through here.
[[gnu::target("ssse3")]] void UnpackBgrRowSsse3(const uint8_t* in, uint8_t* out, int32_t width,
                                                uint8_t fourth) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i high = _mm_set1_epi32(static_cast<int>(uint32_t{fourth} << 24));
  int32_t x = 0;
  // A step reads 16 bytes for its 12: two more pixels must follow.
  for (; x + 6 <= width; x += 4, in += 12, out += 16) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(_mm_shuffle_epi8(pixels, spread), high));
  }
  UnpackBgrRowPortable(in, out, width - x, fourth);
}

void UnpackBgrRow(const uint8_t* in, uint8_t* out, int32_t width, uint8_t fourth) {
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) {
    UnpackBgrRowSsse3(in, out, width, fourth);
  } else {
    UnpackBgrRowPortable(in, out, width, fourth);
  }
}

// What the completion of a put into one segment looks like; worked out
// before the event search, whose predicate must not call Xlib.
struct PutCompletion {
  int type;
  ShmSeg segment;
};

Bool IsPutCompletion(Display*, XEvent* event, XPointer wanted) {
  const auto* put = reinterpret_cast<const PutCompletion*>(wanted);
  return event->type == put->type &&
         reinterpret_cast<const XShmCompletionEvent*>(event)->shmseg == put->segment;
}

}  // namespace

std::unique_ptr<PreviewWindowSystem> CreatePreviewWindowSystem() {
  return std::make_unique<X11PreviewWindowSystem>();
}

X11PreviewWindowSystem::~X11PreviewWindowSystem() {
  Unwatch();
  WaitUntilUnwatched();
  std::lock_guard<std::mutex> guard(drawMutex_);
  FreeImage();
  if (gc_ != nullptr && drawing_.display() != nullptr) {
    XFreeGC(drawing_.display(), gc_);
  }
}

bool X11PreviewWindowSystem::EnsureDrawing() {
  int error = 0;
  if (drawing_.IsBroken()) {
    return false;
  }
  return drawing_.Open(&error);
}

bool X11PreviewWindowSystem::IsWindow(WindowHandle window) {
  std::lock_guard<std::mutex> guard(drawMutex_);
  if (window == 0 || !EnsureDrawing()) {
    return false;
  }
  SettleLastPut(drawing_.display());
  X11ErrorTrap trap(drawing_.display());
  XWindowAttributes attributes;
  return XGetWindowAttributes(drawing_.display(), window, &attributes) != 0 && trap.ErrorCode() == 0;
}

bool X11PreviewWindowSystem::QueryPointer(WindowHandle window, int32_t* x, int32_t* y) {
  std::lock_guard<std::mutex> guard(drawMutex_);
  if (window == 0 || !EnsureDrawing()) {
    return false;
  }
  SettleLastPut(drawing_.display());
  X11ErrorTrap trap(drawing_.display());
  Window root = 0;
  Window child = 0;
  int rootX = 0;
  int rootY = 0;
  int windowX = 0;
  int windowY = 0;
  unsigned int mask = 0;
  const Bool sameScreen =
      XQueryPointer(drawing_.display(), window, &root, &child, &rootX, &rootY, &windowX, &windowY, &mask);
  if (trap.ErrorCode() != 0 || !sameScreen) {
    return false;
  }
  *x = windowX;
  *y = windowY;
  return true;
}

void X11PreviewWindowSystem::FreeImage() {
  if (image_ == nullptr) {
    return;
  }
  Display* display = drawing_.display();
  if (shmAttached_) {
    SettleLastPut(display);
    X11ErrorTrap trap(display);
    XShmDetach(display, &shm_);
    XSync(display, False);
    shmdt(shm_.shmaddr);
    shmAttached_ = false;
    image_->data = nullptr;
  }
  XDestroyImage(image_);
  image_ = nullptr;
  imageWindow_ = 0;
}

bool X11PreviewWindowSystem::EnsureImage(WindowHandle window, int32_t width, int32_t height) {
  if (image_ != nullptr && imageWindow_ == window && image_->width == width && image_->height == height) {
    return true;
  }
  Display* display = drawing_.display();
  XWindowAttributes attributes;
  {
    X11ErrorTrap trap(display);
    if (XGetWindowAttributes(display, window, &attributes) == 0 || trap.ErrorCode() != 0) {
      return false;
    }
  }
  if (image_ != nullptr && image_->width == width && image_->height == height && attributes.depth == depth_ &&
      attributes.visual == visual_) {
    imageWindow_ = window;
    return true;
  }
  FreeImage();
  depth_ = attributes.depth;
  visual_ = attributes.visual;
  imageWindow_ = window;
  if (XShmQueryExtension(display)) {
    image_ = XShmCreateImage(display, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr, &shm_,
                             static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (image_ != nullptr) {
      shm_.shmid =
          shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * height, IPC_CREAT | 0600);
      shm_.shmaddr = shm_.shmid >= 0 ? static_cast<char*>(shmat(shm_.shmid, nullptr, 0)) : nullptr;
      bool attached = false;
      if (shm_.shmaddr != nullptr && shm_.shmaddr != reinterpret_cast<char*>(-1)) {
        image_->data = shm_.shmaddr;
        shm_.readOnly = False;
        X11ErrorTrap trap(display);
        attached = XShmAttach(display, &shm_) != 0 && trap.SyncErrorCode() == 0;
      }
      if (shm_.shmid >= 0) {
        // Marked for removal now: the segment goes away with its last user.
        shmctl(shm_.shmid, IPC_RMID, nullptr);
      }
      if (attached) {
        shmAttached_ = true;
        return true;
      }
      if (shm_.shmaddr != nullptr && shm_.shmaddr != reinterpret_cast<char*>(-1)) {
        shmdt(shm_.shmaddr);
      }
      image_->data = nullptr;
      XDestroyImage(image_);
      image_ = nullptr;
    }
  }
  image_ = XCreateImage(display, visual_, static_cast<unsigned>(depth_), ZPixmap, 0, nullptr,
                        static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
  if (image_ == nullptr) {
    return false;
  }
  image_->data = static_cast<char*>(calloc(static_cast<size_t>(image_->bytes_per_line), height));
  if (image_->data == nullptr) {
    XDestroyImage(image_);
    image_ = nullptr;
    return false;
  }
  return true;
}

void X11PreviewWindowSystem::FillImage(const uint8_t* bgr, int32_t width, int32_t height) {
  // The bits of a 32-bit visual outside its colour masks are the window's
  // alpha to a compositing manager: all set, or the preview is invisible.
  const unsigned long alpha =
      image_->depth == 32 ? 0xfffffffful & ~(image_->red_mask | image_->green_mask | image_->blue_mask) : 0;
  const bool fast32 = image_->bits_per_pixel == 32 && image_->red_mask == 0xff0000 &&
                      image_->green_mask == 0xff00 && image_->blue_mask == 0xff &&
                      image_->byte_order == LSBFirst;
  const bool fast565 = image_->bits_per_pixel == 16 && image_->red_mask == 0xf800 &&
                       image_->green_mask == 0x07e0 && image_->blue_mask == 0x1f &&
                       image_->byte_order == LSBFirst;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* in = bgr + static_cast<size_t>(y) * width * 3;
    char* row = image_->data + static_cast<size_t>(y) * image_->bytes_per_line;
    if (fast32) {
      UnpackBgrRow(in, reinterpret_cast<uint8_t*>(row), width, static_cast<uint8_t>(alpha >> 24));
    } else if (fast565) {
      uint8_t* out = reinterpret_cast<uint8_t*>(row);
      for (int32_t x = 0; x < width; ++x, in += 3, out += 2) {
        const uint16_t pixel =
            static_cast<uint16_t>(((in[2] >> 3) << 11) | ((in[1] >> 2) << 5) | (in[0] >> 3));
        out[0] = static_cast<uint8_t>(pixel);
        out[1] = static_cast<uint8_t>(pixel >> 8);
      }
    } else {
      // Uncommon visuals: each channel scaled into its mask.
      for (int32_t x = 0; x < width; ++x, in += 3) {
        XPutPixel(image_, x, y,
                  alpha | ScaleIntoMask(in[2], image_->red_mask) | ScaleIntoMask(in[1], image_->green_mask) |
                      ScaleIntoMask(in[0], image_->blue_mask));
      }
    }
  }
}

bool X11PreviewWindowSystem::SettleLastPut(Display* display) {
  if (!putInFlight_) {
    return true;
  }
  putInFlight_ = false;
  X11ErrorTrap trap(display);
  XEvent event;
  // A frame later the server is long done: the event is already here, and
  // taking it costs no round trip. A put that failed sends an error
  // instead, which the sync collects.
  PutCompletion wanted{XShmGetEventBase(display) + ShmCompletion, shm_.shmseg};
  const XPointer predicateArgument = reinterpret_cast<XPointer>(&wanted);
  bool completed = XCheckIfEvent(display, &event, &IsPutCompletion, predicateArgument) != 0;
  if (!completed) {
    XSync(display, False);
    completed = XCheckIfEvent(display, &event, &IsPutCompletion, predicateArgument) != 0;
  }
  return completed && trap.ErrorCode() == 0;
}

void X11PreviewWindowSystem::ForgetGc(Display* display) {
  if (gc_ != nullptr) {
    XFreeGC(display, gc_);
  }
  gc_ = nullptr;
  gcWindow_ = 0;
  imageWindow_ = 0;
}

bool X11PreviewWindowSystem::PutImage(WindowHandle window, int32_t x, int32_t y, const uint8_t* bgr,
                                      int32_t width, int32_t height) {
  std::lock_guard<std::mutex> guard(drawMutex_);
  if (window == 0 || bgr == nullptr || width <= 0 || height <= 0 || !EnsureDrawing()) {
    return false;
  }
  Display* display = drawing_.display();
  // The last frame's errors, if any, come back now: the window may be gone.
  if (!SettleLastPut(display)) {
    ForgetGc(display);
    return false;
  }
  if (!EnsureImage(window, width, height)) {
    return false;
  }
  FillImage(bgr, width, height);
  X11ErrorTrap trap(display);
  if (gc_ == nullptr || gcWindow_ != window) {
    if (gc_ != nullptr) {
      XFreeGC(display, gc_);
    }
    gc_ = XCreateGC(display, window, 0, nullptr);
    gcWindow_ = window;
  }
  if (shmAttached_) {
    // Asks for a completion event rather than waiting for the server: the
    // next frame finds it and writes the segment only then.
    XShmPutImage(display, window, gc_, image_, 0, 0, x, y, static_cast<unsigned>(width),
                 static_cast<unsigned>(height), True);
    putInFlight_ = true;
    XFlush(display);
    return true;
  }
  XPutImage(display, window, gc_, image_, 0, 0, x, y, static_cast<unsigned>(width),
            static_cast<unsigned>(height));
  if (trap.SyncErrorCode() != 0) {
    ForgetGc(display);
    return false;
  }
  return true;
}

bool X11PreviewWindowSystem::Watch(WindowHandle window, PointerListener* listener) {
  Unwatch();
  std::lock_guard<std::mutex> guard(watchMutex_);
  int error = 0;
  if (!watching_.Open(&error) || pipe(wakePipe_) != 0) {
    return false;
  }
  Display* display = watching_.display();
  {
    X11ErrorTrap trap(display);
    // Core motion, enter and leave can be selected by any number of
    // clients: the host keeps every event it selected itself. Button
    // presses are never selected here (only one client may have them),
    // nor XInput2 device events (they would take the host's core events).
    XSelectInput(display, window, PointerMotionMask | EnterWindowMask | LeaveWindowMask);
    if (trap.SyncErrorCode() != 0) {
      close(wakePipe_[0]);
      close(wakePipe_[1]);
      wakePipe_[0] = wakePipe_[1] = -1;
      return false;
    }
  }
  watchedWindow_ = window;
  listener_ = listener;
  if (!SelectRawButtons(display)) {
    xiOpcode_ = -1;
  }
  hand_ = XCreateFontCursor(display, XC_hand2);
  handShown_ = false;
  // Already inside: no enter event comes, the first motion says so.
  pointerInWindow_ = false;
  stopWatch_ = std::make_shared<std::atomic<bool>>(false);
  watchThread_ = std::thread(
      [this, stop = stopWatch_, display, wakeFd = wakePipe_[0]] { WatchLoop(stop, display, wakeFd); });
  return true;
}

// Raw button events on the root window reach every client that asks,
// whoever has the pointer grabbed, and take nothing from the host.
bool X11PreviewWindowSystem::SelectRawButtons(Display* display) {
  int event = 0;
  int errorBase = 0;
  if (!XQueryExtension(display, "XInputExtension", &xiOpcode_, &event, &errorBase)) {
    return false;
  }
  int major = 2;
  int minor = 1;  // raw events on the root window since 2.1
  if (XIQueryVersion(display, &major, &minor) != Success || (major == 2 && minor < 1)) {
    return false;
  }
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawButtonPress);
  XISetMask(bits, XI_RawButtonRelease);
  XIEventMask mask = {XIAllMasterDevices, sizeof bits, bits};
  X11ErrorTrap trap(display);
  XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
  return trap.SyncErrorCode() == 0;
}

// display and wakeFd are this watch's: a later watch may have replaced the
// members by the time the loop notices its stop.
void X11PreviewWindowSystem::WatchLoop(const std::shared_ptr<std::atomic<bool>>& stop, Display* display,
                                       int wakeFd) {
  pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wakeFd, POLLIN, 0}};
  std::vector<PointerAction> actions;
  while (!*stop) {
    PointerListener* listener = nullptr;
    actions.clear();
    {
      std::lock_guard<std::mutex> guard(watchMutex_);
      if (*stop || watching_.IsBroken()) {
        return;
      }
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        Translate(&event, &actions);
      }
      listener = listener_;
    }
    // Without the lock: the listener may call Unwatch from here.
    for (const PointerAction& action : actions) {
      if (*stop) {
        return;
      }
      Tell(listener, action, *stop);
    }
    bool queued = false;
    {
      std::lock_guard<std::mutex> guard(watchMutex_);
      // Replies waited for while telling (an error trap's sync) may have
      // read events into Xlib's queue, where poll cannot see them.
      queued = !*stop && !watching_.IsBroken() && XEventsQueued(display, QueuedAlready) > 0;
    }
    if (*stop) {
      return;
    }
    if (!queued) {
      // The wake pipe ends the wait for a stop; a broken connection reads
      // as readable.
      poll(fds, 2, -1);
    }
  }
}

void X11PreviewWindowSystem::Translate(XEvent* event, std::vector<PointerAction>* actions) {
  switch (event->type) {
    case MotionNotify:
      pointerInWindow_ = true;
      actions->push_back({PointerAction::kMove, event->xmotion.x, event->xmotion.y});
      break;
    case EnterNotify:
      pointerInWindow_ = true;
      actions->push_back({PointerAction::kMove, event->xcrossing.x, event->xcrossing.y});
      break;
    case LeaveNotify:
      // Into a child of the window is still inside it.
      if (event->xcrossing.detail != NotifyInferior) {
        pointerInWindow_ = false;
        actions->push_back({PointerAction::kLeave, 0, 0});
      }
      break;
    case GenericEvent:
      TranslateRawButton(event, actions);
      break;
    default:
      break;
  }
}

void X11PreviewWindowSystem::TranslateRawButton(XEvent* event, std::vector<PointerAction>* actions) {
  Display* display = watching_.display();
  XGenericEventCookie* cookie = &event->xcookie;
  if (cookie->extension != xiOpcode_ || !XGetEventData(display, cookie)) {
    return;
  }
  const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
  const bool left = raw->detail == Button1;
  const int type = cookie->evtype;
  XFreeEventData(display, cookie);
  // Clicks anywhere on the screen arrive here: count only those on the
  // window, which may have gone away since the last crossing.
  if (!left || !pointerInWindow_ || !PointerOnWatchedWindow()) {
    return;
  }
  if (type == XI_RawButtonPress) {
    actions->push_back({PointerAction::kButtonDown, 0, 0});
  } else if (type == XI_RawButtonRelease) {
    actions->push_back({PointerAction::kButtonUp, 0, 0});
  }
}

void X11PreviewWindowSystem::Tell(PointerListener* listener, const PointerAction& action,
                                  const std::atomic<bool>& stop) {
  bool hand = false;
  switch (action.kind) {
    case PointerAction::kMove:
      hand = listener->OnMouseMove(action.x, action.y);
      break;
    case PointerAction::kLeave:
      listener->OnPointerLeave();
      break;
    case PointerAction::kButtonDown:
      listener->OnButtonDown();
      return;
    case PointerAction::kButtonUp:
      listener->OnButtonUp();
      return;
  }
  std::lock_guard<std::mutex> guard(watchMutex_);
  if (!stop) {
    ShowHand(hand);
  }
}

bool X11PreviewWindowSystem::PointerOnWatchedWindow() {
  Display* display = watching_.display();
  X11ErrorTrap trap(display);
  XWindowAttributes attributes;
  Window root = 0;
  Window child = 0;
  int rootX = 0;
  int rootY = 0;
  int x = 0;
  int y = 0;
  unsigned int mask = 0;
  if (XGetWindowAttributes(display, watchedWindow_, &attributes) == 0 ||
      !XQueryPointer(display, watchedWindow_, &root, &child, &rootX, &rootY, &x, &y, &mask) ||
      trap.ErrorCode() != 0) {
    return false;
  }
  return x >= 0 && y >= 0 && x < attributes.width && y < attributes.height;
}

void X11PreviewWindowSystem::ShowHand(bool on) {
  if (on == handShown_ || hand_ == 0) {
    return;
  }
  Display* display = watching_.display();
  X11ErrorTrap trap(display);
  if (on) {
    XDefineCursor(display, watchedWindow_, hand_);
  } else {
    XUndefineCursor(display, watchedWindow_);
  }
  XFlush(display);
  handShown_ = on;
}

void X11PreviewWindowSystem::Unwatch() {
  if (watchThread_.joinable()) {
    *stopWatch_ = true;
    const char wake = 1;
    if (write(wakePipe_[1], &wake, 1) < 0) {
      // The loop also wakes on its own every 200 ms.
    }
    // Not joined here: the listener may be in a call that waits for a lock
    // our caller holds. The loop touches the connection only under the
    // watch lock and after checking its stop, so it can be closed below.
    std::lock_guard<std::mutex> guard(endedMutex_);
    endedWatches_.push_back(std::move(watchThread_));
  }
  std::lock_guard<std::mutex> guard(watchMutex_);
  Display* display = watching_.display();
  if (display != nullptr && !watching_.IsBroken() && watchedWindow_ != 0) {
    X11ErrorTrap trap(display);
    XSelectInput(display, watchedWindow_, NoEventMask);
    if (xiOpcode_ >= 0) {
      unsigned char none[XIMaskLen(XI_LASTEVENT)] = {};
      XIEventMask mask = {XIAllMasterDevices, sizeof none, none};
      XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    }
    // Before the connection closes: a window left with a cursor of a
    // closed connection makes cursor images fail for every client.
    XUndefineCursor(display, watchedWindow_);
    XClearArea(display, watchedWindow_, 0, 0, 0, 0, True);
    trap.SyncErrorCode();
  }
  if (display != nullptr && hand_ != 0 && !watching_.IsBroken()) {
    XFreeCursor(display, hand_);
  }
  hand_ = 0;
  handShown_ = false;
  xiOpcode_ = -1;
  watchedWindow_ = 0;
  listener_ = nullptr;
  watching_.Close();
  for (int& fd : wakePipe_) {
    if (fd >= 0) {
      close(fd);
      fd = -1;
    }
  }
}

void X11PreviewWindowSystem::WaitUntilUnwatched() {
  std::vector<std::thread> ended;
  {
    std::lock_guard<std::mutex> guard(endedMutex_);
    ended.swap(endedWatches_);
  }
  for (std::thread& watch : ended) {
    if (watch.get_id() == std::this_thread::get_id()) {
      // Called by the listener: the loop ends as soon as the call returns,
      // touching nothing of its watch.
      watch.detach();
    } else {
      watch.join();
    }
  }
}
