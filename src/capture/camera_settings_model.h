// SPDX-License-Identifier: GPL-2.0-or-later
// The camera's controls as rows of the settings window: integers as
// sliders, booleans as check boxes, menus as choices, buttons as buttons;
// inactive and read-only controls greyed. A change is written to the
// camera at once, and the rows are read again when it may have changed
// others.
#pragma once

#include <vector>

#include "platform/camera_device.h"
#include "platform/settings_window.h"

class CameraSettingsModel : public SettingsWindowModel {
 public:
  explicit CameraSettingsModel(ICameraDevice& device);

  std::vector<SettingsRow> Rows() override;
  void Change(size_t row, int64_t value) override;
  bool Empty() const { return controls_.empty(); }

  // Reads the controls and their values from the camera again.
  void Refresh();

 private:
  ICameraDevice& device_;
  std::vector<CameraControl> controls_;
};
