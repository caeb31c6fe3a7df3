// SPDX-License-Identifier: GPL-2.0-or-later
// The settings window on its own X connection: drawn into a 24-bit box
// with our text renderer, put on the screen in whatever layout the visual
// has, and driven by its own event loop until it is closed.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/settings_window.h"
#include "platform/text_renderer.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_error_trap.h"

namespace {

using Layout = SettingsWindowLayout;

// Only the size asked of the text renderer; the drawing code centres text by the renderer's own
// LineHeight().
constexpr int kLineHeight = 15;
// The longest wait for the server before the loop looks again.
constexpr int kIdleWaitMs = 200;
// These colours are in the canvas's byte order, blue first: kKnob is blue 0xc0, green 0x60, red
// 0x20.
constexpr uint8_t kBackground[3] = {0xe8, 0xe8, 0xe8};
constexpr uint8_t kText[3] = {0x10, 0x10, 0x10};
constexpr uint8_t kGreyedText[3] = {0x98, 0x98, 0x98};
constexpr uint8_t kTrack[3] = {0x80, 0x80, 0x80};
constexpr uint8_t kKnob[3] = {0xc0, 0x60, 0x20};
constexpr uint8_t kFace[3] = {0xd0, 0xd0, 0xd0};
constexpr int kValueLeft = Layout::kControlRight + 8;

// A picture of 3 bytes per pixel (blue, green, red), top row first.
struct Canvas {
  int width;
  int height;
  std::vector<uint8_t> pixels;

  // The loop bounds clip to the canvas, so a rectangle may stick out on any side: x = -2 with w =
  // 5 paints columns 0 to 2. A size of zero or less paints nothing.
  void Fill(int x, int y, int w, int h, const uint8_t colour[3]) {
    for (int row = std::max(y, 0); row < std::min(y + h, height); ++row) {
      for (int column = std::max(x, 0); column < std::min(x + w, width); ++column) {
        std::memcpy(&pixels[(static_cast<size_t>(row) * width + column) * 3], colour, 3);
      }
    }
  }
  void Frame(int x, int y, int w, int h, const uint8_t colour[3]) {
    Fill(x, y, w, 1, colour);
    Fill(x, y + h - 1, w, 1, colour);
    Fill(x, y, 1, h, colour);
    Fill(x + w - 1, y, 1, h, colour);
  }
};

// Maps the row's value linearly onto the track, rounding down. An empty range has no slope to
// divide by, so its knob rests at the left end.
int SliderX(const SettingsRow& row) {
  if (row.maximum <= row.minimum) {
    return Layout::kControlLeft;
  }
  const int64_t span = Layout::kControlRight - Layout::kControlLeft;
  return Layout::kControlLeft +
         static_cast<int>((row.value - row.minimum) * span / (row.maximum - row.minimum));
}

// The inverse of SliderX. Clamping the offset lets a drag run past the track and still give the
// minimum or maximum, and adding span / 2 rounds to the nearest value: range 0 to 10, span 100,
// offset 37 gives (370 + 50) / 100 = 4.
int64_t SliderValue(const SettingsRow& row, int x) {
  const int64_t span = Layout::kControlRight - Layout::kControlLeft;
  const int64_t offset = std::clamp<int64_t>(x - Layout::kControlLeft, 0, span);
  return row.minimum + ((row.maximum - row.minimum) * offset + span / 2) / span;
}

// Create must succeed before RunUntilClosed. The connection and the model are borrowed and must
// outlive the window; the text renderer is owned. All drawing reads rows_, a snapshot of the
// model's rows that ChangeRow renews.
class SettingsWindow {
 public:
  SettingsWindow(X11Connection& connection, SettingsWindowModel& model, std::unique_ptr<ITextRenderer> text)
      : connection_(connection),
        display_(connection.display()),
        model_(model),
        text_(std::move(text)),
        rows_(model.Rows()) {}
  ~SettingsWindow() {
    // The image is client memory and goes in any case. The window lives on the server, so it is
    // left alone once the connection is broken or DestroyNotify has cleared window_.
    if (image_ != nullptr) {
      XDestroyImage(image_);  // frees the pixel memory too
    }
    if (window_ != 0 && !connection_.IsBroken()) {
      XDestroyWindow(display_, window_);
      XFlush(display_);
    }
  }

