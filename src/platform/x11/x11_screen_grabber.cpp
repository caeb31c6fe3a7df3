// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/x11/x11_screen_grabber.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/x11/x11_error_trap.h"

namespace {

// The X protocol's largest image side.
constexpr int32_t kMaxRegionSide = 32767;

// Gives the storage size of a pixel, which can exceed the depth: a depth of 24 is commonly kept in
// 32 bits. A depth the server doesn't list yields 0, which matches none of the cases in
// ProbeScreenFormat and so ends there as -1.
int BitsPerPixelOfDepth(Display* display, int depth) {
  int count = 0;
  XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
  int bits = 0;
  for (int i = 0; i < count; ++i) {
    if (formats[i].depth == depth) {
      bits = formats[i].bits_per_pixel;
    }
  }
  if (formats) {
    XFree(formats);
  }
  return bits;
}

// Frees the header only: the pixels belong to the segment or a vector.
void DestroyHeader(XImage*& image) {
  if (image) {
    // XDestroyImage on a plain image frees the data along with the header, so the pointer is
    // cleared first. Otherwise it would free memory that plainBuffer_ still owns.
    image->data = nullptr;
    XDestroyImage(image);
    image = nullptr;
  }
}

}  // namespace

// Maps the default visual to a format number by its colour masks and storage size together;
// neither is enough alone. Masks ff0000/ff00/ff give 19 when stored in 32 bits and 21 when packed
// in 24. A layout that fits no case gives -1 without touching *lastError_, which is set only when
// the connection can't be opened.
int32_t X11ScreenGrabber::ProbeScreenFormat() {
  int error = 0;
  if (!connection_.Open(&error)) {
    *lastError_ = error;
    return -1;
  }
  Display* display = connection_.display();
  const int screen = DefaultScreen(display);
  const Visual* visual = DefaultVisual(display, screen);
  const int bits = BitsPerPixelOfDepth(display, DefaultDepth(display, screen));
  // The masks describe a pixel as a number, not as bytes in memory. Only with the least
  // significant byte first does a blue mask of 0xff put blue in the first byte.
  if (ImageByteOrder(display) != LSBFirst) {
    return -1;
  }
  const unsigned long r = visual->red_mask, g = visual->green_mask, b = visual->blue_mask;
  if (r == 0xff0000 && g == 0xff00 && b == 0xff) {
    return bits == 32 ? 19 : bits == 24 ? 21 : -1;
  }
  if (bits == 16 && r == 0xf800 && g == 0x07e0 && b == 0x1f) {
    return 14;
  }
  if (bits == 16 && r == 0x7c00 && g == 0x03e0 && b == 0x1f) {
    return 13;
  }
  return -1;
}

// Must succeed before Grab: it creates image_ and the memory behind it, shared if possible, plain
// otherwise. Asking again for the same size on the same connection costs nothing. A refused size
// still drops the previous image, so a Grab after that fails with ENOTCONN.
bool X11ScreenGrabber::PrepareRegion(int32_t width, int32_t height) {
  int error = 0;
  if (!connection_.Open(&error)) {
    *lastError_ = error;
    return false;
  }
  Display* display = connection_.display();
  if (image_ && preparedOn_ == display && image_->width == width && image_->height == height) {
    return true;
  }
  Release();
  if (width <= 0 || height <= 0 || width > kMaxRegionSide || height > kMaxRegionSide) {
    *lastError_ = EINVAL;
    return false;
  }
  const int screen = DefaultScreen(display);
  preparedOn_ = display;
  if (useSharedMemory_ && XShmQueryExtension(display)) {
    image_ = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap,
                             nullptr, &segment_, width, height);
    // A failed attach has already undone its segment and left attached_ false, so the plain path
    // below starts clean and GrabInto later picks the matching call.
    if (image_ && AttachSharedMemory(display)) {
      return true;
    }
    DestroyHeader(image_);
  }
  // No shared memory (a remote display, or the server refused it).
  image_ = XCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap, 0,
                        nullptr, width, height, 32, 0);
  if (!image_) {
    *lastError_ = ENOMEM;
    preparedOn_ = nullptr;
    return false;
  }
  try {
    // Widened before multiplying: at 32 bits per pixel the largest region takes 131068 * 32767 =
    // 4294705156 bytes, more than an int holds.
    plainBuffer_.assign(static_cast<size_t>(image_->bytes_per_line) * height, 0);
  } catch (const std::bad_alloc&) {
    Release();
    *lastError_ = ENOMEM;
    return false;
  }
  image_->data = reinterpret_cast<char*>(plainBuffer_.data());
  return true;
}

