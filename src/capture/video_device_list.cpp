// SPDX-License-Identifier: GPL-2.0-or-later
#include "capture/video_device_list.h"

#include <cstring>
#include <vector>

#include "runtime/utf16.h"

namespace {

// Turns the platform's camera list into fixed-size records and looks a camera up again by its
// string. Both functions call ListCameras for themselves and keep no list between calls.
constexpr int32_t kMaxRecords = 127;

}  // namespace

int32_t QueryVideoDeviceList(VideoDeviceRecord* records, int32_t count) {
  if (records == nullptr || count < 1 || count > kMaxRecords) {
    return -1;
  }
  const std::vector<CameraInfo> cameras = ListCameras();
  if (cameras.empty()) {
    return -1;
  }
  int32_t filled = 0;
  for (const CameraInfo& camera : cameras) {
    if (filled == count) {
      break;
    }
    if (camera.friendlyName.empty()) {
      continue;  // a camera without a name is not listed
    }
    VideoDeviceRecord& record = records[filled++];
    // Clears the whole record first, so nothing the caller left there remains.
    std::memset(&record, 0, sizeof record);
    record.valid = 1;
    CopyUtf16(record.friendlyName, std::size(record.friendlyName), Utf8ToUtf16(camera.friendlyName).c_str());
    const std::string& path = camera.devicePath.empty() ? camera.description : camera.devicePath;
    CopyUtf16(record.devicePath, std::size(record.devicePath), Utf8ToUtf16(path).c_str());
  }
  // This is 0, not -1, when cameras exist but none has a name.
  return filled;
}

int32_t FindCaptureDevice(const char16_t* device, CameraInfo* found) {
  // A null device becomes an empty string, which the key check below never matches; found is then
  // left untouched.
  const std::u16string wanted = device != nullptr ? std::u16string(device) : std::u16string();
  for (const CameraInfo& camera : ListCameras()) {
    const std::string& key = camera.devicePath.empty() ? camera.friendlyName : camera.devicePath;
    if (!key.empty() && Utf8ToUtf16(key) == wanted) {
      *found = camera;
      return 0;
    }
  }
  return kErrorNoSuchCamera;
}
