// SPDX-License-Identifier: GPL-2.0-or-later
// Real encoder output for recording tests, made with the ffmpeg command
// line: H.264 access units as the module's encoder hands them over (4-byte
// start codes and a NAL table) and raw AAC frames.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "media/frame_record.h"
#include "shell_command.h"

namespace encoded_media {

struct H264Stream {
  std::vector<std::unique_ptr<FrameRecord>> accessUnits;
  // The complete AVC sequence-header tag body: 17 00 00 00 00 and the AVC
  // decoder configuration record of the stream's SPS and PPS.
  std::vector<uint8_t> sequenceHeader;
};

// Baseline H.264 of a test picture, several slices per frame.
H264Stream MakeH264(const std::string& folder, int width, int height, int frameRate, int seconds);

// Raw AAC-LC frames, 22 050 Hz mono, of a tone.
std::vector<std::vector<uint8_t>> MakeAac(const std::string& folder, int seconds);

}  // namespace encoded_media
