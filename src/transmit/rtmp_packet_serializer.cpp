// SPDX-License-Identifier: GPL-2.0-or-later
#include "transmit/rtmp_packet_serializer.h"

#include <librtmp/log.h>

#include <cstdlib>
#include <cstring>

#include "media/big_endian.h"

namespace {

// Turns one RTMP message into chunk bytes in a caller's buffer and keeps the records that let the
// next message on that chunk stream use a shorter header. RTMP_SerializePacket chooses the header
// against the library's last packet, computes the exact size and only then writes. Afterwards it
// stores the packet in both the library's table and the caller's OutgoingChunkStreams; when the
// two differ at the next call, the library has sent something in between.
constexpr uint32_t kExtendedTimestamp = 0xFFFFFF;
constexpr int kLargestBasicHeader = 3;

int BasicHeaderSize(int channel) {
  if (channel > 319) {
    return 3;
  }
  if (channel > 63) {
    return 2;
  }
  return 1;
}

// Ids from 64 up are stored less 64, low byte first, and the first byte's low six bits hold 0 or 1
// to announce one or two more bytes. Channel 400 with format 3 has a rest of 336 and gives C1 50
// 01 in hex.
uint8_t* PutBasicHeader(uint8_t* out, int format, int channel) {
  const int size = BasicHeaderSize(channel);
  if (size == 1) {
    *out++ = static_cast<uint8_t>(format << 6 | channel);
    return out;
  }
  const int rest = channel - 64;
  *out++ = static_cast<uint8_t>(format << 6 | (size == 3 ? 1 : 0));
  *out++ = static_cast<uint8_t>(rest & 0xFF);
  if (size == 3) {
    *out++ = static_cast<uint8_t>(rest >> 8);
  }
  return out;
}

uint8_t* PutBigEndian(uint8_t* out, uint32_t value, int bytes) {
  WriteBigEndian(out, value, bytes);
  return out + bytes;
}

bool SameRecord(const RTMPPacket& a, const RTMPPacket& b) {
  return a.m_headerType == b.m_headerType && a.m_packetType == b.m_packetType &&
         a.m_nTimeStamp == b.m_nTimeStamp && a.m_nInfoField2 == b.m_nInfoField2 &&
         a.m_nBodySize == b.m_nBodySize && a.m_body == b.m_body;
}

// The library's table of last packets, grown the way the library grows it
// (it frees the table and its entries at close).
RTMPPacket** LastPacketSlot(RTMP* r, int channel) {
  if (channel >= r->m_channelsAllocatedOut) {
    const int count = channel + 10;
    auto* grown = static_cast<RTMPPacket**>(realloc(r->m_vecChannelsOut, sizeof(RTMPPacket*) * count));
    if (grown == nullptr) {
      return nullptr;
    }
    // A null entry means that nothing was sent on that channel yet, so the new part of the table
    // has to be zeroed.
    memset(grown + r->m_channelsAllocatedOut, 0, sizeof(RTMPPacket*) * (count - r->m_channelsAllocatedOut));
    r->m_vecChannelsOut = grown;
    r->m_channelsAllocatedOut = count;
  }
  return &r->m_vecChannelsOut[channel];
}

void LogInvoke(const RTMPPacket& packet) {
  if (packet.m_packetType != RTMP_PACKET_TYPE_INVOKE || packet.m_nBodySize < 3 ||
      packet.m_body[0] != AMF_STRING) {
    return;
  }
  AVal method;
  AMF_DecodeString(packet.m_body + 1, &method);
  // Marker byte, two length bytes and text: "connect" needs 10 bytes. A longer claimed length
  // would make the log read past the body.
  if (static_cast<uint32_t>(method.av_len) + 3 > packet.m_nBodySize) {
    return;
  }
  RTMP_Log(RTMP_LOGDEBUG, "Invoking %.*s", method.av_len, method.av_val);
}

}  // namespace

int32_t RtmpSerializedSizeBound(const RTMP& r, uint32_t bodySize) {
  const int64_t chunkSize = r.m_outChunkSize > 0 ? r.m_outChunkSize : RTMP_DEFAULT_CHUNKSIZE;
  // May count one chunk too many, never too few: with chunks of 128, a body of 300 gives 3 and a
  // bound of 300 + 11 + 21 = 332, while 256 gives 3 where 2 suffice.
  const int64_t chunks = bodySize / chunkSize + 1;
  const int64_t bound = bodySize + 11 + chunks * (kLargestBasicHeader + 4);
  return bound > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bound);
}

