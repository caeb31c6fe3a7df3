// SPDX-License-Identifier: GPL-2.0-or-later
#include "unit/codec/support/codec_test_support.h"

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace codec_test {

// Pictures are made purely from their size and frame index, so a test can repeat them exactly and
// measure what a codec did to them. The stream helpers find NAL units by their start codes and
// repack them with length fields as an FLV video tag body. FlvFile puts such bodies into a file:
// the constructor writes the file header, then each WriteTag appends a complete tag, and Close
// flushes them. Temporary folders and whole-file reads and writes complete the set.
std::vector<uint8_t> MovingPicture(int width, int height, int frameIndex) {
  const size_t lumaSize = static_cast<size_t>(width) * height;
  std::vector<uint8_t> picture(lumaSize * 3 / 2);
  const int squareSize = height / 4;
  const int span = width - squareSize;
  // The phase runs up and then back down, so the square bounces. At 320x240 the side is 60 and the
  // span 260: frame 40 gives phase 280 and x = 520 - 280 = 240. The width must exceed a quarter of
  // the height, or the modulus is not positive.
  const int phase = (frameIndex * 7) % (2 * span);
  const int squareX = phase < span ? phase : 2 * span - phase;
  // At a height of 240 this swings by at most 48 around 80, so the 60-pixel square stays inside
  // the picture.
  const int squareY = height / 3 + static_cast<int>(height / 5 * std::sin(frameIndex * 0.2));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int shifted = x + frameIndex * 3;
      int value = ((shifted / 16) % 2 == 0 ? 60 : 180) + ((x * y + frameIndex * 5) % 23);
      if (x >= squareX && x < squareX + squareSize && y >= squareY && y < squareY + squareSize) {
        value = 235 - ((x - squareX) * 4) % 64;
      }
      picture[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(value);
    }
  }
  uint8_t* cb = picture.data() + lumaSize;
  uint8_t* cr = cb + lumaSize / 4;
  for (int y = 0; y < height / 2; ++y) {
    for (int x = 0; x < width / 2; ++x) {
      cb[static_cast<size_t>(y) * (width / 2) + x] = static_cast<uint8_t>(64 + (x + frameIndex) % 128);
      cr[static_cast<size_t>(y) * (width / 2) + x] = static_cast<uint8_t>(64 + (y * 2 + frameIndex) % 128);
    }
  }
  return picture;
}

// Unequal or empty input scores 0, so it fails any minimum; identical pictures score 99 instead of
// dividing by zero. A mean squared error of 65.025 gives 30 dB.
double Psnr(const std::vector<uint8_t>& reference, const uint8_t* decoded, size_t length) {
  if (length != reference.size() || length == 0) {
    return 0.0;
  }
  double squares = 0.0;
  for (size_t i = 0; i < length; ++i) {
    const double d = static_cast<double>(reference[i]) - decoded[i];
    squares += d * d;
  }
  const double mse = squares / static_cast<double>(length);
  return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Each unit first ends at the end of the data and is cut short when the next start code turns up.
// For 00 00 00 01 67 00 00 01 68 the units are bytes 4 to 5 and 8 to 9, ends excluded, of types 7
// and 8.
std::vector<AnnexBUnit> SplitAnnexB(const uint8_t* data, size_t length) {
  std::vector<AnnexBUnit> units;
  size_t i = 0;
  while (i + 3 <= length) {
    const bool three = data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1;
    const bool four =
        i + 4 <= length && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0 && data[i + 3] == 1;
    if (!three && !four) {
      ++i;
      continue;
    }
    if (!units.empty()) {
      units.back().end = i;
    }
    const size_t begin = i + (four ? 4 : 3);
    // A start code with nothing after it gives an empty unit of type -1, which avoids reading past
    // the end.
    units.push_back({i, begin, length, begin < length ? data[begin] & 0x1f : -1});
    i = begin;
  }
  return units;
}

std::vector<uint8_t> FlvVideoTagBody(const uint8_t* accessUnit, size_t length, bool keyFrame) {
  std::vector<uint8_t> body = {static_cast<uint8_t>(keyFrame ? 0x17 : 0x27), 1, 0, 0, 0};
  for (const AnnexBUnit& unit : SplitAnnexB(accessUnit, length)) {
    const size_t size = unit.end - unit.begin;
    // A size of 300 is written as 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8) {
      body.push_back(static_cast<uint8_t>(size >> shift));
    }
    body.insert(body.end(), accessUnit + unit.begin, accessUnit + unit.end);
  }
  return body;
}

namespace {

void PutBigEndian(FILE* file, uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    fputc(static_cast<int>((value >> (8 * i)) & 0xff), file);
  }
}

}  // namespace

FlvFile::FlvFile(const std::string& path, bool hasAudio, bool hasVideo) : file_(fopen(path.c_str(), "wb")) {
  if (file_ == nullptr) {
    return;
  }
  const uint8_t header[] = {'F', 'L', 'V', 1, static_cast<uint8_t>((hasAudio ? 4 : 0) | (hasVideo ? 1 : 0)),
                            0,   0,   0,   9};
  fwrite(header, 1, sizeof(header), file_);
  // FLV puts the size of the previous tag before each tag, and the first one has none.
  PutBigEndian(file_, 0, 4);
}

FlvFile::~FlvFile() { Close(); }

void FlvFile::Close() {
  if (file_ != nullptr) {
    fclose(file_);
    file_ = nullptr;
  }
}

// The file must be open. The time goes out as its low 24 bits and then its top byte, so 0x01020304
// becomes 02 03 04 01. The closing size counts the 11 header bytes too.
void FlvFile::WriteTag(uint8_t type, uint32_t timestampMs, const uint8_t* body, size_t size) {
  fputc(type, file_);
  PutBigEndian(file_, static_cast<uint32_t>(size), 3);
  PutBigEndian(file_, timestampMs & 0xffffff, 3);
  fputc(static_cast<int>(timestampMs >> 24), file_);
  PutBigEndian(file_, 0, 3);
  fwrite(body, 1, size, file_);
  PutBigEndian(file_, static_cast<uint32_t>(size + 11), 4);
}

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kavo-codec-XXXXXX").string();
  // mkdtemp fills in the name in place; on failure the path stays empty and the destructor removes
  // nothing.
  if (mkdtemp(pattern.data()) != nullptr) {
    path_ = pattern;
  }
}

TempFolder::~TempFolder() {
  if (!path_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace codec_test
