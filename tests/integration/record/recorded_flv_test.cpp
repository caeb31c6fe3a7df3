// SPDX-License-Identifier: GPL-2.0-or-later
// Recordings of real encoder output, read back by ffmpeg and ffprobe.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

#include "integration/record/encoded_media.h"
#include "record/flv_record_file.h"
#include "record/record_impl.h"
#include "runtime/utf16.h"
#include "unit/record/flv_test_support.h"

namespace {

constexpr int kSeconds = 4;
constexpr int kFrameRate = 15;

// Keeps each event's type and first argument, so the tests can check that a recording raises
// exactly one event. Stream data is dropped.
class Ignore : public CStreamNotify {
 public:
  void OnNotify(int32_t type, int32_t a, intptr_t, intptr_t) override { events.emplace_back(type, a); }
  void OnStreamData(int32_t, const void*, void*, int32_t, uint8_t*) override {}
  std::vector<std::pair<int32_t, int32_t>> events;
};

// Builds the fixed-size record that SetSequenceHeader takes: a 32-bit length in host byte order,
// the body at its own offset, and zeros elsewhere. The body must fit between that offset and the
// end of the record.
std::vector<uint8_t> SequenceHeaderRecord(const std::vector<uint8_t>& body) {
  std::vector<uint8_t> record(kSequenceHeaderSize, 0);
  const auto length = static_cast<uint32_t>(body.size());
  memcpy(record.data() + kSequenceHeaderLengthOffset, &length, sizeof length);
  memcpy(record.data() + kSequenceHeaderDataOffset, body.data(), body.size());
  return record;
}

void ExpectDecodesCleanly(const std::string& path) {
  // ffmpeg can conceal damaged data and still exit with 0, so the error output must be empty as
  // well.
  const auto decode = RunShellWithErrors("ffmpeg -v error -i " + path + " -f null -");
  EXPECT_EQ(decode.status, 0);
  EXPECT_EQ(decode.output, "") << "ffmpeg complained while decoding";
}

// key=value lines of ffprobe's flat output.
std::map<std::string, std::string> Probe(const std::string& path) {
  // With -count_frames ffprobe decodes the streams, so nb_read_frames is the number of frames that
  // came out and not a value from the file's header.
  const auto result = RunShellWithErrors(
      "ffprobe -v error -count_frames -show_entries "
      "stream=codec_type,codec_name,width,height,sample_rate,nb_read_frames:format=duration "
      "-of flat " +
      path);
  EXPECT_EQ(result.status, 0) << result.output;
  std::map<std::string, std::string> values;
  std::istringstream lines(result.output);
  std::string line;
  while (std::getline(lines, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) {
      std::string value = line.substr(eq + 1);
      // The flat format quotes strings but not numbers: streams.stream.0.codec_name="h264" is
      // stored as h264, and a width of 640 as it stands.
      if (value.size() >= 2 && value.front() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      values[line.substr(0, eq)] = value;
    }
  }
  return values;
}

TEST(RecordedFlv, RealEncoderOutputDecodesCleanly) {
  flv_test::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const encoded_media::H264Stream video = encoded_media::MakeH264(dir.path(), 640, 480, kFrameRate, kSeconds);
  const auto audio = encoded_media::MakeAac(dir.path(), kSeconds);
  ASSERT_GE(video.accessUnits.size(), static_cast<size_t>(kSeconds * kFrameRate)) << "ffmpeg made no video";
  ASSERT_GT(audio.size(), 40u) << "ffmpeg made no audio";
  size_t slicedFrames = 0;
  for (const auto& unit : video.accessUnits) {
    int slices = 0;
    for (int i = 0; i < unit->nals.nalCount; ++i) {
      // The NAL header follows the four start code bytes. Types up to 5 count as slices, which
      // leaves out SEI (6), SPS (7) and PPS (8).
      slices += (unit->data[unit->nals.nalStart[i] + 4] & 0x1f) <= 5 ? 1 : 0;
    }
    slicedFrames += slices > 1 ? 1 : 0;
  }
  ASSERT_GT(slicedFrames, 0u) << "the test needs frames of several slices";

  Ignore notify;
  RecordImpl recorder(&flv_test::Ticks);
  recorder.SetNotifyTarget(&notify);
  const std::string path = dir.File("recording.flv");
  // The recorder reads this hand-set clock, so time stamps do not depend on how fast the test
  // runs. Tick 1000 is the time of the first frames and is subtracted again in recordedSeconds.
  flv_test::now = 1000;
  ASSERT_TRUE(recorder.Start(Utf8ToUtf16(path).c_str(), {kFrameRate, 640, 480}, {2, 44100}));
  // A decoder needs the SPS and PPS before the first picture, so the header is handed over ahead
  // of any WriteVideo.
  recorder.SetSequenceHeader(SequenceHeaderRecord(video.sequenceHeader).data());

  // Interleave by presentation time, as the two capture threads would.
  const double videoStepMs = 1000.0 / kFrameRate;
  // An AAC frame holds 1024 samples, which last about 46.44 ms at 22050 Hz.
  const double audioStepMs = 1024.0 * 1000.0 / 22050.0;
  size_t v = 0;
  size_t a = 0;
  EncodedAudio packet;
  packet.data = std::make_unique<uint8_t[]>(4096);
  packet.capacity = 4096;
  uint32_t lastTick = 0;
  while (v < video.accessUnits.size() || a < audio.size()) {
    // A stream that has run out gets a time no frame reaches, so the other one drains. Ties go to
    // video: the order starts with video 0, audio 0, audio 46.44, video 66.67, audio 92.88.
    const double vt = v < video.accessUnits.size() ? v * videoStepMs : 1e18;
    const double at = a < audio.size() ? a * audioStepMs : 1e18;
    if (vt <= at) {
      // The time is rounded from the frame's index and not added up step by step, so errors do not
      // accumulate: 67, 133, 200.
      flv_test::now = 1000 + static_cast<uint32_t>(std::lround(vt));
      ASSERT_TRUE(recorder.WriteVideo(video.accessUnits[v++].get()));
    } else {
      flv_test::now = 1000 + static_cast<uint32_t>(std::lround(at));
      ASSERT_LE(audio[a].size(), 4096u);
      memcpy(packet.data.get(), audio[a].data(), audio[a].size());
      packet.length = static_cast<int32_t>(audio[a++].size());
      ASSERT_TRUE(recorder.WriteAudio(&packet));
    }
    lastTick = flv_test::now;
  }
  recorder.Stop();
  ASSERT_EQ(notify.events.size(), 1u);
  EXPECT_EQ(notify.events[0], std::make_pair(3, 0));

  ExpectDecodesCleanly(path);

  auto probe = Probe(path);
  std::map<std::string, std::string> byType;
  // The order of the two streams in the file is left open; each one's key prefix is looked up by
  // its type.
  for (int i = 0; i < 2; ++i) {
    const std::string prefix = "streams.stream." + std::to_string(i) + ".";
    byType[probe[prefix + "codec_type"]] = prefix;
  }
  ASSERT_EQ(byType.count("video"), 1u);
  ASSERT_EQ(byType.count("audio"), 1u);
  EXPECT_EQ(probe[byType["video"] + "codec_name"], "h264");
  EXPECT_EQ(probe[byType["video"] + "width"], "640");
  EXPECT_EQ(probe[byType["video"] + "height"], "480");
  EXPECT_EQ(probe[byType["video"] + "nb_read_frames"], std::to_string(video.accessUnits.size()));
  EXPECT_EQ(probe[byType["audio"] + "codec_name"], "aac");
  EXPECT_EQ(probe[byType["audio"] + "sample_rate"], "22050");
  // Runs from the first frame to the start of the last one, so the last frame's own length is not
  // included.
  const double recordedSeconds = (lastTick - 1000) / 1000.0;
  EXPECT_NEAR(std::stod(probe["format.duration"]), recordedSeconds, 0.5);

  const flv_test::FlvFile file = flv_test::ReadFlv(path);
  ASSERT_TRUE(file.complete);
  flv_test::Metadata meta(file.tags.at(0).data);
  EXPECT_NEAR(meta.Number("duration"), recordedSeconds, 0.001);
  EXPECT_NEAR(meta.Number("lasttimestamp"), recordedSeconds, 0.001);
  // The expected size leaves out the file's last four bytes, the length of the tag size field that
  // closes an FLV file.
  EXPECT_EQ(meta.Number("filesize"), static_cast<double>(file.bytes.size() - 4));
  EXPECT_GT(meta.Number("videodatarate"), 0.0);
}

// StartRecord during a broadcast: the encoder is somewhere inside a group
// of pictures, its next key frame up to one key interval away.
TEST(RecordedFlv, RecordingStartedInsideAGroupOfPicturesDecodesCleanly) {
  flv_test::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const encoded_media::H264Stream video = encoded_media::MakeH264(dir.path(), 640, 480, kFrameRate, 3);
  ASSERT_GE(video.accessUnits.size(), static_cast<size_t>(3 * kFrameRate)) << "ffmpeg made no video";
  const double videoStepMs = 1000.0 / kFrameRate;
  // The tick of an access unit by its index in the whole stream, whichever unit the recording
  // starts at: unit 5 is at 1333.
  const auto tickOf = [&](size_t index) {
    return 1000 + static_cast<uint32_t>(std::lround(index * videoStepMs));
  };

  // Key frames are at most 30 pictures apart, so both starts have one ahead of them among the 45
  // pictures.
  for (const size_t first : {size_t{5}, size_t{17}}) {
    SCOPED_TRACE("from access unit " + std::to_string(first));
    size_t key = first;
    // MakeH264 sets frameType to 1 for a unit that holds an IDR slice.
    while (key < video.accessUnits.size() && video.accessUnits[key]->frameType != 1) {
      ++key;
    }
    ASSERT_LT(key, video.accessUnits.size()) << "the test needs a key frame after the start";
    ASSERT_GT(key, first) << "the test needs to start on an inter frame";

    Ignore notify;
    RecordImpl recorder(&flv_test::Ticks);
    recorder.SetNotifyTarget(&notify);
    const std::string path = dir.File("from-" + std::to_string(first) + ".flv");
    flv_test::now = tickOf(first);
    ASSERT_TRUE(recorder.Start(Utf8ToUtf16(path).c_str(), {kFrameRate, 640, 480}, {2, 44100}));
    recorder.SetSequenceHeader(SequenceHeaderRecord(video.sequenceHeader).data());
    for (size_t v = first; v < video.accessUnits.size(); ++v) {
      flv_test::now = tickOf(v);
      // Pictures ahead of the key frame must be accepted too, although the checks below expect
      // them to be absent from the file.
      ASSERT_TRUE(recorder.WriteVideo(video.accessUnits[v].get()));
    }
    recorder.Stop();
    ASSERT_EQ(notify.events.size(), 1u);
    EXPECT_EQ(notify.events[0], std::make_pair(3, 0));

    ExpectDecodesCleanly(path);
    auto probe = Probe(path);
    // Only pictures from the key frame on may be in the file; with the key frame at 30, that is 45
    // - 30 = 15.
    EXPECT_EQ(probe["streams.stream.0.nb_read_frames"], std::to_string(video.accessUnits.size() - key));

    const flv_test::FlvFile file = flv_test::ReadFlv(path);
    ASSERT_TRUE(file.complete);
    flv_test::Metadata meta(file.tags.at(0).data);
    // The duration starts at the key frame and not at Start: for key frame 30 and last picture 44
    // it is (3933 - 3000) / 1000 = 0.933 s.
    const double recordedSeconds = (tickOf(video.accessUnits.size() - 1) - tickOf(key)) / 1000.0;
    EXPECT_NEAR(meta.Number("duration"), recordedSeconds, 0.001);
    EXPECT_EQ(meta.Number("filesize"), static_cast<double>(file.bytes.size() - 4));
  }
}

}  // namespace