int32_t RTMP_SerializePacket(RTMP* r, OutgoingChunkStreams& streams, RTMPPacket* packet, uint8_t* destination,
                             int32_t capacity) {
  const int channel = packet->m_nChannel;
  if (packet->m_headerType > RTMP_PACKET_SIZE_MINIMUM || channel < 2 || channel >= RTMP_CHANNELS) {
    return 0;
  }
  if (packet->m_nBodySize > 0 && packet->m_body == nullptr) {
    return 0;
  }
  const int chunkSize = r->m_outChunkSize > 0 ? r->m_outChunkSize : RTMP_DEFAULT_CHUNKSIZE;

  const RTMPPacket* previous = channel < r->m_channelsAllocatedOut ? r->m_vecChannelsOut[channel] : nullptr;
  OutgoingChunkStreams::Stream& stream = streams.streams_[channel];
  // Anything the library sent on this chunk stream since our last write
  // leaves the receiver's delta unknown to us.
  const bool deltaKnown = previous != nullptr && stream.deltaKnown && SameRecord(stream.written, *previous);

  int format = RTMP_PACKET_SIZE_LARGE;
  uint32_t delta = 0;
  // The difference is read as signed, so a wrapped clock still moves forwards: 0xFFFFFFF0 to 0x10
  // is a delta of 32, while 5000 to 4960 is -40 and keeps the full header.
  if (packet->m_headerType != RTMP_PACKET_SIZE_LARGE && previous != nullptr &&
      previous->m_nInfoField2 == packet->m_nInfoField2 &&
      static_cast<int32_t>(packet->m_nTimeStamp - previous->m_nTimeStamp) >= 0) {
    delta = packet->m_nTimeStamp - previous->m_nTimeStamp;
    format = RTMP_PACKET_SIZE_MEDIUM;
    if (previous->m_nBodySize == packet->m_nBodySize && previous->m_packetType == packet->m_packetType) {
      format = RTMP_PACKET_SIZE_SMALL;
      // Of equal messages at 0, 40 and 80, the first goes out full, the second small with delta 40
      // and the third minimum. Larger deltas are excluded because the minimum header never sets
      // the extended field here.
      if (deltaKnown && delta == stream.delta && delta < kExtendedTimestamp) {
        format = RTMP_PACKET_SIZE_MINIMUM;
      }
    }
  }
  const uint32_t timestampField = format == RTMP_PACKET_SIZE_LARGE ? packet->m_nTimeStamp : delta;
  const bool extended = format != RTMP_PACKET_SIZE_MINIMUM && timestampField >= kExtendedTimestamp;

  static constexpr int kMessageHeaderSize[] = {11, 7, 3, 0};
  const int basicSize = BasicHeaderSize(channel);
  const int extendedSize = extended ? 4 : 0;
  // An empty body still takes one chunk. For 300 bytes in chunks of 128 on channel 4 with a full
  // header, the total is 1 + 11 + 300 + 2 = 314.
  const int64_t chunks = packet->m_nBodySize == 0 ? 1 : (packet->m_nBodySize + chunkSize - 1) / chunkSize;
  const int64_t total = basicSize + kMessageHeaderSize[format] + extendedSize + packet->m_nBodySize +
                        (chunks - 1) * (basicSize + extendedSize);
  // The writes below check no bounds themselves and rely on this exact total.
  if (total > capacity) {
    return 0;
  }
  RTMPPacket** slot = LastPacketSlot(r, channel);
  if (slot == nullptr) {
    return 0;
  }

  uint8_t* out = PutBasicHeader(destination, format, channel);
  if (format <= RTMP_PACKET_SIZE_SMALL) {
    // The value 0xFFFFFF tells the receiver that the real one follows in four bytes after the
    // message header.
    out = PutBigEndian(out, extended ? kExtendedTimestamp : timestampField, 3);
  }
  if (format <= RTMP_PACKET_SIZE_MEDIUM) {
    out = PutBigEndian(out, packet->m_nBodySize, 3);
    *out++ = packet->m_packetType;
  }
  if (format == RTMP_PACKET_SIZE_LARGE) {
    const uint32_t streamId = static_cast<uint32_t>(packet->m_nInfoField2);
    for (int i = 0; i < 4; ++i) {
      *out++ = static_cast<uint8_t>(streamId >> (8 * i));  // little-endian
    }
  }
  if (extended) {
    out = PutBigEndian(out, timestampField, 4);
  }

  const uint8_t* body = reinterpret_cast<const uint8_t*>(packet->m_body);
  uint32_t left = packet->m_nBodySize;
  for (;;) {
    const uint32_t part = left < static_cast<uint32_t>(chunkSize) ? left : chunkSize;
    if (part > 0) {
      memcpy(out, body, part);
    }
    out += part;
    body += part;
    left -= part;
    if (left == 0) {
      break;
    }
    out = PutBasicHeader(out, RTMP_PACKET_SIZE_MINIMUM, channel);
    if (extended) {
      out = PutBigEndian(out, timestampField, 4);
    }
  }

  LogInvoke(*packet);
  packet->m_headerType = static_cast<uint8_t>(format);
  if (*slot == nullptr) {
    *slot = static_cast<RTMPPacket*>(malloc(sizeof(RTMPPacket)));
    if (*slot == nullptr) {
      return 0;
    }
  }
  // Both records copy the body's address, not its bytes, so they may only compare it, as
  // SameRecord does.
  memcpy(*slot, packet, sizeof(RTMPPacket));
  stream.written = *packet;
  // A minimum header matches neither branch: the delta it repeated stays in force.
  if (format == RTMP_PACKET_SIZE_MEDIUM || format == RTMP_PACKET_SIZE_SMALL) {
    stream.deltaKnown = true;
    stream.delta = delta;
  } else if (format == RTMP_PACKET_SIZE_LARGE) {
    // Receivers disagree on the delta that follows a full header.
    stream.deltaKnown = false;
  }
  return static_cast<int32_t>(out - destination);
}
