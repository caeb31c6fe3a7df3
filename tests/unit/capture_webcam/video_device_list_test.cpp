// SPDX-License-Identifier: GPL-2.0-or-later
#include "capture/video_device_list.h"

#include <gtest/gtest.h>

#include <memory>

#include "fake_v4l2_device.h"
#include "runtime/utf16.h"

namespace {

// These tests check how the installed fake cameras are listed into fixed-size UTF-16 records, and
// how a device path taken from such a record leads back to its camera. The helper turns a record
// field into UTF-8 for comparison, and the fixture registers cameras with a chosen node, name and
// optional stable path. Records start zeroed, so tests can plant a marker value to see which ones
// a call wrote.
std::string Text(const char16_t* field, size_t units) { return Utf16ToUtf8(field, units); }

class VideoDeviceListTest : public testing::Test {
 protected:
  std::shared_ptr<FakeCamera> Add(const char* node, const char* card, const char* stable = "") {
    auto camera = fake_.system->Add(MakeFakeCamera({{V4L2_PIX_FMT_YUYV, 320, 240, 1, 15}}));
    camera->node = node;
    camera->card = card;
    camera->stablePath = stable;
    camera->busInfo = std::string("usb-") + node;
    return camera;
  }
  FakeV4l2Installation fake_;
  VideoDeviceRecord records_[3] = {};
};

TEST_F(VideoDeviceListTest, BadArgumentsAndAMachineWithoutCamerasGiveMinusOne) {
  EXPECT_EQ(QueryVideoDeviceList(records_, 1), -1) << "no camera";
  Add("/dev/video0", "Cam");
  // 77 is a marker the listing does not write itself (a filled record gets 1), so its survival
  // shows that the refused calls left the record alone.
  records_[0].valid = 77;
  EXPECT_EQ(QueryVideoDeviceList(nullptr, 1), -1);
  EXPECT_EQ(QueryVideoDeviceList(records_, 0), -1);
  EXPECT_EQ(QueryVideoDeviceList(records_, 128), -1);
  EXPECT_EQ(records_[0].valid, 77) << "refused calls touch nothing";
}

TEST_F(VideoDeviceListTest, ListsCaptureNodesWithCardAndStablePathUpToTheCount) {
  Add("/dev/video0", "Integrated Camera", "/dev/v4l/by-id/usb-Vendor_Integrated_Camera-video-index0");
  // The second node carries the same card name as the first, so only its capabilities, which lack
  // video capture, can keep it out of the list.
  Add("/dev/video1", "Integrated Camera")->capabilities = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
  Add("/dev/video2", "");  // no name: left out
  Add("/dev/video3", "USB Camera");
  records_[1].valid = 77;
  EXPECT_EQ(QueryVideoDeviceList(records_, 1), 1);
  EXPECT_EQ(records_[1].valid, 77) << "count 1 fills one record";

  ASSERT_EQ(QueryVideoDeviceList(records_, 3), 2);
  EXPECT_EQ(records_[0].valid, 1);
  EXPECT_EQ(Text(records_[0].friendlyName, 1024), "Integrated Camera");
  EXPECT_EQ(Text(records_[0].devicePath, 1074), "/dev/v4l/by-id/usb-Vendor_Integrated_Camera-video-index0");
  EXPECT_EQ(Text(records_[1].friendlyName, 1024), "USB Camera");
  EXPECT_EQ(Text(records_[1].devicePath, 1074), "/dev/video3") << "no stable path: the node";
}

TEST_F(VideoDeviceListTest, TheSearchMatchesTheDevicePathExactly) {
  Add("/dev/video0", "Cam A", "/dev/v4l/by-id/usb-A-video-index0");
  Add("/dev/video4", "Cam B");
  CameraInfo found;
  EXPECT_EQ(FindCaptureDevice(u"/dev/v4l/by-id/usb-A-video-index0", &found), 0);
  EXPECT_EQ(found.node, "/dev/video0");
  EXPECT_EQ(FindCaptureDevice(u"/dev/video4", &found), 0);
  EXPECT_EQ(found.node, "/dev/video4");
  // In turn: a path differing only in case, a friendly name, the node of a camera that is listed
  // by its stable path, and an empty string.
  for (const char16_t* miss : {u"/dev/V4L/by-id/usb-A-video-index0", u"Cam A", u"/dev/video0", u""}) {
    EXPECT_EQ(FindCaptureDevice(miss, &found), kErrorNoSuchCamera) << Utf16ToUtf8(miss, 100);
  }
}

}  // namespace
