// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>
#include <string>

struct KvstudioOptions {
  std::string source = "desktop";  // desktop or camera
  bool hasRegion = false;
  int32_t regionX = 0, regionY = 0, regionWidth = 0, regionHeight = 0;
  std::string camera;
  std::string audio = "default";  // default, tone or 32 hex digits
  std::string server;
  std::string record;
  std::string snapshot;
  int32_t quality = 2;
  std::string preview = "encoded";  // raw or encoded
  int32_t windowWidth = 320, windowHeight = 240;
  // The broadcast format; the module's own default unless one is given.
  bool hasVideoFormat = false;
  int32_t videoWidth = 320, videoHeight = 240, frameRate = 10;
  bool hasAudioFormat = false;
  int32_t sampleRate = 22050, channels = 1;
  int32_t seconds = 0;    // 0: until the window is closed or the broadcast ends
  int32_t reconnect = 0;  // tries after a failed connection before giving up
  bool listDevices = false;
  bool cameraSettings = false;  // open the camera's settings window once the preview runs
  bool stats = false;
  bool help = false;
};

// False with *error set when the arguments cannot be used.
bool ParseKvstudioOptions(int argc, char** argv, KvstudioOptions* options, std::string* error);
const char* KvstudioUsage();
