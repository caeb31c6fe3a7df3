// SPDX-License-Identifier: GPL-2.0-or-later
// Event types delivered through IKVideoCoreNotify::OnNotify (type, a, b, c).
#pragma once

#include <cstdint>

enum KVideoEvent : int32_t {
  EventPublishEnded = 1,
  EventVideoDeviceLost = 2,
  EventRecordStatus = 3,   // a: 0 closed, 1 write failed; b: 7; c: seconds or UTF-16 path
  EventServerConnect = 5,  // a: 0 published, 1 failed; b: layer error code
  EventSendFailed = 7,     // a: 1; b: 15
  EventStatistics = 8,     // b: pointer to VideoStatistics
  EventInternal = 9,       // never reaches the host
  EventStartButton = 10,   // b: 17 pressed, 18 released (all buttons)
  EventDesktopButton = 11,
  EventCameraButton = 12,
  EventSettingButton = 13,
  EventRecordButton = 14,
  EventVideoButton = 15,
};

enum KVideoButtonAction : int32_t {
  ButtonPressed = 17,
  ButtonReleased = 18,
};

// Data channel types of CStreamNotify::OnStreamData.
enum KStreamDataType : int32_t {
  StreamDataVideo = 1,
  StreamDataAudio = 16,
};

enum KVideoState : int32_t {
  State_StopPreview = 0,
  State_Preview = 1,
  State_Publish = 2,
};
