// SPDX-License-Identifier: GPL-2.0-or-later
#include "capture/camera_settings_model.h"

#include <algorithm>

namespace {

// Translates between camera controls and settings rows in both directions. RowOf turns a cached
// control into what the window shows, and DeviceValue turns a row's value back into what the
// camera takes. Change relies on a row's number being its control's position in controls_, an
// order that Rows keeps. The cache is replaced by Refresh, or patched in place after a simple
// write.
SettingsRow RowOf(const CameraControl& control) {
  SettingsRow row;
  row.label = control.name;
  row.greyed = control.inactive || control.readOnly;
  row.minimum = control.minimum;
  row.maximum = control.maximum;
  row.step = control.step > 0 ? control.step : 1;
  row.value = control.value;
  switch (control.type) {
    case CameraControlType::kInteger:
      row.kind = SettingsRow::Kind::kSlider;
      break;
    case CameraControlType::kBoolean:
      row.kind = SettingsRow::Kind::kCheckBox;
      row.value = control.value != 0 ? 1 : 0;
      break;
    case CameraControlType::kMenu:
    case CameraControlType::kIntegerMenu:
      row.kind = SettingsRow::Kind::kChoice;
      // A choice row holds a position, not the device's index: with menu indices 1, 3, 5 and value
      // 3 the row gets 1. A value that matches no entry leaves position 0.
      row.value = 0;
      for (size_t i = 0; i < control.menu.size(); ++i) {
        row.choices.push_back(control.menu[i].label);
        if (control.menu[i].index == control.value) {
          row.value = static_cast<int64_t>(i);
        }
      }
      break;
    case CameraControlType::kButton:
      row.kind = SettingsRow::Kind::kButton;
      break;
  }
  return row;
}

// The device's value for what the row shows at position or value.
bool DeviceValue(const CameraControl& control, int64_t value, int64_t* deviceValue) {
  switch (control.type) {
    case CameraControlType::kMenu:
    case CameraControlType::kIntegerMenu:
      if (value < 0 || value >= static_cast<int64_t>(control.menu.size())) {
        return false;
      }
      *deviceValue = control.menu[static_cast<size_t>(value)].index;
      return true;
    case CameraControlType::kBoolean:
      *deviceValue = value != 0 ? 1 : 0;
      return true;
    case CameraControlType::kButton:
      *deviceValue = 1;
      return true;
    case CameraControlType::kInteger: {
      const int64_t step = control.step > 0 ? control.step : 1;
      // Snaps to the nearest step counted from minimum. With range 0 to 10 and step 4, 6 gives (6
      // + 2) / 4 * 4 = 8, while 10 gives 12, which the last min brings back to 10.
      const int64_t clamped = std::clamp(value, control.minimum, control.maximum);
      *deviceValue = control.minimum + (clamped - control.minimum + step / 2) / step * step;
      *deviceValue = std::min(*deviceValue, control.maximum);
      return true;
    }
  }
  return false;
}

}  // namespace

CameraSettingsModel::CameraSettingsModel(ICameraDevice& device) : device_(device) { Refresh(); }

void CameraSettingsModel::Refresh() { controls_ = device_.QueryControls(); }

std::vector<SettingsRow> CameraSettingsModel::Rows() {
  std::vector<SettingsRow> rows;
  rows.reserve(controls_.size());
  for (const CameraControl& control : controls_) {
    rows.push_back(RowOf(control));
  }
  return rows;
}

void CameraSettingsModel::Change(size_t row, int64_t value) {
  // The row number comes from the window and may be older than the last Refresh.
  if (row >= controls_.size()) {
    return;
  }
  CameraControl& control = controls_[row];
  int64_t deviceValue = 0;
  if (control.inactive || control.readOnly || !DeviceValue(control, value, &deviceValue)) {
    return;
  }
  if (device_.SetControl(control.id, deviceValue) != 0) {
    Refresh();  // show what the camera really holds
    return;
  }
  // Refresh replaces controls_ and so ends the life of the control reference; nothing may use it
  // afterwards.
  if (control.updatesOthers || control.type == CameraControlType::kButton) {
    Refresh();
  } else {
    control.value = deviceValue;
  }
}