  bool Create(WindowHandle parent, int32_t x, int32_t y, const std::string& title);
  void RunUntilClosed(const SettingsWindowCloser& closer);

 private:
  void Draw();
  // shown: the row's place on the screen.
  void DrawRow(size_t shown, const SettingsRow& row, int top);
  void Scroll(int rows);
  void Label(const std::string& text, int x, int y, bool greyed) {
    text_->DrawText(text.c_str(), x, y, greyed ? kGreyedText : kText, canvas_.pixels.data(), canvas_.width,
                    canvas_.height);
  }
  void Present();
  // True when the click closes the window.
  bool Click(int x, int y);
  void Drag(int x);
  void ChangeRow(size_t index, int64_t value);

  X11Connection& connection_;
  Display* display_;
  SettingsWindowModel& model_;
  std::unique_ptr<ITextRenderer> text_;
  std::vector<SettingsRow> rows_;
  Window window_ = 0;
  Atom deleteWindow_ = 0;
  Canvas canvas_{};
  XImage* image_ = nullptr;
  // The screen's default context, which belongs to Xlib and is not freed here.
  GC gc_ = nullptr;
  // Index into rows_ of the slider being dragged, -1 when none is.
  int dragRow_ = -1;
  size_t firstRow_ = 0;  // the row at the top
  // Set once by Create and at most rows_.size(), which the subtraction in Scroll relies on.
  size_t visibleRows_ = 0;
};

bool SettingsWindow::Create(WindowHandle parent, int32_t x, int32_t y, const std::string& title) {
  const int screen = DefaultScreen(display_);
  const Window root = RootWindow(display_, screen);
  if (parent == 0) {
    parent = root;
  }
  int left = x;
  int top = y;
  {
    // The parent may already be gone, and Xlib's default handler ends the process on such an
    // error, so these two requests run under a trap.
    X11ErrorTrap trap(display_);
    XWindowAttributes attributes;
    Window child = 0;
    // The new window is a child of the root, so the parent's coordinates become root ones: x = 10
    // in a parent whose inside starts at 300 gives left = 310.
    if (XGetWindowAttributes(display_, parent, &attributes) == 0 ||
        !XTranslateCoordinates(display_, parent, root, x, y, &left, &top, &child)) {
      return false;
    }
  }
  // Rows that do not fit the screen are reached with the wheel.
  const int fitting = (DisplayHeight(display_, screen) - Layout::Height(0) - 40) / Layout::kRowHeight;
  // At least one row is kept even on a tiny screen. With 30 rows and room for 20, 20 are shown and
  // 10 are left to scrolling.
  visibleRows_ = std::min(rows_.size(), static_cast<size_t>(std::max(fitting, 1)));
  canvas_ = {Layout::kWidth, Layout::Height(visibleRows_), {}};
  canvas_.pixels.resize(static_cast<size_t>(canvas_.width) * canvas_.height * 3);

  XSetWindowAttributes attributes{};
  attributes.background_pixel = WhitePixel(display_, screen);
  // Button1MotionMask reports motion only while the left button is held, which is what Drag needs;
  // StructureNotifyMask brings DestroyNotify.
  attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | Button1MotionMask |
                          KeyPressMask | StructureNotifyMask;
  // Depth and visual are copied from the root, so they match the default visual, depth and context
  // used for the image below; XPutImage fails on a depth mismatch.
  window_ = XCreateWindow(display_, root, left, top, canvas_.width, canvas_.height, 0, CopyFromParent,
                          InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attributes);
  if (window_ == 0) {
    return false;
  }
  XStoreName(display_, window_, title.c_str());
  // XStoreName sets the older title property; this one carries the title as UTF-8. Its length is
  // in bytes, without the terminator.
  XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_NAME", False),
                  XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  if (parent != root) {
    XSetTransientForHint(display_, window_, parent);
  }
  Atom dialog = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  // Format 32 means an array of C longs to Xlib, even where a long has 64 bits, so an Atom can be
  // passed as it is.
  XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&dialog), 1);
  Atom modal = XInternAtom(display_, "_NET_WM_STATE_MODAL", False);
  // Has to be set before the window is mapped: window managers read the initial state then, and
  // later changes go through a client message.
  XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_STATE", False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&modal), 1);
  XSizeHints hints{};
  // Equal minimum and maximum sizes forbid resizing, because the canvas and the image keep the
  // size they get here.
  hints.flags = PPosition | PMinSize | PMaxSize;
  hints.x = left;
  hints.y = top;
  hints.min_width = hints.max_width = canvas_.width;
  hints.min_height = hints.max_height = canvas_.height;
  XSetWMNormalHints(display_, window_, &hints);
  // Asks the window manager to send a message on close instead of cutting the connection;
  // RunUntilClosed compares against this atom.
  deleteWindow_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display_, window_, &deleteWindow_, 1);

  Visual* visual = DefaultVisual(display_, screen);
  const int depth = DefaultDepth(display_, screen);
  // Must come from the malloc family, as XDestroyImage frees it. Four bytes hold a pixel of any
  // depth up to 32, and Xlib works out the row stride from the 0 passed last.
  char* memory = static_cast<char*>(calloc(static_cast<size_t>(canvas_.width) * canvas_.height, 4));
  image_ = XCreateImage(display_, visual, depth, ZPixmap, 0, memory, canvas_.width, canvas_.height, 32, 0);
  if (image_ == nullptr) {
    free(memory);
    return false;
  }
  gc_ = DefaultGC(display_, screen);
  // Nothing is drawn yet: the server answers the mapping with an Expose event, and that triggers
  // the first Draw.
  XMapRaised(display_, window_);
  XFlush(display_);
  return true;
}

