// SPDX-License-Identifier: GPL-2.0-or-later
// Fixed-size records exchanged with the host. Sizes and offsets are part of
// the binary interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kavo/platform_types.h"

struct VideoQuality {
  int32_t keyParam;
  int32_t bitRate;    // kbit/s
  int32_t frameRate;  // frames per second
  int32_t level;      // 0 to 3
};
static_assert(sizeof(VideoQuality) == 16);

struct VideoStatistics {
  int32_t frameRate;
  int32_t width;
  int32_t height;
  int32_t targetBitRate;
  int32_t depth;
  int32_t totalBytes;
  int32_t videoFrames;
  int32_t audioFrames;
  int32_t reserved8;
  int32_t videoSent;
  int32_t audioSent;
  int32_t videoRefused;
  int32_t reserved12;
  int32_t videoRate;  // kbit/s
  int32_t audioRate;  // kbit/s
  int32_t sendRate;   // kbit/s
  int32_t videoPurged;
  int32_t reserved17;
  int32_t inputFrameRate;
  int32_t reserved19;
  int32_t reserved20;
};
static_assert(sizeof(VideoStatistics) == 84);

struct PublishTestReport {
  char testName[64];
  char hostName[64];
  char url[4096];
  uint8_t flag1;
  uint8_t flag2;
  uint16_t bitRate;
  uint16_t sixtyFour;
  uint16_t frameRate;
  uint8_t reserved[32];
  char startTime[16];
  char stopTime[16];
  int32_t counters[6];  // statistics fields 5, 6, 7, 9, 11, 12 at stop
  int32_t sampleCount;
  int32_t five;
};
static_assert(sizeof(PublishTestReport) == 4328);
static_assert(offsetof(PublishTestReport, flag1) == 4224);
static_assert(offsetof(PublishTestReport, bitRate) == 4226);
static_assert(offsetof(PublishTestReport, frameRate) == 4230);
static_assert(offsetof(PublishTestReport, startTime) == 4264);
static_assert(offsetof(PublishTestReport, stopTime) == 4280);
static_assert(offsetof(PublishTestReport, counters) == 4296);
static_assert(offsetof(PublishTestReport, sampleCount) == 4320);

struct PublishTestSample {
  int32_t videoSendRate;  // send rate minus audio rate, kbit/s
  int32_t audioRate;      // kbit/s
  int16_t inputFrameRate;
  int16_t padding;
  float targetRatio;  // target video bit rate / 320
};
static_assert(sizeof(PublishTestSample) == 16);

// UTF-16 strings, zero-terminated within their fields.
struct RtmpServerSettings {
  char16_t host[1024];
  uint16_t port;
  char16_t user[128];
  char16_t password[128];
  char16_t url[4096];
};
static_assert(sizeof(RtmpServerSettings) == 10754);
static_assert(offsetof(RtmpServerSettings, port) == 2048);
static_assert(offsetof(RtmpServerSettings, user) == 2050);
static_assert(offsetof(RtmpServerSettings, password) == 2306);
static_assert(offsetof(RtmpServerSettings, url) == 2562);

// Opaque to the module: kept and handed on, never read.
struct NetworkProxySettings {
  uint8_t bytes[2568];
};
static_assert(sizeof(NetworkProxySettings) == 2568);

struct VideoDeviceRecord {
  int32_t valid;
  char16_t friendlyName[1024];
  char16_t devicePath[1074];
};
static_assert(sizeof(VideoDeviceRecord) == 4200);

struct AudioDeviceRecord {
  int32_t reserved;
  char16_t name[1024];
  uint8_t deviceId[16];
};
static_assert(sizeof(AudioDeviceRecord) == 2068);
static_assert(offsetof(AudioDeviceRecord, deviceId) == 2052);
