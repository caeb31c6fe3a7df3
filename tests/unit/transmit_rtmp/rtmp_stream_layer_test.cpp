// SPDX-License-Identifier: GPL-2.0-or-later
#include "transmit/rtmp_stream_layer.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fake_rtmp_server/fake_rtmp_server.h"
#include "media/media_statistics.h"
#include "runtime/debug_log.h"

namespace {

using Stage = FakeRtmpServer::Stage;

// Guards g_log, because CaptureLog may be called from whichever thread logs. It is not recursive,
// so code that holds it must not log through CaptureLog or call ExpectNoPieceInLog, which takes it
// again.
std::mutex g_logMutex;
std::string g_log;
// Handed to SetLogSink by the tests that inspect the log. They clear g_log first and take the sink
// away before they read it, so the text covers just the calls in between.
void CaptureLog(const char* text) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_log += text;
}

// Widens one byte to one UTF-16 unit. The field is zeroed first and its last unit is never
// written, so the result is terminated; a longer text is silently cut: with 4 units, "abcdef"
// becomes "abc" and a zero.
void SetUtf16(char16_t* field, size_t units, const std::string& ascii) {
  memset(field, 0, units * sizeof(char16_t));
  for (size_t i = 0; i < ascii.size() && i + 1 < units; ++i) {
    // Without the cast, a byte above 0x7F could be sign-extended, turning 0xE9 into 0xFFE9 instead
    // of 0x00E9.
    field[i] = static_cast<unsigned char>(ascii[i]);
  }
}

// Host, user and password may be left out; their fields then hold nothing but zeros.
RtmpServerSettings Settings(const std::string& url, const std::string& host = "",
                            const std::string& user = "", const std::string& password = "") {
  RtmpServerSettings settings{};
  SetUtf16(settings.url, std::size(settings.url), url);
  SetUtf16(settings.host, std::size(settings.host), host);
  SetUtf16(settings.user, std::size(settings.user), user);
  SetUtf16(settings.password, std::size(settings.password), password);
  return settings;
}

// A sequence header record holding a small but complete AVC sequence
// header tag body.
std::vector<uint8_t> SequenceHeaderRecord() {
  // These 24 bytes come back in the connect test, which compares the sent header with the record
  // by that literal count. A change of length here has to be made there too.
  const uint8_t body[] = {0x17, 0x00, 0x00, 0x00, 0x00, 0x01, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0x00,
                          0x04, 0x67, 0x42, 0xC0, 0x1E, 0x01, 0x00, 0x04, 0x68, 0xCE, 0x3C, 0x80};
  std::vector<uint8_t> record(kSequenceHeaderRecordSize, 0);
  const int32_t length = sizeof body;
  // The length goes in as four bytes in the machine's own byte order, ahead of the data; the rest
  // of the record stays zero.
  memcpy(record.data() + kSequenceHeaderLengthOffset, &length, 4);
  memcpy(record.data() + kSequenceHeaderDataOffset, body, sizeof body);
  return record;
}

// A layer whose clock the test moves.
struct Layer {
  // Start of the fake clock in milliseconds. It moves only when a test assigns it, so the time
  // stamps a test expects don't depend on how fast it runs.
  uint32_t now = 1000;
  SystemTime localTime{2026, 12, 5, 18, 13, 4, 5, 67};
  // Both lambdas capture this, so a Layer has to stay at the address where it was built; a copy's
  // clock would still read the first object.
  RtmpStreamLayer layer{[this] { return now; }, [this](SystemTime* out) { *out = localTime; }};
  MediaStatistics statistics;
  std::vector<uint8_t> record = SequenceHeaderRecord();
  explicit Layer(const RtmpServerSettings& settings) {
    layer.SetStatistics(&statistics);
    layer.SetServer(settings);
    layer.SetSequenceHeader(record.data());
  }
};

// Builds a packet the way the layer takes it: the body begins kMediaPacketHeadroom bytes into the
// buffer, leaving free space in front. The size must be at least 1, because the first body byte is
// overwritten after the fill.
std::unique_ptr<MediaPacket> Media(bool isVideo, uint32_t createdTick, size_t size, uint8_t fill) {
  auto packet = std::make_unique<MediaPacket>();
  packet->isVideo = isVideo;
  packet->createdTick = createdTick;
  packet->bodyLength = static_cast<uint32_t>(size);
  packet->buffer.reset(new uint8_t[kMediaPacketHeadroom + size]);
  // Points into the buffer that the packet itself owns, so it is valid only as long as that buffer
  // is.
  packet->body = packet->buffer.get() + kMediaPacketHeadroom;
  memset(packet->body, fill, size);
  packet->body[0] = isVideo ? 0x27 : 0xAF;
  // Apart from the year, each member differs from Layer::localTime, so a test can tell the capture
  // time from the local clock in what was sent.
  packet->captureTime = SystemTime{2026, 11, 3, 17, 9, 8, 7, 65};
  return packet;
}

// Copies the matches in their original order, so a test may index the result by order of arrival.
std::vector<RtmpMessage> MessagesOfType(const std::vector<RtmpMessage>& all, uint8_t type) {
  std::vector<RtmpMessage> found;
  for (const RtmpMessage& message : all) {
    if (message.type == type) {
      found.push_back(message);
    }
  }
  return found;
}

