// SPDX-License-Identifier: GPL-2.0-or-later
// The cameras as the host sees them, and the search that finds a camera
// again from the string the host chose.
#pragma once

#include <cstdint>
#include <string>

#include "kavo/records.h"
#include "platform/camera_device.h"

// Fills up to count records (1..127), one per capture node: its card name
// and its stable path (or its bus when it has no path). The number filled,
// or -1 for bad arguments or a machine without cameras.
int32_t QueryVideoDeviceList(VideoDeviceRecord* records, int32_t count);

// The camera whose DevicePath equals device exactly (a camera without one
// is matched by its friendly name). 0, or kErrorNoSuchCamera.
int32_t FindCaptureDevice(const char16_t* device, CameraInfo* found);

inline constexpr int32_t kErrorNoSuchCamera = 19;  // ENODEV
