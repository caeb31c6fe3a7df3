// SPDX-License-Identifier: GPL-2.0-or-later
#include "capture/camera_settings_model.h"

#include <gtest/gtest.h>

#include "fake_v4l2_device.h"
#include "platform/v4l2/v4l2_camera.h"

namespace {

using Kind = SettingsRow::Kind;

// These tests run the settings model against an in-memory camera and check both directions: which
// controls become rows, and what a change to a row writes back. The fixture gives the fake camera
// a typical control set and opens it through the real camera class, and each test then builds its
// own model on that open device. Results are read from the rows or from the list of writes the
// fake camera records.
class CameraSettingsModelTest : public testing::Test {
 protected:
  CameraSettingsModelTest()
      : fake_(std::make_shared<FakeV4l2System>()),
        camera_(fake_->Add(MakeFakeCamera({{V4L2_PIX_FMT_YUYV, 320, 240, 1, 15}}))),
        device_(fake_) {
    camera_->controls = TypicalCameraControls();
    EXPECT_EQ(device_.Open("/dev/video0"), 0);
  }
  // Copies the list while holding the camera's mutex, so the caller compares a snapshot and holds
  // no lock.
  std::vector<std::pair<uint32_t, int64_t>> Writes() {
    std::lock_guard<std::mutex> guard(camera_->mutex);
    return camera_->controlWrites;
  }

  // Declared first because members are initialised in this order: both the camera and the device
  // are built from it.
  std::shared_ptr<FakeV4l2System> fake_;
  std::shared_ptr<FakeCamera> camera_;
  V4l2Camera device_;
};

TEST_F(CameraSettingsModelTest, OneRowPerShownControlOfTheRightKind) {
  CameraSettingsModel model(device_);
  const std::vector<SettingsRow> rows = model.Rows();
  struct Expected {
    const char* label;
    Kind kind;
    bool greyed;
    int64_t value;
  };
  const Expected expected[] = {
      {"Brightness", Kind::kSlider, false, 128},
      {"Saturation", Kind::kSlider, false, 50},
      {"Gain, Automatic", Kind::kCheckBox, false, 1},
      {"Gain", Kind::kSlider, true, 100},
      {"Power Line Frequency", Kind::kChoice, false, 1},
      {"Integer Menu", Kind::kChoice, false, 0},
      {"Read Only", Kind::kSlider, true, 4},
      {"Reset", Kind::kButton, false, 0},
  };
  ASSERT_EQ(rows.size(), std::size(expected)) << "heading, disabled control and string left out";
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].label);
    EXPECT_EQ(rows[i].label, expected[i].label);
    EXPECT_EQ(rows[i].kind, expected[i].kind);
    EXPECT_EQ(rows[i].greyed, expected[i].greyed);
    EXPECT_EQ(rows[i].value, expected[i].value);
  }
  EXPECT_EQ(rows[4].choices, (std::vector<std::string>{"Disabled", "50 Hz", "Auto"})) << "the hole skipped";
  EXPECT_EQ(rows[5].choices, (std::vector<std::string>{"1", "-7", "1000000"}));
}

TEST_F(CameraSettingsModelTest, ChangesReachTheCameraAtOnceInItsOwnTerms) {
  CameraSettingsModel model(device_);
  model.Change(0, 77);  // slider
  // The slider moves in steps of 5, so 62 lies between 60 and 65 and 60 is written.
  model.Change(1, 62);  // step 5: 60
  model.Change(4, 2);   // third choice: menu index 3
  model.Change(7, 1);   // button
  model.Change(3, 10);  // greyed: nothing
  model.Change(6, 1);   // read-only: nothing
  model.Change(99, 1);  // no such row
  const std::vector<std::pair<uint32_t, int64_t>> expected = {{V4L2_CID_BRIGHTNESS, 77},
                                                              {V4L2_CID_SATURATION, 60},
                                                              {V4L2_CID_POWER_LINE_FREQUENCY, 3},
                                                              {V4L2_CID_USER_BASE + 0x1002, 1}};
  // Four writes for seven calls, in call order; comparing the whole list also proves that the
  // greyed, read-only and out-of-range rows wrote nothing.
  EXPECT_EQ(Writes(), expected);
  // Rows hold positions among the listed choices, not menu indices: the camera received 3, the row
  // reports 2.
  EXPECT_EQ(model.Rows()[4].value, 2) << "the choice shows its new position";
}

TEST_F(CameraSettingsModelTest, AChangeThatUpdatesOthersRefreshesTheRows) {
  CameraSettingsModel model(device_);
  model.Change(2, 0);  // automatic gain off: the camera sets gain to 200
  EXPECT_EQ(model.Rows()[2].value, 0);
  EXPECT_EQ(model.Rows()[3].value, 200);
}

TEST_F(CameraSettingsModelTest, ACameraWithoutControlsHasNoRows) {
  camera_->controls.clear();
  CameraSettingsModel model(device_);
  EXPECT_TRUE(model.Empty());
  EXPECT_TRUE(model.Rows().empty());
}

}  // namespace