// Reads the string at the start of the body. That is the command name of a command message and
// equally the leading name of a data message, such as "@setDataFrame" or "onFI".
std::string CommandOf(const RtmpMessage& message) {
  size_t at = 0;
  return amf0::GetString(message.body, &at);
}

// Polls about every 10 ms and asks once more at the end, so a condition that comes true during the
// last sleep still counts. The condition can be evaluated again after it was met, so it must bear
// repeating.
bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  for (int i = 0; i < timeoutMs / 10 && !done(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST(RtmpStreamLayer, ConnectCommandEndsInTheThreeConnectStrings) {
  // The first case has an empty user and password: those strings must still be present at the end
  // of the command, as empty ones, not be left out.
  const struct {
    std::string host, user, password;
  } cases[] = {{"chat.example", "", ""}, {"chat.example", "ann", "pa ss"}};
  for (const auto& c : cases) {
    FakeRtmpServer server({});
    Layer layer(Settings(server.Url("live/key"), c.host, c.user, c.password));
    ASSERT_TRUE(layer.layer.Connect());
    layer.layer.Close();
    std::vector<uint8_t> tail;
    for (const std::string* text : {&c.host, &c.user, &c.password}) {
      amf0::PutString(tail, *text);
    }
    const std::vector<RtmpMessage> messages = server.Messages();
    ASSERT_FALSE(messages.empty());
    ASSERT_EQ(CommandOf(messages[0]), "connect");
    const std::vector<uint8_t>& body = messages[0].body;
    // Must stop the test when the body is too short, since body.end() - tail.size() below would
    // otherwise point before its beginning.
    ASSERT_GE(body.size(), tail.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), body.end() - tail.size())) << c.user;
  }
}

TEST(RtmpStreamLayer, ConnectAnnouncesTheStreamThenCarriesMediaWithExactTimeStamps) {
  FakeRtmpServer server({});
  Layer layer(Settings(server.Url("live/key")));
  ASSERT_TRUE(layer.layer.Connect());
  // Time stamps count from the clock at Connect: a packet made at base + 10 = 1010 is expected
  // with the stamp 10.
  const uint32_t base = layer.now;

  MediaPacketBatch batch;
  batch.push_back(Media(true, base + 10, 700, 1));
  batch.push_back(Media(false, base + 30, 40, 2));
  batch.push_back(Media(false, base + 53, 40, 3));
  batch.push_back(Media(true, base + 110, 700, 4));
  batch.push_back(Media(false, base + 76, 40, 5));  // made before the video it follows
  ASSERT_TRUE(layer.layer.SendData(batch));
  MediaPacketBatch single;
  single.push_back(Media(true, base + 210, 6000, 6));
  ASSERT_TRUE(layer.layer.SendData(single));
  layer.layer.Close();
  // The messages are read after the server has seen the connection end, so that none is still on
  // its way when they are counted.
  ASSERT_TRUE(server.WaitForHangUp(5000));

  const std::vector<RtmpMessage> all = server.Messages();
  EXPECT_EQ(server.AmbiguousHeaders(), 0);
  std::vector<RtmpMessage> onStream;
  for (const RtmpMessage& message : all) {
    // Command messages (type 0x14) can share chunk stream 4 with the media, so they are left out
    // to keep the count and the indexes below exact.
    if (message.chunkStream == 4 && message.type != 0x14) {
      onStream.push_back(message);
    }
  }
  // metadata, AVC sequence header, then the media; without audio before
  // the connection the AAC sequence header leads the first audio.
  ASSERT_EQ(onStream.size(), 9u);
  EXPECT_EQ(onStream[0].type, 18);
  EXPECT_EQ(CommandOf(onStream[0]), "@setDataFrame");
  EXPECT_EQ(amf0::FindStringProperty(onStream[0].body, "description"), "Kavo Video");
  // No format was set here, and the default one is announced with a string. The test of a chosen
  // format looks for the number 10 under the same name.
  EXPECT_EQ(amf0::FindStringProperty(onStream[0].body, "audiocodecid"), ".mp3");
  EXPECT_EQ(onStream[1].type, 9);
  EXPECT_EQ(onStream[1].body, std::vector<uint8_t>(layer.record.begin() + kSequenceHeaderDataOffset,
                                                   layer.record.begin() + kSequenceHeaderDataOffset + 24));
  // The 7-byte entry is the AAC header, which takes the stamp of the audio packet it precedes, 30.
  // The stamp 76 after 110 shows that packets go out in batch order with their own time, neither
  // sorted nor raised to the latest one.
  const struct {
    uint8_t type;
    uint32_t timestamp;
    size_t size;
  } expected[] = {{9, 10, 700},  {8, 30, 7},  {8, 30, 40},   {8, 53, 40},
                  {9, 110, 700}, {8, 76, 40}, {9, 210, 6000}};
  for (size_t i = 0; i < std::size(expected); ++i) {
    // Skips the metadata and the AVC header, so entry 0 of the table is message 2 and the AAC
    // header, entry 1, is message 3.
    const RtmpMessage& message = onStream[2 + i];
    EXPECT_EQ(message.type, expected[i].type) << i;
    EXPECT_EQ(message.timestamp, expected[i].timestamp) << i;
    EXPECT_EQ(message.body.size(), expected[i].size) << i;
    EXPECT_EQ(message.streamId, 1u) << i;
  }
  EXPECT_EQ(onStream[3].body, (std::vector<uint8_t>{0xAF, 0x00, 0x13, 0x88, 0x56, 0x55, 0xA0}));
}

