// SPDX-License-Identifier: GPL-2.0-or-later
#include "record/record_impl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kavo/events.h"
#include "record/flv_record_file.h"
#include "runtime/debug_log.h"
#include "runtime/utf16.h"
#include "unit/record/flv_test_support.h"

using flv_test::FlvFile;
using flv_test::ReadFlv;
using flv_test::TempDir;

namespace {

// Drives RecordImpl as a host would: start a recording, hand over the sequence header, feed
// encoded frames and stop. It then checks the notifications that arrived and the FLV file left on
// disk. The fixture's recorder takes its time from flv_test::now, so durations and reported
// seconds are exact, while the last test uses the recorder's default clock. Failures are produced
// with malformed frames, unusable paths and /dev/full, which opens but rejects the data once it is
// really written.
constexpr RecordVideoFormat kVideo = {15, 640, 480};
constexpr RecordAudioFormat kAudio = {2, 44100};

// One OnNotify call with its arguments as they came. Pointers are kept as plain numbers and the
// text behind them is not copied.
struct Event {
  int32_t type;
  int32_t a;
  intptr_t b;
  intptr_t c;
};

class EventLog : public CStreamNotify {
 public:
  void OnNotify(int32_t type, int32_t a, intptr_t b, intptr_t c) override {
    // Appended during the call and without a lock, so a test can check the list as soon as the
    // recorder call returns.
    events.push_back({type, a, b, c});
  }
  void OnStreamData(int32_t, const void*, void*, int32_t, uint8_t*) override {}
  std::vector<Event> events;
};

// A sequence header record whose configuration bytes are a complete AVC
// sequence-header tag body.
std::vector<uint8_t> SequenceHeaderRecord(const std::vector<uint8_t>& body) {
  // The 0xCC fill makes bytes past the body stand out: if more than the stored length were copied
  // into a tag, the comparison with the body would fail.
  std::vector<uint8_t> record(kSequenceHeaderSize, 0xCC);
  const auto length = static_cast<uint32_t>(body.size());
  // The length is stored in the machine's own byte order, through memcpy so that the offset need
  // not be aligned. The body has to fit behind the data offset, which is not checked here.
  memcpy(record.data() + kSequenceHeaderLengthOffset, &length, sizeof length);
  memcpy(record.data() + kSequenceHeaderDataOffset, body.data(), body.size());
  return record;
}

const std::vector<uint8_t> kConfigBody = {0x17, 0x00, 0x00, 0x00, 0x00, 0x01, 0x42, 0xC0, 0x1E, 0xFF,
                                          0xE1, 0x00, 0x02, 0x67, 0x42, 0x01, 0x00, 0x02, 0x68, 0xCE};

std::unique_ptr<FrameRecord> KeyFrame(int sliceSize) {
  // sliceSize includes the NAL header byte and must be at least 1; the start code adds four more.
  // A slice of 2000 gives a frame of 2004 bytes with one table entry from 0 to 2004.
  auto frame = AllocFrameRecord(640, 480, 15, sliceSize + 4);
  frame->format = 24;
  frame->frameType = 1;
  frame->data[3] = 1;
  frame->data[4] = 0x65;
  frame->length = sliceSize + 4;
  frame->nals.nalCount = 1;
  frame->nals.nalStart[0] = 0;
  frame->nals.nalEnd[0] = frame->length;
  return frame;
}

// One P slice: it refers to pictures before it.
std::unique_ptr<FrameRecord> InterFrame(int sliceSize) {
  auto frame = KeyFrame(sliceSize);
  frame->frameType = 0;
  // NAL type 1 in place of 5, an ordinary slice instead of an IDR slice, so the data agrees with
  // the frame type set above.
  frame->data[4] = 0x41;
  return frame;
}

std::unique_ptr<EncodedAudio> AacFrame(int size) {
  auto frame = std::make_unique<EncodedAudio>();
  frame->data = std::make_unique<uint8_t[]>(static_cast<size_t>(size));
  frame->data[0] = 0x21;
  frame->length = size;
  // Capacity equals length, so a test needs to raise the length by only one to go past the buffer.
  frame->capacity = size;
  return frame;
}

class RecordImplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    flv_test::now = 100000;
    // The target is set before any Start, so no notification of a recording can be missed.
    recorder_.SetNotifyTarget(&log_);
  }
  std::u16string Path(const std::string& name) { return Utf8ToUtf16(dir_.File(name)); }
  bool Start(const std::u16string& path) { return recorder_.Start(path.c_str(), kVideo, kAudio); }
  bool Start(const std::string& path) { return Start(Utf8ToUtf16(path)); }
  void Feed(int seconds) {
    const auto header = SequenceHeaderRecord(kConfigBody);
    recorder_.SetSequenceHeader(header.data());
    const auto video = KeyFrame(2000);
    const auto audio = AacFrame(200);
    for (int i = 0; i < seconds * 10; ++i) {
      // Ten video and audio pairs a second. The clock moves before the first pair, and that pair
      // is time zero, so the last one is stamped 100 ms short of the seconds asked for: Feed(2)
      // ends at 1.9 s.
      flv_test::now += 100;
      EXPECT_TRUE(recorder_.WriteVideo(video.get()));
      EXPECT_TRUE(recorder_.WriteAudio(audio.get()));
    }
  }
  // Only for the event that ends a recording, where c points to the path; in a write-failure event
  // c is a number of seconds. The text is read after the callback has returned, so it must still
  // be alive in the recorder by then.
  std::u16string EventPath(const Event& e) { return reinterpret_cast<const char16_t*>(e.c); }

  TempDir dir_;
  EventLog log_;
  // Declared last and so destroyed first, while the log and the folder it may still use exist.
  RecordImpl recorder_{&flv_test::Ticks};
};

