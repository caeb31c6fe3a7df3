// SPDX-License-Identifier: GPL-2.0-or-later
// What the host configures; one record per video core instance.
#pragma once

#include <cstdint>

#include "kavo/records.h"
#include "media/frame_record.h"
#include "media/stream_format.h"

struct AudioFormatSetting {
  int32_t formatTag;
  uint8_t channels;
  uint16_t bitsPerSample;
  uint32_t sampleRate;
};

inline constexpr int kVideoDeviceUnits = 512;
inline constexpr int kRecordPathUnits = 520;

struct VideoCoreSettings {
  char16_t videoDevice[kVideoDeviceUnits] = {};
  uint8_t audioDevice[16] = {};
  char16_t recordPath[kRecordPathUnits] = {};
  // Its first field holds the colour depth, 24.
  CaptureFormat videoFormat = {24, 10, 320, 240};
  AudioFormatSetting audioFormat = {1, 2, 16, 44100};
  uint8_t timeStampOn = 1;
  uint8_t drawCursor = 0;
  int32_t cursorHighlight = -1;
  uint8_t recording = 0;
  int32_t previewMode = 1;
  RtmpServerSettings server = {};
  NetworkProxySettings proxy = {};
  VideoQuality quality = {10, 100, 10, 2};
  uint8_t mirror = 0;
  uint8_t upsideDown = 0;
  // The host's choice (SetVideoFormat, SetAudioFormat), and the running
  // broadcast's format: its picture from StartPreview, its AAC stream from
  // StartPublish. Both stay the default until the host chooses.
  bool videoFormatChosen = false;
  StreamFormat chosenFormat;
  StreamFormat streamFormat;

  VideoCoreSettings() { server.port = 1935; }
};