void SettingsWindow::RunUntilClosed(const SettingsWindowCloser& closer) {
  // The wait is poll's, never XNextEvent's: a server that goes away while
  // Xlib blocks there leaves it reading an event queue that is gone once
  // the I/O error handler returns.
  pollfd server{ConnectionNumber(display_), POLLIN, 0};
  for (;;) {
    // XPending flushes our requests and reads what has arrived, so a lost server shows up here,
    // before IsBroken is asked. Polling is right only when it finds nothing, since events already
    // in Xlib's queue would not wake poll.
    const bool pending = XPending(display_) > 0;
    // A display that went away closes the window, as does the closer.
    if (connection_.IsBroken() || closer.CloseRequested()) {
      return;
    }
    if (!pending) {
      // Timeout, data and error all lead back to the top of the loop, so a close request is
      // noticed within about 200 ms even when the server is silent.
      poll(&server, 1, kIdleWaitMs);
      continue;
    }
    XEvent event;
    XNextEvent(display_, &event);
    switch (event.type) {
      case Expose:
        // count tells how many Expose events still follow. Draw repaints everything, so one call
        // at the last of them is enough.
        if (event.xexpose.count == 0) {
          Draw();
        }
        break;
      case ButtonPress:
        // X reports the wheel as buttons 4 (up) and 5 (down); each notch moves three rows.
        if (event.xbutton.button == Button4 || event.xbutton.button == Button5) {
          Scroll(event.xbutton.button == Button4 ? -3 : 3);
        } else if (event.xbutton.button == Button1 && Click(event.xbutton.x, event.xbutton.y)) {
          return;
        }
        break;
      case MotionNotify:
        Drag(event.xmotion.x);
        break;
      case ButtonRelease:
        dragRow_ = -1;
        break;
      case KeyPress:
        if (XLookupKeysym(&event.xkey, 0) == XK_Escape) {
          return;
        }
        break;
      case ClientMessage:
        if (static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow_) {
          return;
        }
        break;
      case DestroyNotify:
        // The server has already destroyed the window; clearing the handle keeps the destructor
        // from doing it again.
        window_ = 0;
        return;
      default:
        break;
    }
  }
}

// Repaints the whole canvas from rows_ and sends it out; there are no partial updates, so any
// change of state just calls this.
void SettingsWindow::Draw() {
  canvas_.Fill(0, 0, canvas_.width, canvas_.height, kBackground);
  for (size_t shown = 0; shown < visibleRows_ && firstRow_ + shown < rows_.size(); ++shown) {
    DrawRow(shown, rows_[firstRow_ + shown],
            Layout::kFirstRowTop + static_cast<int>(shown) * Layout::kRowHeight);
  }
  // The thumb appears only when some rows are hidden. With 20 of 30 rows visible, firstRow_ at 10
  // and a track of 600 pixels, it starts at 200 and is 400 high, ending exactly at the track's
  // end.
  if (visibleRows_ < rows_.size()) {
    const int trackHeight = static_cast<int>(visibleRows_) * Layout::kRowHeight;
    const int thumbTop = static_cast<int>(firstRow_ * trackHeight / rows_.size());
    const int thumbHeight = static_cast<int>(visibleRows_ * trackHeight / rows_.size());
    canvas_.Fill(Layout::kWidth - 6, Layout::kFirstRowTop + thumbTop, 4, thumbHeight, kTrack);
  }
  const int closeTop = Layout::CloseTop(visibleRows_);
  canvas_.Fill(Layout::CloseLeft(), closeTop, Layout::kCloseWidth, Layout::kCloseHeight, kFace);
  canvas_.Frame(Layout::CloseLeft(), closeTop, Layout::kCloseWidth, Layout::kCloseHeight, kTrack);
  Label("Close", Layout::CloseLeft() + 24, closeTop + (Layout::kCloseHeight - text_->LineHeight()) / 2,
        false);
  Present();
}