// Time stamps across the extended time stamp, a step back, and a
// connection up for more than 2^31 ms (24.9 days); each batch goes out a
// while after its packets were made.
TEST(RtmpStreamLayer, TimeStampsOfALongConnection) {
  FakeRtmpServer server({});
  Layer layer(Settings(server.Url("live/key")));
  ASSERT_TRUE(layer.layer.Connect());
  const uint32_t base = layer.now;
  // The plain time stamp field has 24 bits, so 0xFFFFF0 still fits and 0x1000005 needs the
  // extended one. 0x1000003 then steps back by 2, and 0x7FFFFFF0 to 0x80000010 crosses 2^31 in a
  // step of 32.
  const std::vector<uint32_t> stamps = {0xFFFFF0,   0x1000005,  0x1000003, 0x1000020,
                                        0x7FFFFFF0, 0x80000010, 0xA0000000};
  for (uint32_t stamp : stamps) {
    // Puts the clock 6 s past the packets' creation. A stamp taken from the time of sending would
    // come out 6000 too high and fail the comparison.
    layer.now = base + stamp + 6000;
    MediaPacketBatch batch;
    batch.push_back(Media(true, base + stamp, 100, 1));
    batch.push_back(Media(false, base + stamp, 40, 2));
    ASSERT_TRUE(layer.layer.SendData(batch));
  }
  layer.layer.Close();
  ASSERT_TRUE(server.WaitForHangUp(5000));
  std::vector<uint32_t> video;
  std::vector<uint32_t> audio;
  for (const RtmpMessage& message : server.Messages()) {
    // The sizes pick out the test's own packets: the AVC header has 24 bytes and the AAC header 7,
    // so neither is taken for media.
    if (message.type == 9 && message.body.size() == 100) {
      video.push_back(message.timestamp);
    } else if (message.type == 8 && message.body.size() == 40) {
      audio.push_back(message.timestamp);
    }
  }
  EXPECT_EQ(video, stamps);
  EXPECT_EQ(audio, stamps);
}

TEST(RtmpStreamLayer, AudioSeenBeforeTheConnectionSendsTheAacHeaderOnceAtTheStart) {
  FakeRtmpServer server({});
  Layer layer(Settings(server.Url("live/key")));
  // Set before Connect, this moves the AAC header from the first audio packet to the start of the
  // connection, where its stamp is 0 instead of 5.
  layer.statistics.audioSeen = true;
  ASSERT_TRUE(layer.layer.Connect());
  MediaPacketBatch batch;
  batch.push_back(Media(false, layer.now + 5, 40, 2));
  batch.push_back(Media(false, layer.now + 28, 40, 2));
  ASSERT_TRUE(layer.layer.SendData(batch));
  layer.layer.Close();
  ASSERT_TRUE(server.WaitForHangUp(5000));
  const std::vector<RtmpMessage> audio = MessagesOfType(server.Messages(), 8);
  // The header and the two packets; a fourth message would mean that the header was sent again
  // with the first audio.
  ASSERT_EQ(audio.size(), 3u);
  EXPECT_EQ(audio[0].body.size(), 7u);
  EXPECT_EQ(audio[0].timestamp, 0u);
  EXPECT_EQ(audio[1].timestamp, 5u);
  EXPECT_EQ(audio[2].timestamp, 28u);
}

TEST(RtmpStreamLayer, OnFiGoesOutEveryFiveSecondsWithCaptureTimeAndStatistics) {
  FakeRtmpServer server({});
  Layer layer(Settings(server.Url("live/key")));
  ASSERT_TRUE(layer.layer.Connect());
  const uint32_t base = layer.now;
  // Moves the clock and makes both packets at that same tick. A failing ASSERT_TRUE in here ends
  // only the lambda, so the later sends would still run.
  auto send = [&](uint32_t at) {
    layer.now = at;
    MediaPacketBatch batch;
    batch.push_back(Media(true, at, 100, 1));
    batch.push_back(Media(false, at, 40, 2));
    ASSERT_TRUE(layer.layer.SendData(batch));
  };
  send(base + 4999);  // too early
  send(base + 5000);  // the first, showing the capture time of the packets before it
  send(base + 9000);
  send(base + 10001);
  layer.layer.Close();
  ASSERT_TRUE(server.WaitForHangUp(5000));

  std::vector<RtmpMessage> infos;
  for (const RtmpMessage& message : MessagesOfType(server.Messages(), 18)) {
    if (CommandOf(message) == "onFI") {
      infos.push_back(message);
    }
  }
  // The send at 9000 comes just 4000 ms after the first "onFI" and carries none; the one at 10001
  // does. An "onFI" leads its batch and so bears the stamp of the batch before: 4999, then 9000.
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].timestamp, 4999u);
  EXPECT_EQ(infos[1].timestamp, 9000u);
  for (const RtmpMessage& info : infos) {
    // Expected from Media's captureTime {2026, 11, 3, 17, 9, 8, 7, 65}: month 11, day 17 and the
    // year, then the time with 65 after the point. The third member, 3, shows up in neither text.
    EXPECT_EQ(amf0::FindStringProperty(info.body, "sd"), "11-17-2026");
    EXPECT_EQ(amf0::FindStringProperty(info.body, "st"), "09:08:07.65");
    // Only the form is checked, six integers that may be negative, because the figures depend on
    // how the run went.
    EXPECT_TRUE(std::regex_match(amf0::FindStringProperty(info.body, "sa"),
                                 std::regex("D:-?\\d+/-?\\d+/-?\\d+/-?\\d+/-?\\d+/-?\\d+")));
  }
}