bool X11ScreenGrabber::AttachSharedMemory(Display* display) {
  const size_t size = static_cast<size_t>(image_->bytes_per_line) * image_->height;
  segment_.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (segment_.shmid < 0) {
    return false;
  }
  void* address = shmat(segment_.shmid, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(segment_.shmid, IPC_RMID, nullptr);
    return false;
  }
  segment_.shmaddr = static_cast<char*>(address);
  segment_.readOnly = False;
  image_->data = segment_.shmaddr;
  X11ErrorTrap trap(display);
  // XShmAttach only queues the request, and a refusal comes back later as an X error. The sync
  // collects it, and also makes sure the server has answered before the segment is marked for
  // removal.
  const bool attached = XShmAttach(display, &segment_) && trap.SyncErrorCode() == 0;
  // Marked for removal now, so the segment goes away with its last user
  // even if this process dies.
  shmctl(segment_.shmid, IPC_RMID, nullptr);
  if (!attached) {
    shmdt(segment_.shmaddr);
    segment_ = {};
    return false;
  }
  attached_ = true;
  return true;
}

// Also ends the life of what callers were given: the pixels from Grab and the argb pointer from
// ReadCursor. Requests go out only if the connection is still the one the image was prepared on;
// local memory is let go in either case.
void X11ScreenGrabber::Release() {
  Display* display = connection_.display();
  const bool usable = display && display == preparedOn_ && !connection_.IsBroken();
  DropAskedCursor(display);
  cursorReply_.reset();
  if (attached_) {
    if (usable) {
      X11ErrorTrap trap(display);
      XShmDetach(display, &segment_);
      trap.SyncErrorCode();
    }
    shmdt(segment_.shmaddr);
    segment_ = {};
    attached_ = false;
  }
  DestroyHeader(image_);
  // Has to go together with image_, whose memory it points into.
  DestroyHeader(clippedImage_);
  plainBuffer_ = {};
  composed_ = {};
  preparedOn_ = nullptr;
}

// Fills the image from the root window at x, y. The rectangle must lie wholly on the screen, or
// the server answers with an error, hence GrabClipped. Both calls wait for a reply, so the trap
// needs no sync. *lastError_ gets the X error code if there was one, else EIO.
bool X11ScreenGrabber::GrabInto(Display* display, XImage* image, int x, int y) {
  X11ErrorTrap trap(display);
  bool done;
  if (attached_) {
    done = XShmGetImage(display, DefaultRootWindow(display), image, x, y, AllPlanes) != 0;
  } else {
    done = XGetSubImage(display, DefaultRootWindow(display), x, y, image->width, image->height, AllPlanes,
                        ZPixmap, image, 0, 0) != nullptr;
  }
  if (!done || trap.ErrorCode() != 0 || connection_.IsBroken()) {
    *lastError_ = trap.ErrorCode() != 0 ? trap.ErrorCode() : EIO;
    return false;
  }
  return true;
}

// Hands out a view, not a copy: the next grab overwrites it. Rows may be padded, so readers must
// step by stride: 3 pixels of 24 bits take 9 bytes in a row of 12.
void X11ScreenGrabber::Describe(XImage* image, ScreenPixels* pixels) {
  pixels->data = reinterpret_cast<uint8_t*>(image->data);
  pixels->width = image->width;
  pixels->height = image->height;
  pixels->stride = image->bytes_per_line;
  pixels->bytesPerPixel = image->bits_per_pixel / 8;
}

bool X11ScreenGrabber::Grab(int32_t x, int32_t y, ScreenPixels* pixels) {
  Display* display = connection_.display();
  if (!image_ || display != preparedOn_ || connection_.IsBroken()) {
    *lastError_ = ENOTCONN;
    return false;
  }
  // Asked before the pixels, so the reply can arrive during the image's round trip and ReadCursor
  // seldom has to wait for one of its own.
  AskCursorAhead(display);
  if (!connection_.CheckXcb()) {
    *lastError_ = EIO;
    return false;
  }
  // 64-bit sums: a region far off the screen must not overflow.
  const int64_t regionRight = int64_t{x} + image_->width;
  const int64_t regionBottom = int64_t{y} + image_->height;
  // The screen may have grown since the connection measured it.
  if (regionRight > connection_.RootWidth() || regionBottom > connection_.RootHeight()) {
    // A region that really reaches past the right or bottom edge pays this round trip on every
    // grab.
    connection_.RefreshRootSize();
  }
  const int64_t right = std::min<int64_t>(regionRight, connection_.RootWidth());
  const int64_t bottom = std::min<int64_t>(regionBottom, connection_.RootHeight());
  const int left = std::max(x, 0);
  const int top = std::max(y, 0);
  if (left == x && top == y && right == regionRight && bottom == regionBottom) {
    if (!GrabInto(display, image_, x, y)) {
      return false;
    }
    Describe(image_, pixels);
    return true;
  }
  if (!GrabClipped(display, x, y, left, top, static_cast<int>(right), static_cast<int>(bottom))) {
    return false;
  }
  // composed_ has the layout of image_, so only the data pointer differs.
  Describe(image_, pixels);
  pixels->data = composed_.data();
  return true;
}

