// SPDX-License-Identifier: GPL-2.0-or-later
#include "integration/record/encoded_media.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace encoded_media {

namespace {

using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector, and both encoders below then return no
// frames.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Nal {
  size_t begin;  // first byte after the start code
  size_t end;
};

// Scans for 00 00 01 and closes the open unit at each new start code; bytes before the first one
// are dropped. For 00 00 00 01 67 42 00 00 00 01 68 the units are {4, 6} and {10, 11}.
std::vector<Nal> SplitAnnexB(const Bytes& b) {
  std::vector<Nal> nals;
  size_t i = 0;
  size_t begin = 0;
  bool inUnit = false;
  while (i + 3 <= b.size()) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
      if (inUnit) {
        size_t end = i;
        // The zero that makes a start code four bytes long belongs to no unit. A NAL unit never
        // ends in a zero byte, so trimming loses no payload.
        while (end > begin && b[end - 1] == 0) {
          --end;
        }
        nals.push_back({begin, end});
      }
      i += 3;
      begin = i;
      inUnit = true;
    } else {
      ++i;
    }
  }
  if (inUnit) {
    nals.push_back({begin, b.size()});
  }
  return nals;
}

int NalType(const Bytes& b, const Nal& n) { return b[n.begin] & 0x1f; }
bool IsSlice(int type) { return type == 1 || type == 5; }
// first_mb_in_slice is 0 when the slice header's first bit is set.
bool StartsPicture(const Bytes& b, const Nal& n) { return (b[n.begin + 1] & 0x80) != 0; }

// Writes a 16-bit big-endian length and then the unit, so a unit must stay below 65536 bytes.
void Append(Bytes* out, const Bytes& b, const Nal& n) {
  out->push_back(static_cast<uint8_t>((n.end - n.begin) >> 8));
  out->push_back(static_cast<uint8_t>(n.end - n.begin));
  out->insert(out->end(), b.begin() + static_cast<long>(n.begin), b.begin() + static_cast<long>(n.end));
}

}  // namespace

// Returns an empty stream when ffmpeg fails or the output lacks an SPS or PPS, so callers check
// the number of access units. The longest key frame interval is two seconds of pictures.
H264Stream MakeH264(const std::string& folder, int width, int height, int frameRate, int seconds) {
  const std::string path = folder + "/video.h264";
  const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::to_string(width) + "x" +
                              std::to_string(height) + ":rate=" + std::to_string(frameRate) + " -t " +
                              std::to_string(seconds) +
                              " -c:v libx264 -profile:v baseline -tune zerolatency -pix_fmt yuv420p"
                              " -x264-params keyint=" +
                              std::to_string(frameRate * 2) + ":slices=3 -f h264 " + path;
  H264Stream stream;
  if (RunShellWithErrors(command).status != 0) {
    return stream;
  }
  const Bytes b = ReadFile(path);
  const std::vector<Nal> nals = SplitAnnexB(b);

  const Nal* sps = nullptr;
  const Nal* pps = nullptr;
  std::vector<std::vector<Nal>> units;
  bool pictureSeen = false;
  for (const Nal& n : nals) {
    // StartsPicture reads the second byte, so shorter units are left out here.
    if (n.end <= n.begin + 1) {
      continue;
    }
    const int type = NalType(b, n);
    if (type == 7 && sps == nullptr) {
      sps = &n;
    }
    if (type == 8 && pps == nullptr) {
      pps = &n;
    }
    // Types 6 to 9 come before a picture's slices, so they open a new unit only once the current
    // one holds a slice. Types 7 8 6 5 5 5 1 1 1 with three slices per picture become two units,
    // split before the first 1.
    const bool opensUnit = IsSlice(type) ? StartsPicture(b, n) : (type >= 6 && type <= 9);
    if (units.empty() || (opensUnit && pictureSeen)) {
      units.emplace_back();
      pictureSeen = false;
    }
    units.back().push_back(n);
    pictureSeen = pictureSeen || IsSlice(type);
  }
  if (sps == nullptr || pps == nullptr) {
    return stream;
  }
  stream.sequenceHeader = {
      0x17, 0x00, 0x00, 0x00, 0x00, 0x01, b[sps->begin + 1], b[sps->begin + 2], b[sps->begin + 3],
      0xFF, 0xE1};
  Append(&stream.sequenceHeader, b, *sps);
  stream.sequenceHeader.push_back(0x01);
  Append(&stream.sequenceHeader, b, *pps);

  for (const auto& unit : units) {
    size_t size = 0;
    for (const Nal& n : unit) {
      size += 4 + (n.end - n.begin);
    }
    auto frame = AllocFrameRecord(width, height, frameRate, static_cast<int>(size));
    frame->format = 24;
    int32_t pos = 0;
    for (const Nal& n : unit) {
      // Units beyond the table's capacity are dropped, and length then covers just the copied
      // ones.
      if (frame->nals.nalCount == kMaxNalUnits) {
        break;
      }
      const int i = frame->nals.nalCount++;
      frame->nals.nalStart[i] = pos;
      // Only the last start code byte is written, so the three before it must already be zero.
      frame->data[pos + 3] = 1;
      std::copy(b.begin() + static_cast<long>(n.begin), b.begin() + static_cast<long>(n.end),
                frame->data.get() + pos + 4);
      pos += 4 + static_cast<int32_t>(n.end - n.begin);
      // The end is exclusive and equals the next start: units of 10 and 20 bytes span 0 to 14 and
      // 14 to 38.
      frame->nals.nalEnd[i] = pos;
      if (NalType(b, n) == 5) {
        frame->frameType = 1;
      }
    }
    frame->length = pos;
    stream.accessUnits.push_back(std::move(frame));
  }
  return stream;
}

std::vector<std::vector<uint8_t>> MakeAac(const std::string& folder, int seconds) {
  const std::string path = folder + "/audio.aac";
  const std::string command = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100 -t " +
                              std::to_string(seconds) + " -c:a aac -b:a 24k -ar 22050 -ac 1 -f adts " + path;
  std::vector<Bytes> frames;
  if (RunShellWithErrors(command).status != 0) {
    return frames;
  }
  const Bytes b = ReadFile(path);
  size_t pos = 0;
  // Seven bytes are the shortest ADTS header, and the twelve set bits are its sync word.
  while (pos + 7 <= b.size() && b[pos] == 0xFF && (b[pos + 1] & 0xF0) == 0xF0) {
    const bool hasCrc = (b[pos + 1] & 0x01) == 0;
    const size_t headerSize = hasCrc ? 9 : 7;
    // The 13-bit length includes the header: bytes 00 10 60 give 128 + 3 = 131, which leaves 124
    // bytes of AAC without a CRC.
    const size_t frameSize = ((b[pos + 3] & 0x03u) << 11) | (b[pos + 4] << 3) | (b[pos + 5] >> 5);
    // A length below the header size would stall the loop or invert the copied range; a frame cut
    // off at the end is dropped.
    if (frameSize < headerSize || pos + frameSize > b.size()) {
      break;
    }
    frames.emplace_back(b.begin() + static_cast<long>(pos + headerSize),
                        b.begin() + static_cast<long>(pos + frameSize));
    pos += frameSize;
  }
  return frames;
}

}  // namespace encoded_media
