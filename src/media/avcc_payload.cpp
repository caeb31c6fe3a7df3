// SPDX-License-Identifier: GPL-2.0-or-later
#include "media/avcc_payload.h"

#include <cstring>

#include "media/big_endian.h"

namespace {

// Repacks an access unit from start codes to length prefixes. AvccPayloadSize checks each table
// entry with UnitBounds and adds up the units Keep selects; WriteAvccPayload calls it first, then
// walks the table again with the same selection to copy them. Nothing is therefore written unless
// the whole table fits the data and the result fits the output.
constexpr int32_t kStartCodeSize = 4;

// The unit's bytes after its start code, or false when the table entry does
// not describe bytes inside the access unit.
bool UnitBounds(const NalTable& nals, int index, int32_t length, int32_t* begin, int32_t* end) {
  const int32_t start = nals.nalStart[index];
  *begin = start + kStartCodeSize;
  *end = nals.nalEnd[index];
  return start >= 0 && *begin <= *end && *end <= length;
}

bool Keep(const uint8_t* data, int32_t begin, int32_t end, AvccUnits units) {
  if (units == AvccUnits::kAll) {
    return true;
  }
  // An empty unit has no header byte to read, so it must be dropped before data[begin].
  if (begin == end) {
    return false;
  }
  const uint8_t header = data[begin];
  const uint8_t type = header & 0x1f;
  const bool parameterSet = type == 7 || type == 8;
  // Header 0x67 is type 7 and is dropped, 0x01 has no reference bits and is dropped, and 0x65 is
  // type 5 with reference bits and is kept.
  return !parameterSet && (header & 0x60) != 0;
}

int UnitCount(const NalTable& nals) {
  if (nals.nalCount < 0) {
    return 0;
  }
  return nals.nalCount < kMaxNalUnits ? nals.nalCount : kMaxNalUnits;
}

}  // namespace

int32_t AvccPayloadSize(const uint8_t* data, int32_t length, const NalTable& nals, AvccUnits units) {
  int32_t size = 0;
  for (int i = 0; i < UnitCount(nals); ++i) {
    int32_t begin = 0;
    int32_t end = 0;
    // The check comes before Keep, so a bad entry fails the call even if its unit would be left
    // out.
    if (!UnitBounds(nals, i, length, &begin, &end)) {
      return -1;
    }
    if (Keep(data, begin, end, units)) {
      size += 4 + (end - begin);
    }
  }
  return size;
}

int32_t WriteAvccPayload(const uint8_t* data, int32_t length, const NalTable& nals, AvccUnits units,
                         uint8_t* out, int32_t capacity) {
  const int32_t needed = AvccPayloadSize(data, length, nals, units);
  if (needed < 0 || needed > capacity) {
    return -1;
  }
  int32_t written = 0;
  for (int i = 0; i < UnitCount(nals); ++i) {
    int32_t begin = 0;
    int32_t end = 0;
    // The result can be ignored because AvccPayloadSize has already accepted these same entries.
    UnitBounds(nals, i, length, &begin, &end);
    if (!Keep(data, begin, end, units)) {
      continue;
    }
    const uint32_t size = static_cast<uint32_t>(end - begin);
    WriteBigEndian(out + written, size, 4);
    memcpy(out + written + 4, data + begin, size);
    written += 4 + static_cast<int32_t>(size);
  }
  return written;
}
