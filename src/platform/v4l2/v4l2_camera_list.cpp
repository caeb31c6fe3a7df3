// SPDX-License-Identifier: GPL-2.0-or-later
// The capture nodes the system offers, with the names hosts show.
#include <fcntl.h>
#include <linux/videodev2.h>

#include <cstring>

#include "platform/camera_device.h"
#include "platform/v4l2/v4l2_system_calls.h"

namespace {

// Builds the list of cameras by opening the video nodes in number order and asking what they can
// do. ListCameras skips nodes that cannot be opened or do not capture video, and fills a
// CameraInfo from the answer for the rest. BoundedText copies the driver's fixed-size fields,
// stopping at the array's end if there is no terminator.
std::string BoundedText(const uint8_t* text, size_t size) {
  return std::string(reinterpret_cast<const char*>(text), strnlen(reinterpret_cast<const char*>(text), size));
}

// Metadata and output nodes of a camera share its card name: only nodes
// that capture video are cameras.
bool QueryCaptureNode(V4l2SystemCalls& calls, const std::string& node, v4l2_capability* capability) {
  const int fd = calls.Open(node.c_str(), O_RDWR | O_NONBLOCK);
  if (fd < 0) {
    return false;
  }
  const bool queried = calls.Ioctl(fd, VIDIOC_QUERYCAP, capability) == 0;
  // The descriptor serves this one query, so it is closed on success and failure alike.
  calls.Close(fd);
  if (!queried) {
    return false;
  }
  // Prefers the node's own capabilities to those of the whole device.
  const uint32_t caps = (capability->capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? capability->device_caps
                                                                               : capability->capabilities;
  return (caps & V4L2_CAP_VIDEO_CAPTURE) != 0;
}

}  // namespace

std::vector<CameraInfo> ListCameras() {
  std::shared_ptr<V4l2SystemCalls> calls = CameraSystemCalls();
  std::vector<CameraInfo> cameras;
  for (const std::string& node : calls->DeviceNodes()) {
    v4l2_capability capability{};
    if (!QueryCaptureNode(*calls, node, &capability)) {
      continue;
    }
    CameraInfo info;
    info.friendlyName = BoundedText(capability.card, sizeof capability.card);
    const std::string stable = calls->StablePathOf(node);
    // The by-id link survives a renumbering of the nodes; without one the node's path has to do.
    info.devicePath = stable.empty() ? node : stable;
    info.description = BoundedText(capability.bus_info, sizeof capability.bus_info);
    info.node = node;
    cameras.push_back(std::move(info));
  }
  return cameras;
}