void SettingsWindow::DrawRow(size_t shown, const SettingsRow& row, int top) {
  const int textTop = top + (Layout::kRowHeight - text_->LineHeight()) / 2;
  const int centre = Layout::RowCentreY(shown);
  Label(row.label, 10, textTop, row.greyed);
  const uint8_t* ink = row.greyed ? kGreyedText : kKnob;
  switch (row.kind) {
    case SettingsRow::Kind::kSlider:
      canvas_.Fill(Layout::kControlLeft, centre - 1, Layout::kControlRight - Layout::kControlLeft, 3, kTrack);
      // The knob is 9 by 17 pixels with SliderX at its middle, so it reaches 4 pixels past the
      // track at either end.
      canvas_.Fill(SliderX(row) - 4, centre - 8, 9, 17, ink);
      Label(std::to_string(row.value), kValueLeft, textTop, row.greyed);
      break;
    case SettingsRow::Kind::kCheckBox:
      canvas_.Frame(Layout::kControlLeft, centre - 8, 17, 17, kText);
      if (row.value != 0) {
        canvas_.Fill(Layout::kControlLeft + 4, centre - 4, 9, 9, ink);
      }
      break;
    case SettingsRow::Kind::kChoice: {
      // A value outside the list shows as blank text instead of indexing past choices.
      const std::string choice = row.value >= 0 && row.value < static_cast<int64_t>(row.choices.size())
                                     ? row.choices[row.value]
                                     : "";
      Label("<", Layout::kControlLeft, textTop, row.greyed);
      Label(choice, Layout::kControlLeft + 20, textTop, row.greyed);
      Label(">", Layout::kControlRight - 8, textTop, row.greyed);
      break;
    }
    case SettingsRow::Kind::kButton:
      canvas_.Fill(Layout::kControlLeft, top + 3, 90, Layout::kRowHeight - 6, kFace);
      // Drawn after the face, which would otherwise cover the border.
      canvas_.Frame(Layout::kControlLeft, top + 3, 90, Layout::kRowHeight - 6, kTrack);
      Label("Run", Layout::kControlLeft + 30, textTop, row.greyed);
      break;
  }
}

void SettingsWindow::Present() {
  const unsigned long redMask = image_->red_mask;
  const unsigned long greenMask = image_->green_mask;
  const unsigned long blueMask = image_->blue_mask;
  // Scales an 8-bit channel into the visual's mask, whatever its width.
  auto place = [](uint8_t value, unsigned long mask) -> unsigned long {
    // A zero mask has no lowest set bit, and __builtin_ctzl is undefined for 0.
    if (mask == 0) {
      return 0;
    }
    // For the mask 0xf800 the shift is 11 and the maximum 31, so a value of 128 becomes (128 * 31
    // + 127) / 255 = 16, placed as 0x8000.
    const int shift = __builtin_ctzl(mask);
    const unsigned long maximum = mask >> shift;
    return ((value * maximum + 127) / 255) << shift;
  };
  for (int y = 0; y < canvas_.height; ++y) {
    for (int x = 0; x < canvas_.width; ++x) {
      const uint8_t* p = &canvas_.pixels[(static_cast<size_t>(y) * canvas_.width + x) * 3];
      XPutPixel(image_, x, y, place(p[2], redMask) | place(p[1], greenMask) | place(p[0], blueMask));
    }
  }
  XPutImage(display_, window_, gc_, image_, 0, 0, 0, 0, canvas_.width, canvas_.height);
  XFlush(display_);
}

