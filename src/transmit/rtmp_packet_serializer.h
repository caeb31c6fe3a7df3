// SPDX-License-Identifier: GPL-2.0-or-later
// Writes an RTMP message's chunks into a caller's buffer instead of the
// socket, so that several messages go out in one write.
#pragma once

#include <librtmp/rtmp.h>

#include <cstdint>
#include <map>

// The largest serialisation of one packet that a batch takes.
inline constexpr int32_t kMaxSerializedPacketBytes = 32000;

// What a receiver remembers of each outgoing chunk stream beyond the
// library's record of its last packet: the time-stamp delta it applies to
// a header that carries none. Belongs to one connection; reset with it.
class OutgoingChunkStreams {
 public:
  void Reset() { streams_.clear(); }

 private:
  friend int32_t RTMP_SerializePacket(RTMP* r, OutgoingChunkStreams& streams, RTMPPacket* packet,
                                      uint8_t* destination, int32_t capacity);
  struct Stream {
    RTMPPacket written{};  // the packet as recorded after our last write
    bool deltaKnown = false;
    uint32_t delta = 0;
  };
  std::map<int, Stream> streams_;
};

// Serialises packet (header type, message type, chunk stream, absolute
// time stamp, message stream id, body) into destination and returns the
// bytes written, or 0 when it does not fit capacity or the packet is
// invalid (header type above 3, chunk stream below 2); nothing is written
// then.
//
// The header is the smallest one every receiver decodes to the right
// time stamp: a medium or small request becomes small when length and type
// repeat, and the minimum header only when the time-stamp delta repeats
// too (a receiver applies the previous delta to it). A full request, a
// first packet on its chunk stream, a new message stream or a time stamp
// going backwards takes the full header. Time stamps from 0xFFFFFF up are
// extended, also in continuation chunks. The packet is recorded as the
// last one on its chunk stream in the library's own table, so that the
// library's later sends compress against it; m_headerType is set to the
// header used.
int32_t RTMP_SerializePacket(RTMP* r, OutgoingChunkStreams& streams, RTMPPacket* packet, uint8_t* destination,
                             int32_t capacity);

// Bytes that serialising a body of bodySize bytes can take at most.
int32_t RtmpSerializedSizeBound(const RTMP& r, uint32_t bodySize);