TEST(RtmpStreamLayer, RefusedPublishFailsAtOnceWithCode11AndKeepsSecretsOutOfTheLog) {
  FakeRtmpServer server({.refusePublish = true});
  const std::string key = "k3y-Zq81";
  Layer layer(Settings(server.Url("live/" + key), "chat.example", "us3r-Name", "pa55-Word"));
  {
    // The inner block gives the mutex back before the sink is set. Held across Connect, it would
    // block CaptureLog at the first logged line.
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log.clear();
  }
  SetLogSink(CaptureLog);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(layer.layer.Connect());
  const auto elapsed = std::chrono::steady_clock::now() - start;
  SetLogSink(nullptr);
  EXPECT_EQ(layer.layer.LastError(), 11);
  // Well below the 15 s time-out, so a refusal that was merely waited out would fail here.
  EXPECT_LT(elapsed, std::chrono::seconds(5));
  std::lock_guard<std::mutex> lock(g_logMutex);
  EXPECT_NE(g_log.find("RTMP ConnectStream IS ERROR!"), std::string::npos);
  // Proves that the secrets were replaced, not just that nothing was logged; with an empty log the
  // searches below would pass without meaning anything.
  EXPECT_NE(g_log.find("<redacted>"), std::string::npos);
  for (const std::string& secret : {key, std::string("us3r-Name"), std::string("pa55-Word")}) {
    EXPECT_EQ(g_log.find(secret), std::string::npos) << secret;
  }
}

// No piece of 6 or more characters of any of the texts is in the log.
void ExpectNoPieceInLog(const std::vector<std::string>& secrets) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  for (const std::string& secret : secrets) {
    // Slides a window of 6 over the text: "us3r-Name" with 9 characters gives four pieces, at 0 to
    // 3. A text shorter than 6 gets no check at all, so secrets used here must be longer.
    for (size_t at = 0; at + 6 <= secret.size(); ++at) {
      EXPECT_EQ(g_log.find(secret.substr(at, 6)), std::string::npos) << secret << " at " << at;
    }
  }
}

TEST(RtmpStreamLayer, ServerEchoingTheNameInEachFormLibrtmpSendsGetsNoPieceOfTheKeyIntoTheLog) {
  // With the 24 characters of its key this makes 260, past the cut at 255. The log then holds just
  // the front of the key, which a search for the whole key would miss.
  const std::string longEcho(236, '.');  // the key crosses the dump's 255-character cut
  // The forms differ from the key where it is changed on its way: %41%42 can arrive decoded as
  // "AB", and the endings .flv and .mp4 are dropped.
  const struct {
    std::string key;
    std::vector<std::string> forms;  // what the server receives and echoes
    std::string echoPrefix;
  } cases[] = {
      {"plain-Key-4711", {"plain-Key-4711"}, ""},
      {"pct%41%42-key-9", {"pctAB-key-9", "pct%41%42-key-9"}, ""},
      {"movie-key-8812.flv", {"movie-key-8812"}, ""},
      {"clip-key-5531.mp4", {"clip-key-5531"}, ""},
      {"cut-key-ABCDEFGHIJKLMNOP", {"cut-key-ABCDEFGHIJKLMNOP"}, longEcho},
  };
  for (const auto& c : cases) {
    FakeRtmpServer server({.echoPrefix = c.echoPrefix});
    Layer layer(Settings(server.Url("live/" + c.key), "", "us3r-Name", "pa55-Word"));
    {
      std::lock_guard<std::mutex> lock(g_logMutex);
      g_log.clear();
    }
    SetLogSink(CaptureLog);
    EXPECT_TRUE(layer.layer.Connect()) << c.key;
    layer.layer.Close();
    SetLogSink(nullptr);
    std::vector<std::string> secrets = c.forms;
    secrets.insert(secrets.end(), {"us3r-Name", "pa55-Word"});
    // Has to stand before the lock below, since it locks g_logMutex itself.
    ExpectNoPieceInLog(secrets);
    std::lock_guard<std::mutex> lock(g_logMutex);
    // The prefix goes into the pattern unescaped, so each of its dots matches any one character;
    // the length of 236 still has to fit. The optional "mp4:" allows for the name prefix of the
    // .mp4 case.
    const std::regex maskedEcho("description, STRING:\t" + c.echoPrefix + "(mp4:)?<redacted>");
    EXPECT_TRUE(std::regex_search(g_log, maskedEcho)) << "the echo was logged, masked";
  }
}

