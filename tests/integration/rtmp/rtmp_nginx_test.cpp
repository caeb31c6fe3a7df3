// SPDX-License-Identifier: GPL-2.0-or-later
// Publishes real H.264 and AAC through RtmpStreamLayer to nginx-rtmp and
// reads back what nginx recorded with ffmpeg and ffprobe.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/media_statistics.h"
#include "shell_command.h"
#include "transmit/rtmp_stream_layer.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Four bytes, highest first: 300 becomes 00 00 01 2C. This is the AVCC length that takes the place
// of a start code.
void PutLength(Bytes& out, uint32_t length) {
  for (int i = 3; i >= 0; --i) {
    out.push_back(static_cast<uint8_t>(length >> (8 * i)));
  }
}

// NAL units of an Annex-B stream, without their start codes.
std::vector<Bytes> NalUnits(const Bytes& stream) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      starts.push_back(i + 3);
      // Together with the loop's own step this moves past the whole start code.
      i += 2;
    }
  }
  std::vector<Bytes> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    // The next unit's start less three is where its start code begins; the last unit runs to the
    // end of the stream.
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
    while (end > starts[k] && stream[end - 1] == 0) {
      --end;  // a 4-byte start code's leading zero
    }
    units.emplace_back(stream.begin() + starts[k], stream.begin() + end);
  }
  return units;
}

// Both lists are in time order, one entry per picture or AAC frame, so the test derives each time
// stamp from the index.
struct Media {
  Bytes sequenceHeaderRecord;
  std::vector<Bytes> videoBodies;  // FLV video tag bodies, AVCC
  std::vector<Bytes> audioBodies;  // FLV audio tag bodies, raw AAC
};

// Failures are reported with EXPECT because GoogleTest's ASSERT macros need a function that
// returns void. The encoder options matter to the parsing below: aud=1 puts a delimiter before
// each picture, and -bf 0 keeps decoding order equal to display order.
Media EncodeTestMedia(const fs::path& dir) {
  Media media;
  const std::string video = (dir / "video.h264").string();
  const std::string audio = (dir / "audio.aac").string();
  EXPECT_EQ(RunShellWithErrors(
                "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=320x240:rate=10 -t 10 -c:v libx264 "
                "-profile:v main -pix_fmt yuv420p -g 20 -bf 0 -x264-params aud=1 -f h264 " +
                video)
                .output,
            "");
  EXPECT_EQ(RunShellWithErrors(
                "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=22050 -t 10 -ac 1 "
                "-c:a aac -b:a 24k -f adts " +
                audio)
                .output,
            "");

  Bytes sps, pps;
  Bytes body;
  bool key = false;
  auto finish = [&] {
    if (body.empty()) {
      return;
    }
    // Whether a picture is a key frame is known only after its slices were seen, so the first byte
    // is settled here.
    body[0] = key ? 0x17 : 0x27;
    media.videoBodies.push_back(body);
    body.clear();
  };
  for (const Bytes& unit : NalUnits(ReadFile(video))) {
    const int type = unit[0] & 0x1F;
    if (type == 9) {  // access unit delimiter: a new frame
      finish();
      key = false;
      continue;
    }
    // The first SPS and PPS are copied for the configuration, but they also stay in the picture's
    // body, since only the delimiter is skipped.
    if (type == 7 && sps.empty()) {
      sps = unit;
    }
    if (type == 8 && pps.empty()) {
      pps = unit;
    }
    if (type == 5) {
      key = true;
    }
    if (body.empty()) {
      // The last three bytes are the composition time, 0x42 or 66 ms. It is the same for each
      // picture, so the spacing checked at the end does not change.
      body = {0x27, 0x01, 0x00, 0x00, 0x42};
    }
    PutLength(body, static_cast<uint32_t>(unit.size()));
    body.insert(body.end(), unit.begin(), unit.end());
  }
  // No delimiter follows the last picture, so it is closed by hand.
  finish();

  Bytes configuration = {0x17, 0x00, 0x00, 0x00, 0x00, 0x01, sps[1], sps[2], sps[3], 0xFF, 0xE1};
  configuration.push_back(static_cast<uint8_t>(sps.size() >> 8));
  configuration.push_back(static_cast<uint8_t>(sps.size()));
  configuration.insert(configuration.end(), sps.begin(), sps.end());
  configuration.push_back(0x01);
  configuration.push_back(static_cast<uint8_t>(pps.size() >> 8));
  configuration.push_back(static_cast<uint8_t>(pps.size()));
  configuration.insert(configuration.end(), pps.begin(), pps.end());
  // The record has a fixed size: the length in host byte order, the configuration at its own
  // offset, and zeros in the rest.
  media.sequenceHeaderRecord.assign(kSequenceHeaderRecordSize, 0);
  const int32_t length = static_cast<int32_t>(configuration.size());
  memcpy(media.sequenceHeaderRecord.data() + kSequenceHeaderLengthOffset, &length, 4);
  memcpy(media.sequenceHeaderRecord.data() + kSequenceHeaderDataOffset, configuration.data(), length);

  const Bytes adts = ReadFile(audio);
  for (size_t at = 0; at + 7 <= adts.size();) {
    // The 13-bit frame length lies across three bytes and counts the header too: 01 00 20 gives
    // 2048 + 0 + 1 = 2049.
    const size_t frame = (adts[at + 3] & 0x03) << 11 | adts[at + 4] << 3 | adts[at + 5] >> 5;
    const size_t header = (adts[at + 1] & 0x01) ? 7 : 9;
    // Stops at a frame without payload or one cut off at the end. As at always grows by more than
    // a header, the loop ends.
    if (frame <= header || at + frame > adts.size()) {
      break;
    }
    Bytes aac = {0xAF, 0x01};
    aac.insert(aac.end(), adts.begin() + at + header, adts.begin() + at + frame);
    media.audioBodies.push_back(aac);
    at += frame;
  }
  return media;
}

