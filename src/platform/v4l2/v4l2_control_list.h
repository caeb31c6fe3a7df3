// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>
#include <vector>

#include "platform/camera_device.h"
#include "platform/v4l2/v4l2_system_calls.h"

// The node's controls in the driver's order with their current values;
// disabled controls, class headings and types without a row (strings,
// bit masks, 64-bit and compound values) are left out, and so are the menu
// indices the driver refuses.
std::vector<CameraControl> ListV4l2Controls(V4l2SystemCalls& calls, int fd);

// Sets one control at once. 0 or errno.
int32_t SetV4l2Control(V4l2SystemCalls& calls, int fd, uint32_t id, int64_t value);