TEST_F(RecordImplTest, RecordsSequenceHeadersBeforeFirstFramesAndReportsTheEnd) {
  const std::u16string path = Path("clip.flv");
  ASSERT_TRUE(Start(path));
  Feed(2);
  EXPECT_TRUE(log_.events.empty());
  recorder_.Stop();

  ASSERT_EQ(log_.events.size(), 1u);
  const Event end = log_.events[0];
  EXPECT_EQ(end.type, EventRecordStatus);
  EXPECT_EQ(end.a, 0);
  EXPECT_EQ(end.b, 7);
  EXPECT_EQ(EventPath(end), path);

  const FlvFile file = ReadFlv(dir_.File("clip.flv"));
  ASSERT_TRUE(file.complete);
  // Metadata, one configuration tag each for video and audio, and 20 frames of each kind. Each
  // configuration stands directly before the first frame of its kind.
  ASSERT_EQ(file.tags.size(), 1u + 2 + 40);
  EXPECT_EQ(file.tags[0].type, 18);
  EXPECT_EQ(file.tags[1].type, 9);
  EXPECT_EQ(file.tags[1].data, kConfigBody);
  EXPECT_EQ(file.tags[2].type, 9);
  EXPECT_EQ(file.tags[2].data[0], 0x17);
  EXPECT_EQ(file.tags[2].data[1], 0x01);
  EXPECT_EQ(file.tags[3].type, 8);
  EXPECT_EQ(file.tags[3].data, (std::vector<uint8_t>{0xAF, 0x00, 0x13, 0x88, 0x56, 0x55, 0xA0}));
  EXPECT_EQ(file.tags[4].type, 8);
  EXPECT_EQ(file.tags[4].data[1], 0x01);
  flv_test::Metadata meta(file.tags[0].data);
  EXPECT_NEAR(meta.Number("duration"), 1.9, 0.001);

  recorder_.Stop();
  EXPECT_EQ(log_.events.size(), 1u) << "a second Stop reports nothing";
}

