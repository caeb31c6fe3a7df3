// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/v4l2/v4l2_control_list.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Translates between V4L2 controls and the CameraControl records hosts see. ListV4l2Controls walks
// the driver's controls, using TypeOf to filter out unsupported types, ReadValue for the current
// value and ReadMenu for the choices. SetV4l2Control writes one value through the same
// extended-control request that ReadValue uses for reading. Nothing is cached between calls.
bool TypeOf(uint32_t v4l2Type, CameraControlType* type) {
  switch (v4l2Type) {
    case V4L2_CTRL_TYPE_INTEGER:
      *type = CameraControlType::kInteger;
      return true;
    case V4L2_CTRL_TYPE_BOOLEAN:
      *type = CameraControlType::kBoolean;
      return true;
    case V4L2_CTRL_TYPE_MENU:
      *type = CameraControlType::kMenu;
      return true;
    case V4L2_CTRL_TYPE_INTEGER_MENU:
      *type = CameraControlType::kIntegerMenu;
      return true;
    case V4L2_CTRL_TYPE_BUTTON:
      *type = CameraControlType::kButton;
      return true;
    default:
      return false;
  }
}

std::string BoundedText(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

void ReadMenu(V4l2SystemCalls& calls, int fd, CameraControl* control) {
  // The 64-bit index cannot wrap when maximum is the largest 32-bit value, and a negative minimum
  // ends the loop at once.
  for (int64_t index = control->minimum; index <= control->maximum && index >= 0; ++index) {
    v4l2_querymenu item{};
    item.id = control->id;
    item.index = static_cast<uint32_t>(index);
    if (calls.Ioctl(fd, VIDIOC_QUERYMENU, &item) != 0) {
      continue;  // drivers leave holes in their menus
    }
    // The stored index is what SetV4l2Control expects as the value. With entries 0, 1 and 3 valid,
    // the menu has three rows that keep those numbers.
    control->menu.push_back(
        {index, control->type == CameraControlType::kMenu
                    ? BoundedText(reinterpret_cast<const char*>(item.name), sizeof item.name)
                    : std::to_string(item.value)});
  }
}

bool ReadValue(V4l2SystemCalls& calls, int fd, uint32_t id, int64_t* value) {
  v4l2_ext_control one{};
  one.id = id;
  v4l2_ext_controls request{};
  // Requests carry a control class, derived here from the id, and an array of controls, here just
  // one.
  request.which = V4L2_CTRL_ID2WHICH(id);
  request.count = 1;
  request.controls = &one;
  if (calls.Ioctl(fd, VIDIOC_G_EXT_CTRLS, &request) != 0) {
    return false;
  }
  *value = one.value;
  return true;
}

}  // namespace

std::vector<CameraControl> ListV4l2Controls(V4l2SystemCalls& calls, int fd) {
  std::vector<CameraControl> controls;
  v4l2_query_ext_ctrl query{};
  // With this flag the driver returns the first control whose id is above the given one; starting
  // from 0 finds the lowest.
  query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
  while (calls.Ioctl(fd, VIDIOC_QUERY_EXT_CTRL, &query) == 0) {
    CameraControl control;
    const bool listed = (query.flags & V4L2_CTRL_FLAG_DISABLED) == 0 && TypeOf(query.type, &control.type);
    if (listed) {
      control.id = query.id;
      control.name = BoundedText(query.name, sizeof query.name);
      control.minimum = query.minimum;
      control.maximum = query.maximum;
      control.step = static_cast<int64_t>(query.step);
      control.defaultValue = query.default_value;
      // A stand-by value: it remains if the control is write-only, is a button or cannot be read.
      control.value = query.default_value;
      control.inactive = (query.flags & V4L2_CTRL_FLAG_INACTIVE) != 0;
      // A grabbed control is locked for the moment, for instance while streaming, so it counts as
      // read-only in this snapshot.
      control.readOnly = (query.flags & (V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_GRABBED)) != 0;
      control.updatesOthers = (query.flags & V4L2_CTRL_FLAG_UPDATE) != 0;
      if (control.type != CameraControlType::kButton && (query.flags & V4L2_CTRL_FLAG_WRITE_ONLY) == 0) {
        ReadValue(calls, fd, control.id, &control.value);
      }
      if (control.type == CameraControlType::kMenu || control.type == CameraControlType::kIntegerMenu) {
        ReadMenu(calls, fd, &control);
      }
      controls.push_back(std::move(control));
    }
    // The driver replaced query.id with the id it found; adding the flag again asks for the one
    // after it. This must also run for skipped controls, or the loop would repeat them forever.
    query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
  }
  return controls;
}

int32_t SetV4l2Control(V4l2SystemCalls& calls, int fd, uint32_t id, int64_t value) {
  v4l2_ext_control one{};
  one.id = id;
  // The supported types use the 32-bit value member.
  one.value = static_cast<int32_t>(value);
  v4l2_ext_controls request{};
  request.which = V4L2_CTRL_ID2WHICH(id);
  request.count = 1;
  request.controls = &one;
  return calls.Ioctl(fd, VIDIOC_S_EXT_CTRLS, &request) == 0 ? 0 : errno;
}
