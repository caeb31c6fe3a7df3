// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <vector>

#include "platform/camera_device.h"
#include "platform/v4l2/v4l2_system_calls.h"

// Every (pixel format, frame size, frame interval) of the capture node, in
// the driver's order. Sizes and intervals given as a range become the
// common ones inside it; a size without listed intervals gets one mode
// with the interval 0 / 0.
std::vector<CameraMode> ListV4l2Modes(V4l2SystemCalls& calls, int fd);
