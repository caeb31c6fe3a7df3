// SPDX-License-Identifier: GPL-2.0-or-later
#include "avc_sequence_header.h"

#include <cstring>

namespace {

constexpr uint8_t kTagPrefix[] = {0x17, 0x00, 0x00, 0x00, 0x00};
constexpr int32_t kRecordFixedSize = 5 + 1 + 2 + 1 + 2;  // header, SPS count and length, PPS count and length

void PutUint16(uint8_t* at, int32_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}

}  // namespace

bool BuildAvcSequenceHeader(const uint8_t* sps, int32_t spsLength, const uint8_t* pps, int32_t ppsLength,
                            H264SequenceHeader* header) {
  // The record copies profile, constraint flags and level from the SPS.
  if (spsLength < 4 || ppsLength < 1 || spsLength > 0xffff || ppsLength > 0xffff) {
    return false;
  }
  const int32_t total = static_cast<int32_t>(sizeof(kTagPrefix)) + kRecordFixedSize + spsLength + ppsLength;
  if (total > kH264SequenceHeaderCapacity) {
    return false;
  }
  uint8_t* out = header->data;
  memcpy(out, kTagPrefix, sizeof(kTagPrefix));
  out += sizeof(kTagPrefix);
  *out++ = 1;       // configurationVersion
  *out++ = sps[1];  // AVCProfileIndication
  *out++ = sps[2];  // profile_compatibility
  *out++ = sps[3];  // AVCLevelIndication
  *out++ = 0xff;    // reserved bits, lengthSizeMinusOne = 3
  *out++ = 0xe1;    // reserved bits, one SPS
  PutUint16(out, spsLength);
  out += 2;
  memcpy(out, sps, static_cast<size_t>(spsLength));
  out += spsLength;
  *out++ = 1;  // one PPS
  PutUint16(out, ppsLength);
  out += 2;
  memcpy(out, pps, static_cast<size_t>(ppsLength));
  header->length = total;
  return true;
}