// Every input of the answer fuzzer's corpus, crashes it found included:
// replayed after the handshake, then the server hangs up.
TEST(RtmpStreamLayer, ServerAnswersOfTheFuzzCorpusEndWithoutHarm) {
  int replayed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KAVO_RTMP_ANSWER_CORPUS)) {
    std::ifstream file(entry.path(), std::ios::binary);
    // The extra parentheses around the first iterator are needed: without them the line would
    // declare a function instead of a vector.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    FakeRtmpServer server({.replayAfterHandshake = bytes});
    Layer layer(Settings(server.Url("live/fuzz-key")));
    // The result is ignored on purpose, as an input may let the connection succeed or fail. The
    // test passes if both calls return and the process survives.
    layer.layer.Connect();
    layer.layer.Close();
    ++replayed;
  }
  // Keeps the test from passing on an empty directory, where the loop would have replayed nothing.
  EXPECT_GE(replayed, 2);
}

// The basic header of a chunk on the given chunk stream: one, two or three
// bytes by the stream's number.
std::vector<uint8_t> BasicHeader(int headerType, int chunkStream) {
  const auto type = static_cast<uint8_t>(headerType << 6);
  if (chunkStream < 64) {
    return {static_cast<uint8_t>(type | chunkStream)};
  }
  // 319 is the last number for two bytes, since 319 - 64 = 255 just fills the second.
  if (chunkStream < 320) {
    return {type, static_cast<uint8_t>(chunkStream - 64)};
  }
  return {static_cast<uint8_t>(type | 1), static_cast<uint8_t>((chunkStream - 64) & 0xFF),
          static_cast<uint8_t>((chunkStream - 64) >> 8)};
}

// A data message cut off after its first chunk, then a longer one started
// on the same chunk stream with a header of the given type (0: full, 1:
// new size), chunked as usual.
std::vector<uint8_t> HalfReadMessageRestartedLonger(int chunkStream, int restartType) {
  std::vector<uint8_t> out = BasicHeader(0, chunkStream);
  // Full header: three bytes of time stamp, three of length (200), the type 0x12 and four of
  // message stream id.
  out.insert(out.end(), {0, 0, 0, 0, 0, 200, 0x12, 0, 0, 0, 0});
  // 128 is the chunk size RTMP starts with, so 72 of the announced 200 bytes are still owed when
  // the restart follows.
  out.insert(out.end(), 128, 0xAA);
  // Must stay a constant expression: its two halves stand in a braced list of bytes, where a
  // run-time value would be a narrowing error.
  constexpr size_t kLonger = 3000;
  const std::vector<uint8_t> restart = BasicHeader(restartType, chunkStream);
  out.insert(out.end(), restart.begin(), restart.end());
  // 3000 is split into 11 and 184 (11 * 256 + 184). These seven bytes are a complete header of
  // type 1, which keeps the message stream id; type 0 needs the four bytes added below.
  out.insert(out.end(), {0, 0, 0, 0, kLonger >> 8, kLonger & 0xFF, 0x12});
  if (restartType == 0) {
    out.insert(out.end(), 4, 0);  // message stream id
  }
  const std::vector<uint8_t> continuation = BasicHeader(3, chunkStream);
  // Gives 24 chunks: 23 of 128 bytes and a last one of 56. The first follows the restart header
  // directly, the others get a header of type 3.
  for (size_t at = 0; at < kLonger; at += 128) {
    if (at > 0) {
      out.insert(out.end(), continuation.begin(), continuation.end());
    }
    out.insert(out.end(), std::min<size_t>(128, kLonger - at), 0x55);
  }
  return out;
}