// A recording started while publishing meets the encoder between two key
// frames.
TEST_F(RecordImplTest, InterFramesBeforeTheFirstKeyFrameAreLeftOutQuietly) {
  ASSERT_TRUE(Start(Path("clip.flv")));
  // The temporary record is gone at the end of this statement, so the test also relies on the
  // recorder not needing the caller's buffer later.
  recorder_.SetSequenceHeader(SequenceHeaderRecord(kConfigBody).data());
  const auto key = KeyFrame(2000);
  const auto inter = InterFrame(500);
  const auto audio = AacFrame(200);
  flv_test::now += 100;
  // A frame left out while waiting for a key frame returns true and raises no event, so the caller
  // does not take it for an error.
  EXPECT_TRUE(recorder_.WriteVideo(inter.get()));
  EXPECT_TRUE(recorder_.WriteAudio(audio.get()));
  flv_test::now += 100;
  EXPECT_TRUE(recorder_.WriteVideo(inter.get()));
  flv_test::now += 100;
  EXPECT_TRUE(recorder_.WriteVideo(key.get()));
  flv_test::now += 100;
  EXPECT_TRUE(recorder_.WriteVideo(inter.get()));
  recorder_.Stop();
  ASSERT_EQ(log_.events.size(), 1u);
  EXPECT_EQ(log_.events[0].a, 0) << "a left-out frame is no write failure";

  const FlvFile file = ReadFlv(dir_.File("clip.flv"));
  ASSERT_TRUE(file.complete);
  ASSERT_EQ(file.tags.size(), 6u);
  EXPECT_EQ(file.tags[1].type, 8);
  EXPECT_EQ(file.tags[2].type, 8);
  EXPECT_EQ(file.tags[3].type, 9);
  EXPECT_EQ(file.tags[3].data, kConfigBody);
  // The audio at tick 100100 is time zero. The key frame comes at 100300, so it and the
  // configuration in front of it are stamped 200. The inter frame skipped at 100200 leaves no
  // trace.
  EXPECT_EQ(file.tags[3].timestamp, 200u);
  EXPECT_EQ(file.tags[4].data[0], 0x17);
  EXPECT_EQ(file.tags[4].timestamp, 200u);
  EXPECT_EQ(file.tags[5].data[0], 0x27);
  EXPECT_EQ(file.tags[5].timestamp, 300u);
  flv_test::Metadata meta(file.tags[0].data);
  EXPECT_NEAR(meta.Number("duration"), 0.3, 0.001);
  EXPECT_EQ(meta.Number("filesize"), static_cast<double>(file.bytes.size() - 4));
  double videoBytes = 0;
  for (const auto& tag : file.tags) {
    videoBytes += tag.type == 9 ? tag.dataSize : 0;
  }
  // The configuration tag counts towards the rate: 20 + 2009 + 509 = 2538 bytes, times 8 over 0.3
  // s, is 67680 bit/s.
  EXPECT_NEAR(meta.Number("videodatarate"), videoBytes * 8 / 0.3, 0.01);
}

TEST_F(RecordImplTest, RefusesPathsWithoutCreatingAnything) {
  std::ofstream(dir_.File("plain-file")) << "x";
  const std::u16string longName(300, u'a');
  const std::u16string wide520 = Path("") + std::u16string(520, u'b');
  // 150 two-byte characters: fits the 260-unit field, not the UTF-8 buffer.
  const std::u16string longUtf8 = Path("") + std::u16string(150, u'\u00e9');
  std::u16string lonelySurrogate = Path("x");
  // A high surrogate with no low one after it has no valid UTF-8 form, so the path cannot be
  // converted.
  lonelySurrogate.push_back(static_cast<char16_t>(0xD800));
  struct Case {
    const char* what;
    std::u16string path;
  };
  const std::vector<Case> cases = {
      {"empty", u""},
      {"520 units", wide520},
      {"longer than the path field", Path("") + longName},
      {"longer than the UTF-8 buffer", longUtf8},
      {"unpaired surrogate", lonelySurrogate},
      {"missing folder", Path("missing/clip.flv")},
      {"below a regular file", Path("plain-file/clip.flv")},
  };
  EXPECT_FALSE(recorder_.Start(nullptr, kVideo, kAudio));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(Start(c.path));
    // A refused Start must leave no recording behind, so a good frame is turned away too, and the
    // Stop after the loop has no end to report.
    EXPECT_FALSE(recorder_.WriteAudio(AacFrame(100).get()));
  }
  recorder_.Stop();
  EXPECT_TRUE(log_.events.empty());
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"plain-file"});
}