void SettingsWindow::Scroll(int rows) {
  const int64_t last = static_cast<int64_t>(rows_.size() - visibleRows_);
  // Signed arithmetic lets a scroll above the first row go negative and be clamped instead of
  // wrapping round. With 30 rows and 20 visible, going down 3 from row 9 stops at 10.
  firstRow_ = static_cast<size_t>(std::clamp<int64_t>(static_cast<int64_t>(firstRow_) + rows, 0, last));
  Draw();
}

bool SettingsWindow::Click(int x, int y) {
  const int closeTop = Layout::CloseTop(visibleRows_);
  if (x >= Layout::CloseLeft() && x < Layout::CloseLeft() + Layout::kCloseWidth && y >= closeTop &&
      y < closeTop + Layout::kCloseHeight) {
    return true;
  }
  // Division truncates towards zero, so without this test a click just above the first row would
  // count as a hit on it. The 6 pixels of slack cover the knob's overhang on the left.
  if (y < Layout::kFirstRowTop || x < Layout::kControlLeft - 6) {
    return false;
  }
  const size_t shown = static_cast<size_t>((y - Layout::kFirstRowTop) / Layout::kRowHeight);
  const size_t index = firstRow_ + shown;
  if (shown >= visibleRows_ || index >= rows_.size() || rows_[index].greyed) {
    return false;
  }
  // This refers into rows_, which ChangeRow replaces; do not read row after that call.
  const SettingsRow& row = rows_[index];
  switch (row.kind) {
    case SettingsRow::Kind::kSlider:
      dragRow_ = static_cast<int>(index);
      // The knob jumps to the click at once, and dragRow_ makes later motion events carry on from
      // there.
      ChangeRow(index, SliderValue(row, x));
      break;
    case SettingsRow::Kind::kCheckBox:
      ChangeRow(index, row.value != 0 ? 0 : 1);
      break;
    case SettingsRow::Kind::kChoice: {
      const bool forward = x >= (Layout::kControlLeft + Layout::kControlRight) / 2;
      const int64_t last = static_cast<int64_t>(row.choices.size()) - 1;
      // Steps stop at the ends instead of wrapping. An empty list makes last -1, and the inner max
      // keeps the upper bound from falling below the lower one, which std::clamp does not allow.
      ChangeRow(index, std::clamp<int64_t>(row.value + (forward ? 1 : -1), 0, std::max<int64_t>(last, 0)));
      break;
    }
    case SettingsRow::Kind::kButton:
      ChangeRow(index, 1);
      break;
  }
  return false;
}

void SettingsWindow::Drag(int x) {
  if (dragRow_ >= 0 && static_cast<size_t>(dragRow_) < rows_.size()) {
    const int64_t value = SliderValue(rows_[dragRow_], x);
    // Many pixels can map to one value; skipping those spares the model a call and the window a
    // repaint.
    if (value != rows_[dragRow_].value) {
      ChangeRow(static_cast<size_t>(dragRow_), value);
    }
  }
}

// Reads all rows back from the model instead of patching one, so the drawing shows what the model
// made of the value and any effect on other rows. An equal row count keeps firstRow_, visibleRows_
// and dragRow_ valid.
void SettingsWindow::ChangeRow(size_t index, int64_t value) {
  model_.Change(index, value);
  std::vector<SettingsRow> rows = model_.Rows();
  if (rows.size() == rows_.size()) {
    rows_ = std::move(rows);  // a camera that changed its list keeps the old layout
  }
  Draw();
}

}  // namespace

// Blocks the caller until the window closes. False means that the renderer, the connection or the
// window could not be made; a close request that is already pending still returns true.
bool RunModalSettingsWindow(WindowHandle parent, int32_t x, int32_t y, const std::string& title,
                            SettingsWindowModel& model, const SettingsWindowCloser& closer) {
  std::unique_ptr<ITextRenderer> text = CreateTextRenderer("Arial", kLineHeight);
  X11Connection connection;
  int error = 0;
  if (!text || !connection.Open(&error)) {
    return false;
  }
  // Declared after connection, so it is destroyed first, while the display it uses is still open.
  SettingsWindow window(connection, model, std::move(text));
  if (!window.Create(parent, x, y, title)) {
    return false;
  }
  if (!closer.CloseRequested()) {
    window.RunUntilClosed(closer);
  }
  return true;
}