// The library reads such a restart into the half-read message's buffer,
// sized for the shorter length (an overrun that the sanitizer build
// catches), and drops a fully restarted one without freeing it.
TEST(RtmpStreamLayer, MessageRestartedLongerOnItsChunkStreamIsReadAndThePublishGoesOn) {
  // Chunk streams 3, 100 and 400 take basic headers of one, two and three bytes, so each length is
  // parsed once with a type 1 restart; the full restart is tried on stream 3.
  const struct {
    int chunkStream;
    int restartType;
  } cases[] = {{3, 1}, {3, 0}, {100, 1}, {400, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE("chunk stream " + std::to_string(c.chunkStream) + ", header type " +
                 std::to_string(c.restartType));
    FakeRtmpServer server(
        {.beforeConnectAnswer = HalfReadMessageRestartedLonger(c.chunkStream, c.restartType)});
    Layer layer(Settings(server.Url("live/key")));
    EXPECT_TRUE(layer.layer.Connect());
    layer.layer.Close();
  }
}

// Commands that librtmp would read past their end: one that ends in its
// name, which the library logs with %s, and one that switches to AMF3,
// whose decoder follows a class name's length past the body. The
// sanitizer build catches either read.
TEST(RtmpStreamLayer, CommandsTheLibraryWouldReadPastTheirEndAreHarmlessAndThePublishGoesOn) {
  const std::vector<uint8_t> prefix = {0x03, 0, 0, 0, 0, 0};  // chunk stream 3, time stamp 0, length...
  // The first body stops right after the name "hi". In the second, the length byte 0x7F announces
  // 63 characters (0x7F >> 1) while ten follow.
  const std::vector<uint8_t> bodies[] = {
      {0x02, 0, 2, 'h', 'i'},
      {0x02, 0,    2,    'h',  'i', 0x00, 0,   0,   0,   0,   0,   0,   0,   0,  0x05,
       0x11, 0x0A, 0x0B, 0x7F, 'A', 'A',  'A', 'A', 'A', 'A', 'A', 'A', 'A', 'A'},
  };
  for (const auto& body : bodies) {
    std::vector<uint8_t> chunk = prefix;
    // Supplies the low byte of the length that the prefix leaves open. A body must stay within 128
    // bytes, or it would need a continuation header.
    chunk.insert(chunk.end(), {static_cast<uint8_t>(body.size()), 0x14, 0, 0, 0, 0});
    chunk.insert(chunk.end(), body.begin(), body.end());
    FakeRtmpServer server({.beforeConnectAnswer = chunk});
    Layer layer(Settings(server.Url("live/key")));
    EXPECT_TRUE(layer.layer.Connect()) << body.size() << "-byte body";
    layer.layer.Close();
  }
}

TEST(RtmpStreamLayer, SilentServerFailsWithCode10AfterTheFifteenSecondTimeOut) {
  FakeRtmpServer server({.answerHandshake = false});
  Layer layer(Settings(server.Url("live/key")));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(layer.layer.Connect());
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(layer.layer.LastError(), 10);
  // The lower bound shows that the time-out was really waited for; an early failure with the same
  // code would not pass.
  EXPECT_GE(elapsed, std::chrono::seconds(14));
  EXPECT_LT(elapsed, std::chrono::seconds(25));  // 15 s, not the library's 30
}

TEST(RtmpStreamLayer, BadUrlsAndHangUpsAtEveryStageFailWithTheirCodeAndLeaveTheLayerUsable) {
  FakeRtmpServer good({});
  int closedPort = 0;
  {
    // The block ends the server's life while its port number is kept, which gives the cases a port
    // where nobody listens.
    FakeRtmpServer gone({});
    closedPort = gone.Port();
  }
  // A DNS label may have at most 63 characters, so this name can't be resolved whatever the
  // network answers.
  const std::string longLabel(70, 'a');
  // The codes follow how far the attempt got: 9 for a URL that is turned down, 10 when no
  // connection or handshake comes about, 11 from the connect command onwards. An empty URL with a
  // stage other than kNever is replaced by that of a server closing at this stage.
  const struct {
    std::string url;
    Stage stage;
    int code;
  } cases[] = {
      {"", Stage::kNever, 9},
      {"rtmp:/", Stage::kNever, 9},
      {"http://127.0.0.1/live/key", Stage::kNever, 9},
      {"rtmpt://127.0.0.1/live/key", Stage::kNever, 9},
      {"rtmp://" + longLabel + ".invalid/live/key", Stage::kNever, 10},
      {"rtmp://127.0.0.1:" + std::to_string(closedPort) + "/live/key", Stage::kNever, 10},
      // Our TLS layer would bypass the proxy.
      {"rtmps://127.0.0.1/live/key socks=127.0.0.1:1080", Stage::kNever, 9},
      {"rtmps://127.0.0.1:" + std::to_string(closedPort) + "/live/key", Stage::kNever, 10},
      {"", Stage::kOnAccept, 10},
      {"", Stage::kAfterClientHello, 10},
      {"", Stage::kAfterServerHello, 10},
      {"", Stage::kOnConnect, 11},
      {"", Stage::kOnCreateStream, 11},
      {"", Stage::kOnPublish, 11},
  };
  // A single layer serves the whole table, so anything a failed attempt leaves behind would show
  // up in the next one.
  RtmpStreamLayer layer;
  const std::vector<uint8_t> record = SequenceHeaderRecord();
  layer.SetSequenceHeader(record.data());
  for (const auto& c : cases) {
    // Declared outside the if, so that the server lives through the connection attempt below.
    std::unique_ptr<FakeRtmpServer> server;
    std::string url = c.url;
    if (c.stage != Stage::kNever) {
      // The type is spelled out because make_unique can't deduce it from a bare braced list.
      server = std::make_unique<FakeRtmpServer>(FakeRtmpServer::Script{.closeAt = c.stage});
      url = server->Url("live/key");
    }
    layer.SetServer(Settings(url));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(layer.Connect()) << url;
    EXPECT_EQ(layer.LastError(), c.code) << url << " stage " << static_cast<int>(c.stage);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << url;

    // The same layer must reach a working server straight after the failure, without being
    // rebuilt.
    layer.SetServer(Settings(good.Url("live/key")));
    EXPECT_TRUE(layer.Connect()) << "after " << url;
    layer.Close();
  }
}

TEST(RtmpStreamLayer, ConnectionDroppedMidStreamFailsTheSendAndTheProcessLivesOn) {
  FakeRtmpServer server({.dropAfterBytes = 2000});
  Layer layer(Settings(server.Url("live/key")));
  ASSERT_TRUE(layer.layer.Connect());
  bool failed = false;
  // A send can still succeed after the server has gone, as the kernel accepts the bytes first, so
  // the test repeats until one fails. Writing to a closed socket also raises SIGPIPE by default,
  // which would end the whole test process.
  for (int i = 0; i < 2000 && !failed; ++i) {
    MediaPacketBatch batch;
    batch.push_back(Media(true, layer.now + i, 1500, 1));
    batch.push_back(Media(false, layer.now + i, 40, 2));
    failed = !layer.layer.SendData(batch);
    // By now far more than 2000 bytes were sent. Waiting for the hang-up here keeps the remaining
    // sends from outrunning it.
    if (i == 10) {
      ASSERT_TRUE(server.WaitForHangUp(5000));
    }
  }
  EXPECT_TRUE(failed);
  MediaPacketBatch after;
  after.push_back(Media(true, layer.now, 100, 1));
  // The failure lasts: a small packet that would fit any buffer must be refused too, until a new
  // Connect.
  EXPECT_FALSE(layer.layer.SendData(after));
  layer.layer.Close();
}

TEST(RtmpStreamLayer, SlowReaderStillGetsEveryByte) {
  FakeRtmpServer server({.readDelayMs = 2});
  Layer layer(Settings(server.Url("live/key")));
  ASSERT_TRUE(layer.layer.Connect());
  for (int i = 0; i < 40; ++i) {
    MediaPacketBatch batch;
    batch.push_back(Media(true, layer.now + 100 * i, 3000, static_cast<uint8_t>(i)));
    ASSERT_TRUE(layer.layer.SendData(batch)) << i;
  }
  // 41 is the forty packets and the AVC sequence header, which has type 9 as well. The test waits
  // before it closes, giving the slow server up to 30 s to catch up.
  EXPECT_TRUE(WaitFor([&] { return MessagesOfType(server.Messages(), 9).size() == 41; }, 30000))
      << MessagesOfType(server.Messages(), 9).size() << " " << server.Received().size();
  layer.layer.Close();
}

TEST(RtmpStreamLayer, SendIntoAServerThatStopsReadingFailsAfterTheTimeOut) {
  FakeRtmpServer server({.stallAfterPublish = true});
  Layer layer(Settings(server.Url("live/key")));
  ASSERT_TRUE(layer.layer.Connect());
  const auto start = std::chrono::steady_clock::now();
  bool failed = false;
  // Sends succeed until the socket buffers on both sides are full; the next one then waits out the
  // time-out. Large packets get there quickly, and the cap merely ends the loop if no send ever
  // fails.
  for (int i = 0; i < 100000 && !failed; ++i) {
    MediaPacketBatch batch;
    batch.push_back(Media(true, layer.now + i, 60000, 1));
    failed = !layer.layer.SendData(batch);
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(failed);
  EXPECT_GE(elapsed, std::chrono::seconds(14));
  EXPECT_LT(elapsed, std::chrono::seconds(40));
  layer.layer.Close();
}

// The open socket of this process whose peer is the server's port.
int ClientSocketTo(uint16_t serverPort) {
  for (int fd = 0; fd < 1024; ++fd) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
        ntohs(peer.sin_port) == serverPort) {
      return fd;
    }
  }
  return -1;
}