// The packet owns one buffer, and body points into it behind the headroom, so body is valid only
// as long as the packet. frameType is 1 just for a video body that starts with the key frame byte.
std::unique_ptr<MediaPacket> Packet(bool isVideo, uint32_t createdTick, const Bytes& body) {
  auto packet = std::make_unique<MediaPacket>();
  packet->isVideo = isVideo;
  packet->createdTick = createdTick;
  packet->frameType = isVideo && body[0] == 0x17 ? 1 : 0;
  packet->bodyLength = static_cast<uint32_t>(body.size());
  packet->buffer.reset(new uint8_t[kMediaPacketHeadroom + body.size()]);
  packet->body = packet->buffer.get() + kMediaPacketHeadroom;
  memcpy(packet->body, body.data(), body.size());
  return packet;
}

// Leaves the field's last unit untouched, so the text is terminated only if the field was zeroed
// before, as settings{} does. Longer text is cut, and the text must be ASCII.
void SetUtf16(char16_t* field, size_t units, const std::string& ascii) {
  for (size_t i = 0; i < ascii.size() && i + 1 < units; ++i) {
    field[i] = static_cast<unsigned char>(ascii[i]);
  }
}

TEST(RtmpNginx, PublishedStreamIsRecordedAsDecodableH264AndAacLc) {
  const char* rtmpUrl = getenv("KAVO_RTMP_URL");
  const char* recordDir = getenv("KAVO_RTMP_RECORD_DIR");
  ASSERT_NE(rtmpUrl, nullptr) << "KAVO_RTMP_URL is not set: start the test services";
  ASSERT_NE(recordDir, nullptr) << "KAVO_RTMP_RECORD_DIR is not set: start the test services";

  const char* tmp = getenv("TMPDIR");
  std::string base =
      (tmp != nullptr ? std::string(tmp) : fs::temp_directory_path().string()) + "/kavo-rtmp-XXXXXX";
  // mkdtemp writes the final name over the X characters, so it needs a writable, null-terminated
  // copy.
  std::vector<char> dirName(base.begin(), base.end());
  dirName.push_back('\0');
  ASSERT_NE(mkdtemp(dirName.data()), nullptr);
  const fs::path dir(dirName.data());
  const Media media = EncodeTestMedia(dir);
  // Ten seconds give about 100 pictures at 10 per second and about 215 AAC frames (220500 / 1024);
  // the limits leave some slack.
  ASSERT_GE(media.videoBodies.size(), 95u);
  ASSERT_GE(media.audioBodies.size(), 200u);

  // Process id and time keep the name apart from other runs, because the recording is later found
  // by this prefix.
  const std::string stream = "kavo" + std::to_string(getpid()) + "x" + std::to_string(time(nullptr));
  RtmpServerSettings settings{};
  SetUtf16(settings.url, std::size(settings.url), std::string(rtmpUrl) + "/" + stream);
  SetUtf16(settings.host, std::size(settings.host), "127.0.0.1");
  // The layer's clock. The lambda refers to this variable, so it must outlive the layer; the loop
  // moves it on by hand and the test need not wait in real time.
  uint32_t now = 50000;
  RtmpStreamLayer layer([&now] { return now; },
                        [](SystemTime* out) { *out = SystemTime{2026, 1, 2, 3, 4, 5, 6, 7}; });
  layer.SetServer(settings);
  layer.SetSequenceHeader(media.sequenceHeaderRecord.data());
  MediaStatistics statistics;
  statistics.audioSeen = true;
  layer.SetStatistics(&statistics);
  ASSERT_TRUE(layer.Connect());
  const uint32_t start = now;

  // Packets in the order of their time, in batches the way the send queue
  // takes them.
  size_t v = 0, a = 0;
  MediaPacketBatch batch;
  uint32_t batchBytes = 0;
  auto flush = [&] {
    if (batch.empty()) {
      return;
    }
    ASSERT_TRUE(layer.SendData(batch));
    batch.clear();
    batchBytes = 0;
  };
  while (v < media.videoBodies.size() || a < media.audioBodies.size()) {
    const uint32_t videoAt = static_cast<uint32_t>(v * 100);
    // Whole milliseconds from the index, so rounding never adds up: 0, 46, 92, 139. The picture at
    // 100 therefore goes between the third and fourth audio frames.
    const uint32_t audioAt = static_cast<uint32_t>(a * 1024 * 1000 / 22050);
    const bool takeVideo =
        a >= media.audioBodies.size() || (v < media.videoBodies.size() && videoAt <= audioAt);
    const Bytes& body = takeVideo ? media.videoBodies[v] : media.audioBodies[a];
    const uint32_t at = start + (takeVideo ? videoAt : audioAt);
    // The full batch goes out before the new body is added and before the clock moves, so SendData
    // sees the time of the batch's last packet. A body larger than the limit travels alone.
    if (batchBytes + body.size() > kBatchBodyBytes) {
      flush();
    }
    now = at;
    batch.push_back(Packet(takeVideo, at, body));
    batchBytes += static_cast<uint32_t>(body.size());
    (takeVideo ? v : a) += 1;
  }
  // The loop sends only when a batch is full, so the rest must go out before Close.
  flush();
  layer.Close();

  // nginx finishes the file when the connection ends.
  fs::path recorded;
  // Looks up to 100 times, 100 ms apart, for a file whose name starts with the stream's name.
  for (int i = 0; i < 100 && recorded.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (const auto& entry : fs::directory_iterator(recordDir)) {
      if (entry.path().filename().string().rfind(stream, 0) == 0) {
        recorded = entry.path();
      }
    }
  }
  ASSERT_FALSE(recorded.empty()) << "nothing recorded for " << stream;
  // The file can be seen before its last bytes are written, so the name alone does not mean it is
  // complete.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  EXPECT_EQ(RunShellWithErrors("ffmpeg -nostdin -v error -i " + recorded.string() + " -f null -").output, "");
  const std::string streams =
      RunShellWithErrors(
          "ffprobe -v error -show_entries stream=codec_name,profile,sample_rate,channels -of compact " +
          recorded.string())
          .output;
  EXPECT_NE(streams.find("codec_name=h264"), std::string::npos) << streams;
  // The test hands the layer no AAC configuration of its own, so profile, sample rate and channel
  // count are checked in the recording.
  EXPECT_NE(streams.find("codec_name=aac|profile=LC"), std::string::npos) << streams;
  EXPECT_NE(streams.find("sample_rate=22050|channels=1"), std::string::npos) << streams;

  // With csv=p=0 each line is just the time stamp, which stod can read.
  std::istringstream times(
      RunShellWithErrors("ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 " +
                         recorded.string())
          .output);
  std::vector<double> pts;
  for (std::string line; std::getline(times, line);) {
    if (!line.empty()) {
      pts.push_back(std::stod(line));
    }
  }
  ASSERT_GE(pts.size(), 95u);
  for (size_t i = 1; i < pts.size(); ++i) {
    // Pictures were stamped 100 ms apart; 2 ms of tolerance covers rounding but not a lost or
    // shifted picture.
    EXPECT_NEAR(pts[i] - pts[i - 1], 0.1, 0.002) << i;
  }
  // Removes only the encoder's working folder; the recording stays in nginx's directory.
  fs::remove_all(dir);
}

}  // namespace
