// SPDX-License-Identifier: GPL-2.0-or-later
// The test's own client of an X server: a window at a known place filled
// with known rectangles, a known cursor on it, and the pointer moved with
// XTest. Nothing here goes through the module.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <vector>

// The service displays as the test started (tests point DISPLAY, which
// the module reads, at the one they use).
extern const std::string kServiceDisplay24;
extern const std::string kServiceDisplay16;

// An Xvfb of the test's own, on a free display number (or the one given),
// ended with the object (or earlier by Kill).
class PrivateXvfb {
 public:
  // screen: "WIDTHxHEIGHTxDEPTH". False when it did not come up.
  bool Start(const std::string& screen, int displayNumber = -1);
  void Kill();
  ~PrivateXvfb() { Kill(); }
  const std::string& name() const { return name_; }

 private:
  int pid_ = -1;
  std::string name_;
};

struct Colour {
  uint8_t r, g, b;
};

struct FilledRect {
  int x, y, width, height;
  Colour colour;
};

class TestScreen {
 public:
  // False (with the reason in error()) when the display cannot be opened.
  bool Open(const char* displayName);
  ~TestScreen();

  // An unmanaged window at (x, y) on the screen, black, with the rects
  // drawn into it, mapped and drawn before this returns.
  Window CreateWindow(int x, int y, int width, int height, const std::vector<FilledRect>& rects);
  // A solid cursor of size x size pixels in colour, hotspot (xhot, yhot).
  void DefineSolidCursor(Window window, int size, int xhot, int yhot, Colour colour);
  void MovePointer(int x, int y);
  // A window's top-left width x height pixels as blue, green, red bytes.
  std::vector<uint8_t> WindowPixels(Window window, int width, int height) const;
  void Destroy(Window window);
  void Resize(Window window, int width, int height);
  int Depth() const;
  Display* display() const { return display_; }
  const std::string& error() const { return error_; }

 private:
  unsigned long Pixel(Colour c) const;
  void Draw(Window window, const std::vector<FilledRect>& rects);

  Display* display_ = nullptr;
  std::string error_;
};
