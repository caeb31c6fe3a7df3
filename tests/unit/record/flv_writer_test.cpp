// SPDX-License-Identifier: GPL-2.0-or-later
#include "record/flv_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "unit/record/flv_test_support.h"

using flv_test::FlvFile;
using flv_test::Metadata;
using flv_test::ReadFlv;
using flv_test::TempDir;

namespace {

using Bytes = std::vector<uint8_t>;

// Writes FLV files through Flash::FLVWriter into a temporary folder, then reads them back from
// disk and checks tags, metadata and raw bytes. The helpers below build H.264 access units and the
// payload bytes expected for them. The fixture opens writers with the two formats here unless a
// test passes its own. Time comes from the shared flv_test::now, so a test sets it before a write
// and knows the timestamp that must follow. A file is read back only after Close, because until
// then tags may still sit in the writer's buffer.
constexpr RecordVideoFormat kVideo = {15, 640, 480};
constexpr RecordAudioFormat kAudio = {2, 44100};

// An access unit built from NAL units (each given without start code).
std::unique_ptr<FrameRecord> AccessUnit(const std::vector<Bytes>& units, bool key) {
  size_t size = 0;
  for (const auto& unit : units) {
    size += 4 + unit.size();
  }
  // The buffer holds each unit plus a four-byte prefix. Units of 50, 30, 70 and 0 bytes need 54 +
  // 34 + 74 + 4 = 166 bytes.
  auto frame = AllocFrameRecord(640, 480, 15, static_cast<int>(size));
  frame->format = 24;
  frame->frameType = key ? 1 : 0;
  int32_t pos = 0;
  for (const auto& unit : units) {
    const int i = frame->nals.nalCount++;
    // A table entry starts at the prefix, not at the NAL header, and ends one past the unit's last
    // byte. The four units above get 0-54, 54-88, 88-162 and 162-166, so an empty unit still has
    // an entry that covers its prefix alone.
    frame->nals.nalStart[i] = pos;
    // Only the last byte of the 00 00 00 01 start code is written; the three bytes before it stay
    // as AllocFrameRecord returned them.
    frame->data[pos + 3] = 1;
    std::copy(unit.begin(), unit.end(), frame->data.get() + pos + 4);
    pos += 4 + static_cast<int32_t>(unit.size());
    frame->nals.nalEnd[i] = pos;
  }
  frame->length = pos;
  return frame;
}

// Size counts the header byte and must be at least 1, since the first byte is overwritten without
// a check. Different fill values let a payload comparison show which unit ended up where.
Bytes Unit(uint8_t header, size_t size, uint8_t fill) {
  Bytes unit(size, fill);
  unit[0] = header;
  return unit;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// The four-byte big-endian length that stands in front of each NAL unit in an AVC tag, in place of
// the start code: 300 becomes 00 00 01 2C.
Bytes Length(size_t n) {
  return {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
          static_cast<uint8_t>(n)};
}

class FlvWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    // The clock is a global that outlives each test, so it is set back here; otherwise a test
    // would start at whatever time the one before it left.
    flv_test::now = 5000;
  }
  std::string Open(Flash::FLVWriter& writer, const char* name = "out.flv") {
    const std::string path = dir_.File(name);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void. After a failure here the test goes on with the path.
    EXPECT_TRUE(writer.Open(path.c_str(), kVideo, kAudio));
    return path;
  }

  TempDir dir_;
};

