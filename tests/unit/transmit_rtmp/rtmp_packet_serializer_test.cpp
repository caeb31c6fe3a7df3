// SPDX-License-Identifier: GPL-2.0-or-later
#include "transmit/rtmp_packet_serializer.h"

#include <gtest/gtest.h>
#include <librtmp/log.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "fake_rtmp_server/rtmp_chunk_reader.h"

namespace {

// Fits the one-byte basic header, which holds ids 2 to 63 in its low six bits.
constexpr int kChannel = 4;
constexpr uint32_t kStreamId = 1;

// Closing must come first, since RTMP_Close still reads the record that RTMP_Free releases. It
// also closes a socket stored in the record.
struct RtmpFree {
  void operator()(RTMP* r) const {
    RTMP_Close(r);
    RTMP_Free(r);
  }
};

std::unique_ptr<RTMP, RtmpFree> NewRecord() {
  std::unique_ptr<RTMP, RtmpFree> r(RTMP_Alloc());
  RTMP_Init(r.get());
  // The log level is global to librtmp, so this quiets its lesser messages for later tests in the
  // process too.
  RTMP_LogSetLevel(RTMP_LOGCRIT);
  return r;
}

// An encoder written straight from the chunk format, for the header type
// the test expects.
std::vector<uint8_t> ReferenceChunks(int format, uint32_t timestampField, uint8_t type,
                                     const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out;
  // A value of 0xFFFFFF or more does not fit the three-byte field, which then holds 0xFFFFFF as a
  // sign that four more bytes follow the header. Format 3 has no such field, so its rows in the
  // tests pass 0.
  const bool extended = format < 3 && timestampField >= 0xFFFFFF;
  // Writes the lowest bytes of the value, most significant first.
  auto put = [&out](uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
      out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
  };
  // The format takes the top two bits: format 2 on channel 4 gives 0x84.
  out.push_back(static_cast<uint8_t>(format << 6 | kChannel));
  if (format < 3) {
    put(extended ? 0xFFFFFF : timestampField, 3);
  }
  if (format < 2) {
    put(static_cast<uint32_t>(body.size()), 3);
    out.push_back(type);
  }
  if (format == 0) {
    // The message stream id is the one little-endian field of the header.
    out.insert(out.end(), {kStreamId, 0, 0, 0});
  }
  if (extended) {
    put(timestampField, 4);
  }
  // Splits the body at the default chunk size of 128 bytes: 300 bytes become 128, 128 and 44, with
  // a one-byte format 3 header before the second and third.
  for (size_t at = 0; at < body.size(); at += 128) {
    if (at > 0) {
      out.push_back(0xC0 | kChannel);
      // Continuation chunks repeat the extended time stamp, so a receiver must skip four more
      // bytes before the body goes on.
      if (extended) {
        put(timestampField, 4);
      }
    }
    out.insert(out.end(), body.begin() + at, body.begin() + std::min(body.size(), at + 128));
  }
  return out;
}

// Bytes count up from the seed and wrap at 256, so a lost or misplaced chunk shows in a
// comparison.
std::vector<uint8_t> Body(size_t size, uint8_t seed) {
  std::vector<uint8_t> body(size);
  for (size_t i = 0; i < size; ++i) {
    body[i] = static_cast<uint8_t>(seed + i);
  }
  return body;
}

// The packet borrows the body's memory, so the vector must outlive it and must not be resized
// meanwhile.
RTMPPacket Packet(uint8_t headerType, uint8_t type, uint32_t timestamp, std::vector<uint8_t>& body) {
  RTMPPacket packet{};
  packet.m_headerType = headerType;
  packet.m_packetType = type;
  packet.m_nChannel = kChannel;
  packet.m_nTimeStamp = timestamp;
  packet.m_nInfoField2 = kStreamId;
  packet.m_nBodySize = static_cast<uint32_t>(body.size());
  packet.m_body = reinterpret_cast<char*>(body.data());
  return packet;
}

TEST(RtmpPacketSerializer, WritesTheSmallestHeaderEveryReceiverDecodesRight) {
  // Rows go out in order on one channel, so the expected format depends on the rows above. Time
  // stamp 223 after 200 is a delta of 23 with a new type and length, hence format 1; 246 repeats
  // that delta, hence format 3. The field is absolute for format 0 and a delta for formats 1 and
  // 2.
  const struct {
    uint8_t asked;
    uint8_t type;
    uint32_t timestamp;
    size_t size;
    int format;  // expected
    uint32_t field;
  } cases[] = {
      {1, 9, 0, 300, 0, 0},                           // first on its stream: full
      {1, 9, 100, 300, 2, 100},                       // delta after a full header is unknown: small
      {1, 9, 200, 300, 3, 0},                         // the delta repeats: minimum
      {1, 8, 223, 50, 1, 23},                         // new length and type: medium
      {1, 8, 246, 50, 3, 0},                          // delta 23 repeats
      {1, 8, 246, 50, 2, 0},                          // same time stamp: delta 0 must be said
      {1, 9, 300, 300, 1, 54},                        //
      {1, 9, 0x1000000 + 300, 300, 2, 0x1000000},     // extended delta, also in continuation chunks
      {1, 9, 0x2000000 + 300, 300, 2, 0x1000000},     // never a minimum header with an extended delta
      {1, 9, 100, 300, 0, 100},                       // backwards: full
      {0, 9, 150, 10, 0, 150},                        // a full header asked for
      {1, 9, 0x10000000u + 150, 10, 2, 0x10000000u},  // extended
  };
  auto r = NewRecord();
  OutgoingChunkStreams streams;
  std::vector<uint8_t> all;
  RtmpChunkReader reader;
  uint8_t seed = 0;
  for (const auto& c : cases) {
    // A new seed per row keeps the bodies of neighbouring messages different.
    std::vector<uint8_t> body = Body(c.size, seed++);
    RTMPPacket packet = Packet(c.asked, c.type, c.timestamp, body);
    std::vector<uint8_t> out(RtmpSerializedSizeBound(*r, packet.m_nBodySize));
    const int32_t written =
        RTMP_SerializePacket(r.get(), streams, &packet, out.data(), static_cast<int32_t>(out.size()));
    out.resize(written);
    EXPECT_EQ(out, ReferenceChunks(c.format, c.field, c.type, body)) << "time stamp " << c.timestamp;
    // The serializer stores the format it chose back in the packet, replacing the one asked for.
    EXPECT_EQ(packet.m_headerType, c.format);
    reader.Feed(out.data(), out.size());
  }
  // Has to hold before the loop indexes the messages by row.
  ASSERT_EQ(reader.Messages().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(reader.Messages()[i].timestamp, cases[i].timestamp) << i;
    EXPECT_EQ(reader.Messages()[i].body.size(), cases[i].size) << i;
  }
  EXPECT_EQ(reader.AmbiguousHeaders(), 0);
}

// RTMP_SerializePacket and RTMP_SendPacket take turns on one channel with the same record. Both
// compress against the previous packet, so each must see what the other sent last.
TEST(RtmpPacketSerializer, LibrarySendsAfterwardsCompressAgainstOurPackets) {
  auto r = NewRecord();
  int sockets[2];
  // Gives the library a real descriptor to write to, while the test reads its bytes from the other
  // end.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  r->m_sb.sb_socket = sockets[0];
  OutgoingChunkStreams streams;
  RtmpChunkReader reader;
  auto drainLibrary = [&] {
    uint8_t buffer[4096];
    // Does not block when nothing was written. The buffer takes a whole message at once, as the
    // largest library body here is 300 bytes.
    const ssize_t got = recv(sockets[1], buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
      reader.Feed(buffer, static_cast<size_t>(got));
    }
  };
  auto ours = [&](uint8_t type, uint32_t timestamp, size_t size) {
    std::vector<uint8_t> body = Body(size, 1);
    RTMPPacket packet = Packet(RTMP_PACKET_SIZE_MEDIUM, type, timestamp, body);
    std::vector<uint8_t> out(RtmpSerializedSizeBound(*r, packet.m_nBodySize));
    out.resize(RTMP_SerializePacket(r.get(), streams, &packet, out.data(), static_cast<int32_t>(out.size())));
    // Leaves the lambda on failure, not the test, so the calls after it still run.
    ASSERT_FALSE(out.empty());
    reader.Feed(out.data(), out.size());
  };
  auto library = [&](uint8_t type, uint32_t timestamp, size_t size) {
    // RTMP_SendPacket writes the header into the memory just before the body, so that room has to
    // be allocated ahead of it.
    std::vector<uint8_t> body(RTMP_MAX_HEADER_SIZE + size, 7);
    RTMPPacket packet{};
    packet.m_headerType = RTMP_PACKET_SIZE_MEDIUM;
    packet.m_packetType = type;
    packet.m_nChannel = kChannel;
    packet.m_nTimeStamp = timestamp;
    packet.m_nInfoField2 = kStreamId;
    packet.m_nBodySize = static_cast<uint32_t>(size);
    packet.m_body = reinterpret_cast<char*>(body.data() + RTMP_MAX_HEADER_SIZE);
    ASSERT_TRUE(RTMP_SendPacket(r.get(), &packet, 0));
    drainLibrary();
  };
  // A full header first, so that the stream carries its id.
  std::vector<uint8_t> first = Body(20, 0);
  RTMPPacket start = Packet(RTMP_PACKET_SIZE_LARGE, 18, 0, first);
  std::vector<uint8_t> out(64);
  out.resize(RTMP_SerializePacket(r.get(), streams, &start, out.data(), 64));
  reader.Feed(out.data(), out.size());

  ours(9, 100, 300);
  library(18, 100, 40);  // "onFI" stamped like the last packet
  ours(9, 200, 300);
  ours(9, 300, 300);
  library(18, 300, 40);
  library(9, 400, 300);
  ours(9, 500, 300);
  ours(8, 520, 7);

  // Absolute time stamps as the reader rebuilds them, the starting packet included. A delta taken
  // against the wrong predecessor would shift a value here.
  const uint32_t expected[] = {0, 100, 100, 200, 300, 300, 400, 500, 520};
  ASSERT_EQ(reader.Messages().size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(reader.Messages()[i].timestamp, expected[i]) << i;
  }
  EXPECT_EQ(reader.AmbiguousHeaders(), 0);
  // The other end belongs to the record and is closed by RTMP_Close when r is destroyed.
  close(sockets[1]);
}

TEST(RtmpPacketSerializer, RefusesWhatDoesNotFitOrIsInvalidAndWritesNothing) {
  auto r = NewRecord();
  OutgoingChunkStreams streams;
  std::vector<uint8_t> body = Body(1000, 0);
  // The 0xEE fill makes a stray write by a refused call visible in the comparison below.
  std::vector<uint8_t> out(2000, 0xEE);

  RTMPPacket tooBig = Packet(RTMP_PACKET_SIZE_LARGE, 9, 0, body);
  // 1000 bytes would hold the body alone, without its chunk headers.
  EXPECT_EQ(RTMP_SerializePacket(r.get(), streams, &tooBig, out.data(), 1000), 0);
  // Header types run from 0 to 3.
  RTMPPacket badHeader = Packet(4, 9, 0, body);
  EXPECT_EQ(RTMP_SerializePacket(r.get(), streams, &badHeader, out.data(), 2000), 0);
  RTMPPacket badChannel = Packet(RTMP_PACKET_SIZE_LARGE, 9, 0, body);
  // Values 0 and 1 in a basic header announce its longer forms, so 2 is the lowest usable id.
  badChannel.m_nChannel = 1;
  EXPECT_EQ(RTMP_SerializePacket(r.get(), streams, &badChannel, out.data(), 2000), 0);
  EXPECT_EQ(out, std::vector<uint8_t>(2000, 0xEE));
  // Nothing was recorded either: the next packet still takes a full header.
  RTMPPacket next = Packet(RTMP_PACKET_SIZE_MEDIUM, 9, 0, body);
  EXPECT_GT(RTMP_SerializePacket(r.get(), streams, &next, out.data(), 2000), 0);
  EXPECT_EQ(next.m_headerType, RTMP_PACKET_SIZE_LARGE);
}

TEST(RtmpPacketSerializer, LongChunkStreamIdsTakeTwoAndThreeByteBasicHeaders) {
  auto r = NewRecord();
  OutgoingChunkStreams streams;
  std::vector<uint8_t> body = Body(200, 0);
  // Both ends of each range: two-byte headers reach from 64 to 64 + 255 = 319, three-byte ones
  // from 320 on, up to 64 + 65535 = 65599.
  for (int channel : {64, 319, 320, 65599}) {
    RTMPPacket packet = Packet(RTMP_PACKET_SIZE_LARGE, 9, 5, body);
    packet.m_nChannel = channel;
    std::vector<uint8_t> out(400);
    out.resize(RTMP_SerializePacket(r.get(), streams, &packet, out.data(), 400));
    // A new reader per id, so exactly one message is expected each time.
    RtmpChunkReader reader;
    reader.Feed(out.data(), out.size());
    ASSERT_EQ(reader.Messages().size(), 1u) << channel;
    EXPECT_EQ(reader.Messages()[0].chunkStream, channel);
    EXPECT_EQ(reader.Messages()[0].body, body);
  }
}

}  // namespace
