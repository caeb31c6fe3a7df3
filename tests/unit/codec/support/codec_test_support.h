// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers shared by the codec tests: moving test pictures, picture
// comparison, NAL unit walking, a minimal FLV writer, temporary folders and
// running the ffmpeg tools as oracles.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "shell_command.h"

namespace codec_test {

// A planar 4:2:0 picture (Y, Cb, Cr) of textured, moving content: bars and a
// gradient that slide with the frame index, plus a bouncing square.
std::vector<uint8_t> MovingPicture(int width, int height, int frameIndex);

// Peak signal-to-noise ratio over all bytes of two equally long pictures.
double Psnr(const std::vector<uint8_t>& reference, const uint8_t* decoded, size_t length);

// The NAL units of an Annex-B stream: offset of each start code (3 or 4
// bytes), of the unit's first byte and the end of the unit.
struct AnnexBUnit {
  size_t startCode;
  size_t begin;
  size_t end;
  int type;
};
std::vector<AnnexBUnit> SplitAnnexB(const uint8_t* data, size_t length);

// The body of an FLV video tag for an Annex-B access unit: the frame and
// codec byte, AVC packet type 1, composition time 0, then each NAL unit with
// a 4-byte big-endian length.
std::vector<uint8_t> FlvVideoTagBody(const uint8_t* accessUnit, size_t length, bool keyFrame);

// Writes an FLV file tag by tag.
class FlvFile {
 public:
  FlvFile(const std::string& path, bool hasAudio, bool hasVideo);
  ~FlvFile();
  FlvFile(const FlvFile&) = delete;
  FlvFile& operator=(const FlvFile&) = delete;

  bool IsOpen() const { return file_ != nullptr; }
  void WriteTag(uint8_t type, uint32_t timestampMs, const uint8_t* body, size_t size);
  void Close();

 private:
  FILE* file_;
};

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);

}  // namespace codec_test