TEST_F(FlvWriterTest, OpenWritesHeaderAndEmptyMetadata) {
  Flash::FLVWriter writer(&flv_test::Ticks);
  const std::string path = Open(writer);
  // Closed without Finish, so the figures known only at the end are still zero when they are
  // checked below.
  ASSERT_TRUE(writer.Close());

  const FlvFile file = ReadFlv(path);
  // Signature "FLV", version 1, flags 5 for audio and video, header size 9, and then the
  // previous-tag size of zero that comes before the first tag: 13 bytes in all.
  const Bytes start = {0x46, 0x4C, 0x56, 0x01, 0x05, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00};
  ASSERT_GE(file.bytes.size(), start.size());
  EXPECT_EQ(Bytes(file.bytes.begin(), file.bytes.begin() + 13), start);
  ASSERT_EQ(file.tags.size(), 1u);
  EXPECT_EQ(file.tags[0].type, 18);
  EXPECT_EQ(file.tags[0].timestamp, 0u);

  Metadata meta(file.tags[0].data);
  EXPECT_EQ(meta.name(), "onMetaData");
  const std::vector<std::string> keys = {"duration",        "filesize",        "author",   "lasttimestamp",
                                         "hasVideo",        "width",           "height",   "framerate",
                                         "videocodecid",    "videodatarate",   "hasAudio", "audiocodecid",
                                         "audiosamplerate", "audiosamplesize", "stereo"};
  // Stops the test on a wrong count, so the index into keys below cannot run past its end. The
  // loop then checks the order of the keys as well as their names.
  ASSERT_EQ(meta.count(), static_cast<int>(keys.size()));
  for (int i = 0; i < meta.count(); ++i) {
    EXPECT_EQ(meta.Key(i), keys[static_cast<size_t>(i)]);
  }
  EXPECT_EQ(meta.Number("duration"), 0.0);
  EXPECT_EQ(meta.Number("filesize"), 0.0);
  EXPECT_EQ(meta.Number("lasttimestamp"), 0.0);
  EXPECT_EQ(meta.Number("videodatarate"), 0.0);
  EXPECT_TRUE(meta.Bool("hasVideo"));
  EXPECT_EQ(meta.Number("width"), 640.0);
  EXPECT_EQ(meta.Number("height"), 480.0);
  EXPECT_EQ(meta.Number("framerate"), 15.0);
  EXPECT_EQ(meta.Number("videocodecid"), 4.0);
  EXPECT_TRUE(meta.Bool("hasAudio"));
  EXPECT_EQ(meta.Number("audiocodecid"), 10.0);
  EXPECT_EQ(meta.Number("audiosamplerate"), 44100.0);
  EXPECT_EQ(meta.Number("audiosamplesize"), 16.0);
  EXPECT_TRUE(meta.Bool("stereo"));
}

TEST_F(FlvWriterTest, FinishRewritesMetadataInPlaceWithFinalFigures) {
  Flash::FLVWriter opened(&flv_test::Ticks);
  const std::string openedPath = Open(opened, "opened.flv");
  ASSERT_TRUE(opened.Close());
  // The metadata size of a file that was never finished, used below to show that Finish writes the
  // new values over the old ones without moving the tags behind them.
  const uint32_t metadataSizeAtOpen = ReadFlv(openedPath).tags.at(0).dataSize;

  // 10 s, 1 250 000 bytes of video tag payload: 1 000 000 bit/s.
  Flash::FLVWriter writer(&flv_test::Ticks);
  const std::string path = Open(writer);
  const Bytes audio(100, 0x21);
  ASSERT_TRUE(writer.WriteAudioFrame(audio.data(), static_cast<int32_t>(audio.size())));
  // The tag payload is 5 header bytes, a 4-byte length and the slice. Taking 9 off the slice makes
  // each payload exactly 125000 bytes, and ten of them 1 250 000.
  const auto frame = AccessUnit({Unit(0x41, 125000 - 9, 0x5A)}, false);
  for (int i = 1; i <= 10; ++i) {
    // The audio tag at tick 5000 is the zero point, so the video tags are stamped 1000 to 10000
    // and the duration comes out as 10 s.
    flv_test::now = 5000 + 1000 * i;
    ASSERT_TRUE(writer.WriteVideoFrame(*frame));
  }
  ASSERT_TRUE(writer.Finish());
  ASSERT_TRUE(writer.Close());

  const FlvFile file = ReadFlv(path);
  ASSERT_TRUE(file.complete);
  // Metadata, one audio tag and ten video tags.
  ASSERT_EQ(file.tags.size(), 12u);
  EXPECT_EQ(file.tags[0].dataSize, metadataSizeAtOpen);
  EXPECT_EQ(file.tags.back().timestamp, 10000u);
  EXPECT_EQ(file.finalPreviousSize, file.tags.back().dataSize + 11);
  Metadata meta(file.tags[0].data);
  EXPECT_EQ(meta.Number("duration"), 10.0);
  EXPECT_EQ(meta.Number("lasttimestamp"), 10.0);
  // The filesize value leaves out the four-byte previous-tag size that closes the file.
  EXPECT_EQ(meta.Number("filesize"), static_cast<double>(file.bytes.size() - 4));
  EXPECT_EQ(meta.Number("videodatarate"), 1000000.0);
}