// Fills the socket's send buffer until nothing more goes in, as a server
// that stopped reading leaves it. Acknowledgements that come late free
// room again, so it tries until a pause brought none.
void FillSendBuffer(int socket) {
  const std::vector<uint8_t> bytes(4096, 0);
  bool moved = true;
  while (moved) {
    moved = false;
    // MSG_DONTWAIT makes a full buffer end the loop instead of blocking, and MSG_NOSIGNAL turns a
    // closed connection into an error return. The zeros land in the middle of the RTMP stream, so
    // the connection is of no use for real messages afterwards.
    while (send(socket, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
      moved = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

TEST(RtmpStreamLayer, StalledServerHoldsASendAndTheCloseAfterItForOneTimeOutNotTwo) {
  // The bounds are set around the 15 s time-out: 25 s leaves room for one but not for two, and 10
  // s is less than one.
  const struct {
    bool infoDue;  // the next send carries the periodic "onFI" first
    std::chrono::seconds bound;
  } cases[] = {
      // The "onFI" waits out the time-out; its goodbyes waited once more (30 s).
      {true, std::chrono::seconds(25)},
      // The goodbyes of a stop waited out a whole time-out (15 s).
      {false, std::chrono::seconds(10)},
  };
  for (const auto& c : cases) {
    FakeRtmpServer server({.stallAfterPublish = true});
    Layer layer(Settings(server.Url("live/key")));
    ASSERT_TRUE(layer.layer.Connect());
    // Possible only after Connect, when the socket exists, and before the clock starts, so that
    // filling the buffer isn't counted.
    const int socket = ClientSocketTo(server.Port());
    ASSERT_GE(socket, 0);
    FillSendBuffer(socket);
    const auto start = std::chrono::steady_clock::now();
    if (c.infoDue) {
      // Makes the "onFI" due, 5000 ms after the connection, so the send begins with it and meets
      // the full buffer.
      layer.now += 5000;
      MediaPacketBatch batch;
      batch.push_back(Media(false, layer.now, 40, 2));
      EXPECT_FALSE(layer.layer.SendData(batch));
    }
    layer.layer.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, c.bound) << c.infoDue;
  }
}

TEST(RtmpStreamLayer, CloseSaysGoodbyeToAServerThatReads) {
  FakeRtmpServer server({});
  Layer layer(Settings(server.Url("live/key")));
  ASSERT_TRUE(layer.layer.Connect());
  MediaPacketBatch batch;
  batch.push_back(Media(true, layer.now + 10, 3000, 1));
  ASSERT_TRUE(layer.layer.SendData(batch));
  layer.layer.Close();
  ASSERT_TRUE(server.WaitForHangUp(5000));
  std::vector<std::string> goodbyes;
  // Type 20 also covers the commands that opened the stream, so the two goodbyes are picked by
  // name and their order is compared.
  for (const RtmpMessage& message : MessagesOfType(server.Messages(), 20)) {
    const std::string command = CommandOf(message);
    if (command == "FCUnpublish" || command == "deleteStream") {
      goodbyes.push_back(command);
    }
  }
  EXPECT_EQ(goodbyes, (std::vector<std::string>{"FCUnpublish", "deleteStream"}));
}

TEST(RtmpClient, PortDefaultsTo443ForRtmpsAnd1935ForRtmp) {
  RtmpClient client;
  ASSERT_TRUE(client.Setup("rtmps://127.0.0.1/live/key"));
  EXPECT_EQ(client.Record().Link.port, 443);
  // The same client is set up a second time, so the 443 left by the first URL has to give way to
  // the default of the second.
  ASSERT_TRUE(client.Setup("rtmp://127.0.0.1/live/key"));
  EXPECT_EQ(client.Record().Link.port, 1935);
}

}  // namespace

namespace {

// A chosen format is announced with its true figures, and its audio starts
// with the AudioSpecificConfig of its own rate and channels.
TEST(RtmpStreamLayer, ChosenFormatIsAnnouncedAsItIs) {
  FakeRtmpServer server({});
  Layer layer(Settings(server.Url("live/key")));
  StreamFormat format;
  format.width = 1280;
  format.height = 720;
  format.frameRate = 30;
  format.audio = {44100, 2};
  // Comes before Connect, because the metadata that announces the format goes out when the
  // connection is made.
  layer.layer.SetStreamFormat(format);
  layer.statistics.audioSeen = true;
  ASSERT_TRUE(layer.layer.Connect());
  MediaPacketBatch batch;
  batch.push_back(Media(false, layer.now + 5, 40, 2));
  ASSERT_TRUE(layer.layer.SendData(batch));
  layer.layer.Close();
  ASSERT_TRUE(server.WaitForHangUp(5000));

  // The first data message is the metadata; the periodic "onFI" has type 18 too but could only
  // come later.
  const std::vector<RtmpMessage> data = MessagesOfType(server.Messages(), 18);
  ASSERT_FALSE(data.empty());
  const struct {
    const char* name;
    double value;
  } numbers[] = {{"framerate", 30},          {"width", 1280},      {"height", 720},
                 {"audiosamplerate", 44100}, {"audiochannels", 2}, {"audiodatarate", 128},
                 {"videocodecid", 7},        {"audiocodecid", 10}};
  for (const auto& number : numbers) {
    EXPECT_EQ(amf0::FindNumberProperty(data[0].body, number.name), number.value) << number.name;
  }
  const std::vector<RtmpMessage> audio = MessagesOfType(server.Messages(), 8);
  ASSERT_EQ(audio.size(), 2u);
  // The last two bytes are 00010 0100 0010 000 in binary: object type 2, rate index 4 for 44100
  // Hz, and 2 channels.
  EXPECT_EQ(audio[0].body, (std::vector<uint8_t>{0xAF, 0x00, 0x12, 0x10}));
  EXPECT_EQ(audio[1].body[0], 0xAF) << "AAC's tag header, whatever the rate";
}

// The host chooses the format again while the transmit thread connects:
// each connection announces one format, whole.
TEST(RtmpStreamLayer, FormatChosenDuringConnectsReachesEachConnectionWhole) {
  FakeRtmpServer server({});
  Layer layer(Settings(server.Url("live/key")));
  layer.statistics.audioSeen = true;
  StreamFormat chosen;
  chosen.width = 1280;
  chosen.height = 720;
  chosen.frameRate = 30;
  chosen.audio = {44100, 2};
  // Declared after the layer and the format it refers to, so it is destroyed before them; the
  // destructor of jthread asks it to stop and joins it, also when an ASSERT leaves the test early.
  std::jthread host([&](std::stop_token stop) {
    for (int i = 0; !stop.stop_requested(); ++i) {
      // Switches between the two formats without a pause, so that over the 20 connections a change
      // is likely to fall inside a Connect.
      layer.layer.SetStreamFormat(i % 2 == 0 ? chosen : StreamFormat{});
    }
  });
  const std::vector<uint8_t> defaultHeader = {0xAF, 0x00, 0x13, 0x88, 0x56, 0x55, 0xA0};
  const std::vector<uint8_t> chosenHeader = {0xAF, 0x00, 0x12, 0x10};
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(layer.layer.Connect());
    layer.layer.Close();
    ASSERT_TRUE(server.WaitForHangUp(5000));
    const std::vector<RtmpMessage> messages = server.Messages();
    const std::vector<RtmpMessage> data = MessagesOfType(messages, 18);
    const std::vector<RtmpMessage> audio = MessagesOfType(messages, 8);
    ASSERT_FALSE(data.empty());
    ASSERT_FALSE(audio.empty());
    // The width tells which format was announced, and the audio header must belong to the same
    // one. Width 1280 with the default header would mean that the format changed between the two
    // messages.
    const bool announcedChosen = amf0::FindNumberProperty(data[0].body, "width") == 1280;
    EXPECT_EQ(audio[0].body, announcedChosen ? chosenHeader : defaultHeader);
  }
}

}  // namespace
