// SPDX-License-Identifier: GPL-2.0-or-later
// The module's own small modal settings window: one row per setting
// (slider, check box, choice or button), changes handed to the model at
// once, and a close button.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "kavo/platform_types.h"

struct SettingsRow {
  enum class Kind { kSlider, kCheckBox, kChoice, kButton };
  Kind kind = Kind::kSlider;
  std::string label;
  int64_t minimum = 0;
  int64_t maximum = 0;
  int64_t step = 1;
  int64_t value = 0;                 // the slider's value, 0 or 1, or the choice's position
  std::vector<std::string> choices;  // in order, for choices
  bool greyed = false;               // shown, but takes no input
};

class SettingsWindowModel {
 public:
  virtual std::vector<SettingsRow> Rows() = 0;
  // A row was changed to value (a choice's position; 1 for a button).
  // The window reads Rows again afterwards.
  virtual void Change(size_t row, int64_t value) = 0;

 protected:
  virtual ~SettingsWindowModel() = default;
};

// Where things are, in the window's coordinates (tests drive it by these),
// for a window showing rows rows (all of them unless the screen is too
// small: the wheel scrolls then).
struct SettingsWindowLayout {
  static constexpr int kWidth = 440;
  static constexpr int kRowHeight = 30;
  static constexpr int kFirstRowTop = 10;
  static constexpr int kControlLeft = 190;   // sliders run from here...
  static constexpr int kControlRight = 370;  // ...to here (the value stands right of it)
  static constexpr int kCloseWidth = 90;
  static constexpr int kCloseHeight = 26;
  static int Height(size_t rows) {
    return kFirstRowTop + static_cast<int>(rows) * kRowHeight + kCloseHeight + 20;
  }
  static int RowCentreY(size_t row) {
    return kFirstRowTop + static_cast<int>(row) * kRowHeight + kRowHeight / 2;
  }
  // The close button's top-left corner.
  static int CloseLeft() { return kWidth - kCloseWidth - 20; }
  static int CloseTop(size_t rows) { return Height(rows) - kCloseHeight - 10; }
};

// Closes the window of one RunModalSettingsWindow call from any thread, so
// that what its model works on can be taken away once the call returned.
class SettingsWindowCloser {
 public:
  // Returns at once: the window's loop sees it within its idle wait, and a
  // window not shown yet is not shown.
  void Close() { closeRequested_ = true; }
  bool CloseRequested() const { return closeRequested_; }

 private:
  std::atomic<bool> closeRequested_{false};
};

// Shows the window with title at (x, y) of parent, 0 meaning the desktop
// (a top-level window of its own, kept above parent), and returns when the
// user closes it or closer is told to: true then, false when parent is not
// a window or nothing could be shown.
bool RunModalSettingsWindow(WindowHandle parent, int32_t x, int32_t y, const std::string& title,
                            SettingsWindowModel& model, const SettingsWindowCloser& closer);