// A global, because the log sink is a plain function that cannot carry a test's state. Each line
// is copied, so it can be searched after the logging call.
std::vector<std::string> g_lines;
void CaptureLine(const char* text) { g_lines.emplace_back(text); }

TEST_F(RecordImplTest, AFileThatCannotBeOpenedIsLoggedWithTheSystemsReason) {
  std::ofstream(dir_.File("plain-file")) << "x";
  g_lines.clear();
  SetLogSink(CaptureLine);
  EXPECT_FALSE(Start(Path("missing/clip.flv")));
  EXPECT_FALSE(Start(Path("plain-file/clip.flv")));
  // Taken out before the checks, so that later tests do not log into the list.
  SetLogSink(nullptr);
  const auto logged = [](const std::string& text) {
    // Searches for a part of a line, so whatever the log puts around the message does not matter.
    return std::any_of(g_lines.begin(), g_lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(logged("missing/clip.flv cannot be opened: No such file or directory"));
  EXPECT_TRUE(logged("plain-file/clip.flv cannot be opened: Not a directory"));
}

TEST_F(RecordImplTest, FramesLongerThanTheirBufferAreRefusedWithoutEvent) {
  ASSERT_TRUE(Start(Path("clip.flv")));
  auto video = KeyFrame(100);
  video->length = video->capacity + 1;
  // No sequence header has been set, which would raise an event for a valid frame, as the
  // missing-header test shows. No event here means the length is checked first.
  EXPECT_FALSE(recorder_.WriteVideo(video.get()));
  auto audio = AacFrame(100);
  audio->length = audio->capacity + 1;
  EXPECT_FALSE(recorder_.WriteAudio(audio.get()));
  audio->length = 0;
  EXPECT_FALSE(recorder_.WriteAudio(audio.get()));
  EncodedAudio noData;
  noData.length = 10;
  noData.capacity = 10;
  EXPECT_FALSE(recorder_.WriteAudio(&noData));
  EXPECT_FALSE(recorder_.WriteVideo(nullptr));
  EXPECT_FALSE(recorder_.WriteAudio(nullptr));
  EXPECT_TRUE(log_.events.empty());
  recorder_.Stop();
  ASSERT_EQ(log_.events.size(), 1u);
  EXPECT_EQ(log_.events[0].a, 0);
  const FlvFile file = ReadFlv(dir_.File("clip.flv"));
  EXPECT_TRUE(file.complete);
  // Only the metadata: a refused frame must not write its configuration tag either.
  EXPECT_EQ(file.tags.size(), 1u);
}

TEST_F(RecordImplTest, FullDiskReportsSecondsThenTheFailedEnd) {
  ASSERT_TRUE(Start(std::string("/dev/full")));
  recorder_.SetSequenceHeader(SequenceHeaderRecord(kConfigBody).data());
  // The time in the event runs from Start, since no frame has been written yet, and is cut to
  // whole seconds: 3500 ms gives 3.
  flv_test::now += 3500;
  const auto video = KeyFrame(20000);
  EXPECT_FALSE(recorder_.WriteVideo(video.get()));
  ASSERT_EQ(log_.events.size(), 1u);
  EXPECT_EQ(log_.events[0].type, EventRecordStatus);
  EXPECT_EQ(log_.events[0].a, 1);
  EXPECT_EQ(log_.events[0].b, 7);
  EXPECT_EQ(log_.events[0].c, 3);
  recorder_.Stop();
  ASSERT_EQ(log_.events.size(), 2u);
  EXPECT_EQ(log_.events[1].a, 1);
  EXPECT_EQ(EventPath(log_.events[1]), u"/dev/full");
}

TEST_F(RecordImplTest, VideoWriteFailureKeepsTheFileOpen) {
  ASSERT_TRUE(Start(std::string("/dev/full")));
  recorder_.SetSequenceHeader(SequenceHeaderRecord(kConfigBody).data());
  const auto big = KeyFrame(20000);
  EXPECT_FALSE(recorder_.WriteVideo(big.get()));
  flv_test::now += 1000;
  // The second failure brings its own event, one second after Start. Audio differs: its first
  // failed write closes the file.
  EXPECT_FALSE(recorder_.WriteVideo(big.get()));
  ASSERT_EQ(log_.events.size(), 2u) << "later frames are still offered to the file";
  EXPECT_EQ(log_.events[1].c, 1);
  recorder_.Stop();
  ASSERT_EQ(log_.events.size(), 3u);
  EXPECT_EQ(log_.events[2].a, 1);
}

TEST_F(RecordImplTest, AudioWriteFailureClosesTheFile) {
  ASSERT_TRUE(Start(std::string("/dev/full")));
  flv_test::now += 2000;
  EXPECT_FALSE(recorder_.WriteAudio(AacFrame(20000).get()));
  ASSERT_EQ(log_.events.size(), 1u);
  EXPECT_EQ(log_.events[0].a, 1);
  EXPECT_EQ(log_.events[0].c, 2);
  // No file any more: refused quietly.
  EXPECT_FALSE(recorder_.WriteAudio(AacFrame(10).get()));
  EXPECT_FALSE(recorder_.WriteVideo(KeyFrame(10).get()));
  EXPECT_EQ(log_.events.size(), 1u);
  recorder_.Stop();
  ASSERT_EQ(log_.events.size(), 2u);
  // The file is long closed, but Stop still reports the end as failed and still knows the path.
  EXPECT_EQ(log_.events[1].a, 1);
  EXPECT_EQ(EventPath(log_.events[1]), u"/dev/full");
}

// A host that ends the recording as soon as it hears of a failed write.
TEST_F(RecordImplTest, StopOnTheWriteFailureEventEndsAsFailed) {
  class StopOnFailure : public EventLog {
   public:
    explicit StopOnFailure(RecordImpl& recorder) : recorder_(recorder) {}
    void OnNotify(int32_t type, int32_t a, intptr_t b, intptr_t c) override {
      EventLog::OnNotify(type, a, b, c);
      // Stops on the first event only. Stop raises the end event through this same method, and by
      // then the list holds two, so it does not call itself again.
      if (events.size() == 1) {
        recorder_.Stop();
      }
    }

   private:
    RecordImpl& recorder_;
  };
  StopOnFailure host(recorder_);
  recorder_.SetNotifyTarget(&host);
  // Both kinds are tried because audio closes the file on a failure and video keeps it open.
  // Either way Stop runs inside the write call, which must still return false, and the recorder
  // must be able to start again on the next round.
  for (bool audio : {true, false}) {
    SCOPED_TRACE(audio ? "audio" : "video");
    host.events.clear();
    ASSERT_TRUE(Start(std::string("/dev/full")));
    recorder_.SetSequenceHeader(SequenceHeaderRecord(kConfigBody).data());
    if (audio) {
      EXPECT_FALSE(recorder_.WriteAudio(AacFrame(20000).get()));
    } else {
      EXPECT_FALSE(recorder_.WriteVideo(KeyFrame(20000).get()));
    }
    ASSERT_EQ(host.events.size(), 2u);
    EXPECT_EQ(host.events[1].a, 1);
    EXPECT_EQ(EventPath(host.events[1]), u"/dev/full");
  }
}

TEST_F(RecordImplTest, FailureOnlyAtCloseStillEndsAsFailed) {
  // Small tags stay in the stdio buffer: the full disk shows when it is
  // flushed at the end.
  ASSERT_TRUE(Start(std::string("/dev/full")));
  EXPECT_TRUE(recorder_.WriteAudio(AacFrame(50).get()));
  recorder_.Stop();
  // The end is the only event, since no single write failed. Its status must come from closing the
  // file.
  ASSERT_EQ(log_.events.size(), 1u);
  EXPECT_EQ(log_.events[0].a, 1);
}

TEST_F(RecordImplTest, StartWhileRecordingFinishesTheEarlierFile) {
  ASSERT_TRUE(Start(Path("first.flv")));
  Feed(1);
  ASSERT_TRUE(Start(Path("second.flv")));
  Feed(1);
  recorder_.Stop();

  const FlvFile first = ReadFlv(dir_.File("first.flv"));
  EXPECT_TRUE(first.complete);
  flv_test::Metadata meta(first.tags.at(0).data);
  // Ten pairs 100 ms apart, counted from the first one. The duration is there only if the second
  // Start finished the first file instead of just dropping it.
  EXPECT_NEAR(meta.Number("duration"), 0.9, 0.001);
  EXPECT_TRUE(ReadFlv(dir_.File("second.flv")).complete);
  // The earlier recording ends without an event; the only one reported is for the file that Stop
  // ended.
  ASSERT_EQ(log_.events.size(), 1u);
  EXPECT_EQ(EventPath(log_.events[0]), Path("second.flv"));
}

TEST_F(RecordImplTest, MissingSequenceHeaderEndsTheFile) {
  ASSERT_TRUE(Start(Path("clip.flv")));
  const auto video = KeyFrame(100);
  EXPECT_FALSE(recorder_.WriteVideo(video.get()));
  EXPECT_FALSE(recorder_.WriteVideo(video.get()));
  // Without a sequence header each key frame fails with an event of its own, and Stop adds the
  // failed end as the third.
  ASSERT_EQ(log_.events.size(), 2u);
  recorder_.Stop();
  ASSERT_EQ(log_.events.size(), 3u);
  EXPECT_EQ(log_.events[2].a, 1);
  const FlvFile file = ReadFlv(dir_.File("clip.flv"));
  EXPECT_TRUE(file.complete) << "finished before it was closed";
  EXPECT_EQ(file.tags.size(), 1u);
}

}  // namespace

TEST(RecordImplClock, StampsTagsWithTheTickCountByDefault) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // Built without a tick source, so the recorder uses its default clock and flv_test::now has no
  // effect.
  RecordImpl recorder;
  ASSERT_TRUE(recorder.Start(Utf8ToUtf16(dir.File("clock.flv")).c_str(), kVideo, kAudio));
  const auto audio = AacFrame(100);
  ASSERT_TRUE(recorder.WriteAudio(audio.get()));
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  ASSERT_TRUE(recorder.WriteAudio(audio.get()));
  recorder.Stop();
  const FlvFile file = ReadFlv(dir.File("clock.flv"));
  ASSERT_EQ(file.tags.size(), 4u);
  EXPECT_EQ(file.tags[1].timestamp, 0u);
  // Tag 3 is the second frame, after the metadata, the audio configuration and the first frame.
  // The lower bound allows 10 ms for a coarse clock; the upper one tolerates a slow machine but
  // would catch a clock in microseconds, where 250 ms reads 250000.
  EXPECT_GE(file.tags[3].timestamp, 240u);
  EXPECT_LT(file.tags[3].timestamp, 60000u);
}