// Both cases compare the whole payload: parameter sets, SEI, units with a zero nal_ref_idc and
// empty units must be gone, and each remaining slice must have its own length. The inter frame
// gives 5 + 4 + 50 + 4 + 70 = 133 bytes.
TEST_F(FlvWriterTest, VideoTagCarriesEachReferenceSliceWithItsOwnLength) {
  struct Case {
    const char* what;
    std::vector<Bytes> units;
    bool key;
    Bytes payload;
  };
  const Bytes sps = Unit(0x67, 12, 0x11);
  const Bytes pps = Unit(0x68, 4, 0x22);
  const Bytes sei = Unit(0x06, 9, 0x33);
  const Bytes idr = Unit(0x65, 300, 0x44);
  const Bytes slice1 = Unit(0x41, 50, 0x55);
  const Bytes slice2 = Unit(0x41, 70, 0x66);
  // Header 0x01 has nal_ref_idc 0, so no other picture refers to this slice; 0x41 is the same
  // slice type with a nonzero value.
  const Bytes disposable = Unit(0x01, 30, 0x77);
  const std::vector<Case> cases = {
      {"key frame with parameter sets and SEI",
       {sps, pps, sei, idr},
       true,
       Cat({{0x17, 0x01, 0x00, 0x00, 0x42}, Length(idr.size()), idr})},
      {"inter frame in two slices around a disposable unit",
       {slice1, disposable, slice2, Bytes{}},
       false,
       Cat({{0x27, 0x01, 0x00, 0x00, 0x42}, Length(slice1.size()), slice1, Length(slice2.size()), slice2})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Flash::FLVWriter writer(&flv_test::Ticks);
    const std::string path = Open(writer);
    ASSERT_TRUE(writer.WriteVideoFrame(*AccessUnit(c.units, c.key)));
    ASSERT_TRUE(writer.Close());
    const FlvFile file = ReadFlv(path);
    ASSERT_EQ(file.tags.size(), 2u);
    EXPECT_EQ(file.tags[1].type, 9);
    EXPECT_EQ(file.tags[1].data, c.payload);
  }
}

TEST_F(FlvWriterTest, RefusesFrameWhoseTableLeavesTheData) {
  Flash::FLVWriter writer(&flv_test::Ticks);
  const std::string path = Open(writer);
  auto frame = AccessUnit({Unit(0x65, 40, 0x44)}, true);
  // The frame is 44 bytes long, 4 of prefix and 40 of unit, so this end at 1044 lies far outside
  // the data. The tag count below shows that the refusal leaves no partial tag behind.
  frame->nals.nalEnd[0] = frame->length + 1000;
  EXPECT_FALSE(writer.WriteVideoFrame(*frame));
  ASSERT_TRUE(writer.Close());
  EXPECT_EQ(ReadFlv(path).tags.size(), 1u);
}

TEST_F(FlvWriterTest, AudioTagSizesAndPreviousTagSize) {
  Flash::FLVWriter writer(&flv_test::Ticks);
  const std::string path = Open(writer);
  const Bytes aac(300, 0x3C);
  ASSERT_TRUE(writer.WriteAudioFrame(aac.data(), 300));
  ASSERT_TRUE(writer.WriteAudioConfig());
  ASSERT_TRUE(writer.Close());

  const FlvFile file = ReadFlv(path);
  ASSERT_EQ(file.tags.size(), 3u);
  EXPECT_EQ(file.tags[1].type, 8);
  // Two AAC header bytes come before the 300 bytes of audio. The size stored after the tag also
  // counts its 11-byte header: 302 + 11 = 313.
  EXPECT_EQ(file.tags[1].dataSize, 302u);
  EXPECT_EQ(file.tags[1].data, Cat({{0xAF, 0x01}, aac}));
  EXPECT_EQ(file.tags[2].previousSize, 313u);
  EXPECT_EQ(file.tags[2].data, (Bytes{0xAF, 0x00, 0x13, 0x88, 0x56, 0x55, 0xA0}));
  EXPECT_EQ(file.tags[1].previousSize, file.tags[0].dataSize + 11);
}

// A chosen format: its size, rate and AAC stream in the metadata, the
// stream's own AudioSpecificConfig in the audio config tag.
TEST_F(FlvWriterTest, ChosenFormatIsRecordedAsItIs) {
  Flash::FLVWriter writer(&flv_test::Ticks);
  const std::string path = dir_.File("hd.flv");
  ASSERT_TRUE(writer.Open(path.c_str(), {30, 1280, 720}, {1, 48000, {48000, 1}}));
  ASSERT_TRUE(writer.WriteAudioConfig());
  ASSERT_TRUE(writer.Close());
  const FlvFile file = ReadFlv(path);
  ASSERT_EQ(file.tags.size(), 2u);
  // 0x11 0x88 is the AudioSpecificConfig for AAC LC at 48000 Hz with one channel: 00010, 0011,
  // 0001, then three zero bits. The leading 0xAF stays the same for mono, as FLV fixes the rate
  // and channel bits for AAC.
  EXPECT_EQ(file.tags[1].data, (Bytes{0xAF, 0x00, 0x11, 0x88}));
  Metadata meta(file.tags[0].data);
  EXPECT_EQ(meta.Number("width"), 1280.0);
  EXPECT_EQ(meta.Number("height"), 720.0);
  EXPECT_EQ(meta.Number("framerate"), 30.0);
  EXPECT_EQ(meta.Number("audiosamplerate"), 48000.0);
  EXPECT_FALSE(meta.Bool("stereo"));
}

TEST_F(FlvWriterTest, EmptyAudioFrameWritesNothing) {
  Flash::FLVWriter writer(&flv_test::Ticks);
  const std::string path = Open(writer);
  const uint8_t byte = 0;
  EXPECT_FALSE(writer.WriteAudioFrame(&byte, 0));
  EXPECT_FALSE(writer.WriteAudioFrame(&byte, -5));
  EXPECT_FALSE(writer.WriteAudioFrame(nullptr, 10));
  ASSERT_TRUE(writer.Close());
  EXPECT_EQ(ReadFlv(path).tags.size(), 1u);
}

TEST_F(FlvWriterTest, SequenceHeaderTagIsTheEncodersTagBody) {
  const Bytes config = {0x17, 0x00, 0x00, 0x00, 0x00, 0x01, 0x4D, 0x40, 0x1F, 0xFF, 0xE1,
                        0x00, 0x04, 0x67, 0x4D, 0x40, 0x1F, 0x01, 0x00, 0x02, 0x68, 0xEE};
  Flash::FLVWriter writer(&flv_test::Ticks);
  const std::string path = Open(writer);
  // The input already starts with the five bytes of an AVC video tag body, so the tag data must
  // equal it byte for byte, with no second header in front.
  ASSERT_TRUE(writer.WriteVideoConfig(config.data(), static_cast<int32_t>(config.size())));
  const Bytes big(4097, 0x17);
  EXPECT_FALSE(writer.WriteVideoConfig(big.data(), 4097));
  EXPECT_FALSE(writer.WriteVideoConfig(config.data(), 0));
  ASSERT_TRUE(writer.Close());

  const FlvFile file = ReadFlv(path);
  ASSERT_EQ(file.tags.size(), 2u);
  EXPECT_EQ(file.tags[1].type, 9);
  EXPECT_EQ(file.tags[1].data, config);
}

TEST_F(FlvWriterTest, AudioAgeStampsTheTagEarlierButNeverBeforeZero) {
  Flash::FLVWriter writer(&flv_test::Ticks);
  const std::string path = Open(writer);
  const uint8_t aac[4] = {1, 2, 3, 4};
  flv_test::now = 5010;
  // This first tag sets the zero point at tick 5010. An age of 23 ms would put it at -23, so it is
  // held at 0.
  ASSERT_TRUE(writer.WriteAudioFrame(aac, 4, 23));  // 10 ms after the metadata
  flv_test::now = 5100;
  // 5100 - 5010 = 90 ms. The age is subtracted, which gives 67; without an age the stamp is 90,
  // and an age of -12 moves it later, to 102.
  ASSERT_TRUE(writer.WriteAudioFrame(aac, 4, 23));
  ASSERT_TRUE(writer.WriteAudioFrame(aac, 4));
  ASSERT_TRUE(writer.WriteAudioFrame(aac, 4, -12));
  ASSERT_TRUE(writer.Close());
  const FlvFile file = ReadFlv(path);
  ASSERT_EQ(file.tags.size(), 5u);
  EXPECT_EQ(file.tags[1].timestamp, 0u);
  EXPECT_EQ(file.tags[2].timestamp, 67u);
  EXPECT_EQ(file.tags[3].timestamp, 90u);
  EXPECT_EQ(file.tags[4].timestamp, 102u);
}

TEST_F(FlvWriterTest, TimeStampsCountFromTheFirstTagAndUseTheExtendedByte) {
  Flash::FLVWriter writer(&flv_test::Ticks);
  const std::string path = Open(writer);
  const uint8_t aac[4] = {1, 2, 3, 4};
  flv_test::now = 0xFFFFFF00u;
  ASSERT_TRUE(writer.WriteAudioFrame(aac, 4));
  flv_test::now = 0xFFFFFF00u + 0x40;
  ASSERT_TRUE(writer.WriteAudioFrame(aac, 4));
  // The tick count wrapped: the tag is refused, not stamped from the past.
  flv_test::now = 0x10;
  EXPECT_FALSE(writer.WriteAudioFrame(aac, 4));
  ASSERT_TRUE(writer.Close());

  Flash::FLVWriter longRun(&flv_test::Ticks);
  const std::string longPath = Open(longRun, "long.flv");
  flv_test::now = 1000;
  ASSERT_TRUE(longRun.WriteAudioFrame(aac, 4));
  flv_test::now = 1000 + 0x01234567;
  ASSERT_TRUE(longRun.WriteAudioFrame(aac, 4));
  ASSERT_TRUE(longRun.Close());

  const FlvFile file = ReadFlv(path);
  ASSERT_EQ(file.tags.size(), 3u);
  EXPECT_EQ(file.tags[1].timestamp, 0u);
  EXPECT_EQ(file.tags[2].timestamp, 0x40u);
  const FlvFile longFile = ReadFlv(longPath);
  ASSERT_EQ(longFile.tags.size(), 3u);
  // The timestamp follows one type byte and three size bytes. It is checked in the raw file: the
  // low 24 bits come first, 23 45 67, and the top byte 01 comes last.
  const size_t stamp = longFile.tags[2].offset + 4;
  EXPECT_EQ(Bytes(longFile.bytes.begin() + static_cast<long>(stamp),
                  longFile.bytes.begin() + static_cast<long>(stamp) + 4),
            (Bytes{0x23, 0x45, 0x67, 0x01}));
}

TEST_F(FlvWriterTest, OpenFailsWithoutLeavingAFile) {
  const std::string missing = dir_.File("no-such-folder/out.flv");
  struct Case {
    const char* what;
    const char* path;
  };
  for (const Case& c : {Case{"null", nullptr}, Case{"empty", ""}, Case{"missing folder", missing.c_str()}}) {
    SCOPED_TRACE(c.what);
    Flash::FLVWriter writer(&flv_test::Ticks);
    EXPECT_FALSE(writer.Open(c.path, kVideo, kAudio));
    EXPECT_FALSE(writer.IsOpen());
    const uint8_t aac[4] = {};
    // A writer whose Open failed must refuse writes, not crash on a file it does not have.
    EXPECT_FALSE(writer.WriteAudioFrame(aac, 4));
    EXPECT_FALSE(writer.WriteAudioConfig());
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(FlvWriterTest, FullDiskIsAWriteFailure) {
  Flash::FLVWriter writer(&flv_test::Ticks);
  // On Linux /dev/full can be opened, but writes to it fail with "no space left". Open still
  // succeeds because the small header and metadata only reach the buffer; the 20000-byte frame
  // forces a real write. Finish and Close must then report failure too.
  ASSERT_TRUE(writer.Open("/dev/full", kVideo, kAudio));
  const Bytes aac(20000, 0x01);
  EXPECT_FALSE(writer.WriteAudioFrame(aac.data(), static_cast<int32_t>(aac.size())));
  EXPECT_FALSE(writer.Finish());
  EXPECT_FALSE(writer.Close());
}

}  // namespace