// Builds the region in composed_: black first, then the visible part copied to its place. left,
// top, right and bottom bound that part in screen coordinates, while x and y may be negative.
bool X11ScreenGrabber::GrabClipped(Display* display, int x, int y, int left, int top, int right, int bottom) {
  const size_t size = static_cast<size_t>(image_->bytes_per_line) * image_->height;
  if (composed_.size() != size) {
    try {
      composed_.assign(size, 0);
    } catch (const std::bad_alloc&) {
      *lastError_ = ENOMEM;
      return false;
    }
  }
  // Cleared on every grab, since the visible part may have moved and would leave old pixels around
  // it.
  std::fill(composed_.begin(), composed_.end(), 0);
  if (right <= left || bottom <= top) {
    return true;  // wholly off the screen: all black
  }
  const int width = right - left;
  const int height = bottom - top;
  if (!clippedImage_ || clippedImage_->width != width || clippedImage_->height != height) {
    DestroyHeader(clippedImage_);
    const int screen = DefaultScreen(display);
    clippedImage_ =
        attached_ ? XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                                    ZPixmap, nullptr, &segment_, width, height)
                  : XCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                                 ZPixmap, 0, nullptr, width, height, 32, 0);
    if (!clippedImage_) {
      *lastError_ = ENOMEM;
      return false;
    }
    // The visible part is never larger than the whole region, so it fits
    // the region's memory.
    clippedImage_->data = image_->data;
  }
  if (!GrabInto(display, clippedImage_, left, top)) {
    return false;
  }
  const int bytesPerPixel = image_->bits_per_pixel / 8;
  for (int row = 0; row < height; ++row) {
    const uint8_t* from =
        reinterpret_cast<const uint8_t*>(clippedImage_->data) + size_t(row) * clippedImage_->bytes_per_line;
    // The two images have different row lengths. For a region 100 wide at x = -10, y = -5 with
    // 32-bit pixels, the first visible row lands at 5 * 400 + 10 * 4 = 2040.
    uint8_t* to =
        composed_.data() + size_t(top - y + row) * image_->bytes_per_line + size_t(left - x) * bytesPerPixel;
    std::memcpy(to, from, size_t(width) * bytesPerPixel);
  }
  return true;
}

bool X11ScreenGrabber::HasCursorExtension(Display* display) {
  // Asks the server once per connection (libXfixes keeps the answer), which
  // also tells it the version that the requests below speak.
  int eventBase = 0;
  int errorBase = 0;
  return XFixesQueryExtension(display, &eventBase, &errorBase);
}

// Asks only if the caller has been reading cursors. The first ReadCursor turns this on, and one
// grab whose cursor goes unread turns it off until the next ReadCursor.
void X11ScreenGrabber::AskCursorAhead(Display* display) {
  if (cursorAskedOn_ != nullptr) {
    // The last grab's cursor went unread: the caller draws none.
    DropAskedCursor(display);
    cursorWanted_ = false;
  }
  if (cursorWanted_ && HasCursorExtension(display)) {
    xcb_connection_t* xcb = XGetXCBConnection(display);
    // XCB hands back a cookie to redeem later, where the Xlib call would wait for the reply here.
    cursorCookie_ = xcb_xfixes_get_cursor_image(xcb);
    cursorAskedOn_ = display;
    // Sent now, so that Xlib finds nothing of ours left to send.
    xcb_flush(xcb);
  }
}

void X11ScreenGrabber::DropAskedCursor(Display* display) {
  // A reply asked for on a connection since closed went with it.
  if (cursorAskedOn_ != nullptr && cursorAskedOn_ == display && !connection_.IsBroken()) {
    xcb_discard_reply(XGetXCBConnection(display), cursorCookie_.sequence);
  }
  cursorAskedOn_ = nullptr;
}

// cursor->argb points into cursorReply_, so it holds only until the next ReadCursor or Release.
bool X11ScreenGrabber::ReadCursor(CursorImage* cursor) {
  Display* display = connection_.display();
  if (!display || connection_.IsBroken()) {
    return false;
  }
  cursorWanted_ = true;
  // Nothing is pending on this connection, as on the first read or a second one after the same
  // grab: ask now and wait.
  if (cursorAskedOn_ != display) {
    DropAskedCursor(display);
    if (!HasCursorExtension(display)) {
      return false;
    }
    cursorCookie_ = xcb_xfixes_get_cursor_image(XGetXCBConnection(display));
  }
  // The cookie is used up by the wait below, so it must no longer count as pending, or the next
  // grab would discard it.
  cursorAskedOn_ = nullptr;
  xcb_generic_error_t* error = nullptr;
  cursorReply_.reset(xcb_xfixes_get_cursor_image_reply(XGetXCBConnection(display), cursorCookie_, &error));
  free(error);
  // The pixel count must equal width * height, or a reader going by the sizes could run past the
  // reply. The product is 64-bit because two 16-bit sides can reach 4294836225.
  if (!connection_.CheckXcb() || !cursorReply_ ||
      xcb_xfixes_get_cursor_image_cursor_image_length(cursorReply_.get()) !=
          int64_t{cursorReply_->width} * cursorReply_->height) {
    cursorReply_.reset();
    return false;
  }
  cursor->x = cursorReply_->x;
  cursor->y = cursorReply_->y;
  cursor->xhot = cursorReply_->xhot;
  cursor->yhot = cursorReply_->yhot;
  cursor->width = cursorReply_->width;
  cursor->height = cursorReply_->height;
  cursor->argb = xcb_xfixes_get_cursor_image_cursor_image(cursorReply_.get());
  return true;
}
